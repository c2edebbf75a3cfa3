// The GPU objects the main routine makes itself: descriptors, the vertex
// buffer and the per-slot uniform buffers, and the frame slots for the
// swapchain's images. Against the fake driver.

#include "renderer/pipeline.hpp"
#include "runtime/gpu_resources.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// Fixture over the fake driver: vk() holds the requests, events and stored memory the fake
// records, plus the results it is told to return. The fake names each object by its kind and
// creation order, as in buffer#2.
class GpuResources : public fake::FakeRendererTest {
protected:
    // A swapchain of `images` images and its views.
    void giveSwapchain(std::uint32_t images) {
        // This must be set before createSwapchain so the fake reports this many images.
        vk().swapchain_image_count = images;
        // The capture keeps swapchain creation's output out of the test's own. An ASSERT failure
        // here ends only this helper, not the test that called it.
        testing::StderrCapture quiet;
        ASSERT_TRUE(createSwapchain(renderer(), allocator(), fake::windowEvents()).has_value());
        ASSERT_TRUE(createImageViews(renderer()).has_value());
    }

    // Turns each set into its fake name; a null entry comes out as "null".
    Strings names(const DescriptorSets& sets) {
        Strings kept;
        for (const VkDescriptorSet set : sets)
            kept.push_back(fake::nameOf(set));
        return kept;
    }
};

// images is the swapchain size, slots the expected count of frames in flight, and line the
// expected stderr text, empty when no cap applies.
struct SlotCountCase {
    std::uint32_t images;
    std::uint32_t slots;
    std::string_view line;
};

class FrameSlotCount : public GpuResources, public ::testing::WithParamInterface<SlotCountCase> {};

// With 3 or 8 images the count is the image count and nothing is printed; with 9 it is capped to 8
// and the error line names both 9 and 8.
TEST_P(FrameSlotCount, IsTheImageCountUpToEight) {
    giveSwapchain(GetParam().images);
    testing::StderrCapture capture;
    EXPECT_EQ(countFramesInFlight(renderer()), GetParam().slots);
    // The capture ends before the comparison, so its text holds only what countFramesInFlight
    // wrote.
    capture.restore();
    EXPECT_EQ(capture.text(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameSlotCount,
                         ::testing::Values(SlotCountCase{3, 3, ""}, SlotCountCase{8, 8, ""},
                                           SlotCountCase{9, 8, "error: too many framesInFlight 9 max supported 8\n"}),
                         [](const auto& info) { return std::to_string(info.param.images) + "Images"; });

TEST_F(GpuResources, TheSetLayoutHoldsOneUniformBufferForBothStages) {
    auto layout = createDescriptorSetLayout(renderer());
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(vk().set_layout_requests.size(), 1u);
    const VkDescriptorSetLayoutCreateInfo& info = vk().set_layout_requests[0];
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.bindingCount, 1u);
    const VkDescriptorSetLayoutBinding& binding = vk().set_layout_bindings.at(0);
    EXPECT_EQ(binding.binding, 0u);
    EXPECT_EQ(binding.descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(binding.descriptorCount, 1u);
    EXPECT_EQ(binding.stageFlags, VkShaderStageFlags{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT});
    EXPECT_EQ(binding.pImmutableSamplers, nullptr);
    destroyDescriptorSetLayout(renderer(), *layout);
}

// With three slots: three set layouts in the pipeline layout, a pool for three
// sets of one uniform buffer, three sets; the other entries are never made.
TEST_F(GpuResources, EverySlotGetsASetOfItsOwn) {
    auto layout = createDescriptorSetLayout(renderer());
    ASSERT_TRUE(layout.has_value());
    DescriptorSetLayouts layouts;
    // Every entry gets the same layout; only the first count entries are passed on.
    layouts.fill(*layout);

    auto pipeline_layout = createPipelineLayout(renderer(), layouts, 3);
    ASSERT_TRUE(pipeline_layout.has_value());
    const VkPipelineLayoutCreateInfo& layout_info = vk().pipeline_layout_requests.at(0);
    EXPECT_EQ(layout_info.sType, VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    EXPECT_EQ(layout_info.pNext, nullptr);
    EXPECT_EQ(layout_info.flags, 0u);
    EXPECT_EQ(layout_info.pushConstantRangeCount, 0u);
    // A count of 3 gives three copies of the single layout, setlayout#1, and no more.
    EXPECT_EQ(vk().pipeline_layout_sets.at(0), (Strings{"setlayout#1", "setlayout#1", "setlayout#1"}));

    auto pool = createDescriptorPool(renderer(), 3);
    ASSERT_TRUE(pool.has_value());
    const VkDescriptorPoolCreateInfo& pool_info = vk().descriptor_pool_requests.at(0);
    EXPECT_EQ(pool_info.sType, VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    EXPECT_EQ(pool_info.pNext, nullptr);
    EXPECT_EQ(pool_info.flags, 0u) << "the sets go with the pool, never one by one";
    EXPECT_EQ(pool_info.maxSets, 3u);
    ASSERT_EQ(vk().descriptor_pool_sizes.at(0).size(), 1u);
    EXPECT_EQ(vk().descriptor_pool_sizes[0][0].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    // Three sets of one uniform buffer each make three descriptors in the pool's single size
    // entry.
    EXPECT_EQ(vk().descriptor_pool_sizes[0][0].descriptorCount, 3u);

    DescriptorSets sets;
    // Junk is put in first so the trailing "null" entries show that allocateDescriptorSets clears
    // the entries past the count.
    sets.fill(reinterpret_cast<VkDescriptorSet>(std::uintptr_t{0xDEAD}));
    ASSERT_TRUE(allocateDescriptorSets(renderer(), *pool, layouts, 3, sets).has_value());
    EXPECT_EQ(vk().descriptor_set_layouts_allocated.at(0), (Strings{"setlayout#1", "setlayout#1", "setlayout#1"}));
    EXPECT_EQ(names(sets), (Strings{"set#1", "set#2", "set#3", "null", "null", "null", "null", "null"}));

    // Clearing the events leaves only the releases, which must come in the reverse order of
    // creation.
    vk().events.clear();
    destroyDescriptorPool(renderer(), *pool);
    destroyPipelineLayout(renderer(), *pipeline_layout);
    destroyDescriptorSetLayout(renderer(), *layout);
    EXPECT_EQ(vk().events,
              (Strings{"vkDestroyDescriptorPool descriptorpool#1", "vkDestroyPipelineLayout pipelinelayout#1",
                       "vkDestroyDescriptorSetLayout setlayout#1"}));
}

struct DescriptorFailureCase {
    const char* name;
    std::string command;
    VkResult result;
    Error returned;
};

// gtest prints the case's name in place of its raw bytes.
void PrintTo(const DescriptorFailureCase& c, std::ostream* os) { *os << c.name; }

// Each command reports only the results it knows, and any other result becomes Error::Unknown. For
// example, VK_ERROR_OUT_OF_POOL_MEMORY from vkAllocateDescriptorSets maps to OutOfPoolMemory, but
// the same result from vkCreateDescriptorPool maps to Unknown.
const DescriptorFailureCase descriptor_failure_cases[] = {
    {"SetLayoutOutOfHostMemory", "vkCreateDescriptorSetLayout", VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory},
    {"SetLayoutAnyOtherFailure", "vkCreateDescriptorSetLayout", VK_ERROR_DEVICE_LOST, Error::Unknown},
    {"PipelineLayoutOutOfDeviceMemory", "vkCreatePipelineLayout", VK_ERROR_OUT_OF_DEVICE_MEMORY,
     Error::OutOfDeviceMemory},
    {"PoolFragmentation", "vkCreateDescriptorPool", VK_ERROR_FRAGMENTATION_EXT, Error::FragmentationEXT},
    {"PoolAnyOtherFailure", "vkCreateDescriptorPool", VK_ERROR_OUT_OF_POOL_MEMORY, Error::Unknown},
    {"SetsOutOfPoolMemory", "vkAllocateDescriptorSets", VK_ERROR_OUT_OF_POOL_MEMORY, Error::OutOfPoolMemory},
    {"SetsFragmentedPool", "vkAllocateDescriptorSets", VK_ERROR_FRAGMENTED_POOL, Error::FragmentedPool},
    {"SetsAnyOtherFailure", "vkAllocateDescriptorSets", VK_ERROR_FRAGMENTATION_EXT, Error::Unknown},
};

class FailingDescriptorObject : public GpuResources, public ::testing::WithParamInterface<DescriptorFailureCase> {};

// Each object is made only when those before it were; the test releases
// those, as the release chain would.
TEST_P(FailingDescriptorObject, ReturnsTheResultsError) {
    const DescriptorFailureCase& c = GetParam();
    // Every call of the named command now returns this result, so the chain stops at that object.
    vk().results[c.command] = c.result;
    std::optional<Error> failure;
    // Empty arrays keep any entry the failing call leaves alone free of junk.
    DescriptorSetLayouts layouts{};
    DescriptorSets sets{};
    auto layout = createDescriptorSetLayout(renderer());
    if (!layout) {
        failure = layout.error();
    } else {
        layouts.fill(*layout);
        auto pipeline_layout = createPipelineLayout(renderer(), layouts, 2);
        if (!pipeline_layout) {
            failure = pipeline_layout.error();
        } else {
            auto pool = createDescriptorPool(renderer(), 2);
            if (!pool) {
                failure = pool.error();
            } else {
                if (auto allocated = allocateDescriptorSets(renderer(), *pool, layouts, 2, sets); !allocated) {
                    failure = allocated.error();
                }
                // The pool is destroyed whether allocation failed or not, and the sets go with it.
                destroyDescriptorPool(renderer(), *pool);
            }
            destroyPipelineLayout(renderer(), *pipeline_layout);
        }
        destroyDescriptorSetLayout(renderer(), *layout);
    }
    // Each case breaks one command on the chain's path, so one stage must have reported a failure.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(errorName(*failure), errorName(c.returned));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingDescriptorObject, ::testing::ValuesIn(descriptor_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuResources, TheVertexBufferHoldsTheQuad) {
    // The memory asked for is 256 bytes, larger than the 120 bytes of data, so bytes beyond the
    // quad can be checked.
    vk().buffer_requirements.size = 256;
    auto buffer = createVertexBuffer(renderer(), allocator());
    ASSERT_TRUE(buffer.has_value()) << errorName(buffer.error());
    // 120 bytes is six vertices of 20 bytes each.
    EXPECT_EQ((*buffer)->size, 120u);
    EXPECT_EQ(vk().buffer_requests.at(0).usage, VkBufferUsageFlags{0x83});
    // memory#1 is the first memory made, the vertex buffer's.
    const std::vector<unsigned char>& bytes = vk().memory_contents.at("memory#1");
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(std::memcmp(bytes.data(), vertices.data(), 120), 0);
    // 0xAA is what the fake's memory holds wherever nothing was written.
    EXPECT_EQ(bytes[120], 0xAA) << "nothing is written beyond the six vertices";
    destroyBuffer(renderer(), allocator(), *buffer);
}

TEST_F(GpuResources, EachUniformBufferIsWrittenIntoItsSlotsSet) {
    DescriptorSets sets{};
    for (std::uint32_t i = 0; i < 3; ++i)
        sets[i] = reinterpret_cast<VkDescriptorSet>(0x13000 + 1 + i);
    UniformBuffers buffers{};
    ASSERT_TRUE(createUniformBuffers(renderer(), allocator(), 3, sets, buffers).has_value());

    Strings order;
    for (const std::string& event : vk().events) {
        // Keeping only creation and update events shows that each buffer is written into its set
        // before the next buffer is made.
        if (event.starts_with("vkCreateBuffer") || event.starts_with("vkUpdateDescriptorSets")) order.push_back(event);
    }
    EXPECT_EQ(order, (Strings{"vkCreateBuffer buffer#1", "vkUpdateDescriptorSets set#1 buffer#1",
                              "vkCreateBuffer buffer#2", "vkUpdateDescriptorSets set#2 buffer#2",
                              "vkCreateBuffer buffer#3", "vkUpdateDescriptorSets set#3 buffer#3"}));
    for (const fake::DescriptorWrite& write : vk().descriptor_writes) {
        EXPECT_EQ(write.type, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        EXPECT_EQ(write.next, nullptr);
        EXPECT_EQ(write.binding, 0u);
        EXPECT_EQ(write.array_element, 0u);
        EXPECT_EQ(write.count, 1u);
        EXPECT_EQ(write.descriptor_type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
        EXPECT_EQ(write.offset, 0u);
        EXPECT_EQ(write.range, 16u) << "the shaders read bytes 0 to 11, all inside";
    }
    for (const fake::BufferRequest& request : vk().buffer_requests) {
        EXPECT_EQ(request.usage, VkBufferUsageFlags{0x13});
        EXPECT_EQ(request.size, 256u);
    }
    // Entries past the count of three are left alone.
    EXPECT_EQ(buffers[3], nullptr);

    vk().events.clear();
    destroyUniformBuffers(renderer(), allocator(), 3, buffers);
    EXPECT_EQ(fake::eventsStartingWith("vkDestroyBuffer"),
              (Strings{"vkDestroyBuffer buffer#1", "vkDestroyBuffer buffer#2", "vkDestroyBuffer buffer#3"}));
    // Destroying a buffer also clears its entry.
    EXPECT_EQ(buffers[0], nullptr);
}

struct UniformFailureCase {
    const char* name;
    std::string command;
    VkResult result;
    Error returned;
    // The vkDestroyBuffer events expected in order, the vertex buffer's last.
    Strings destroyed;
};

void PrintTo(const UniformFailureCase& c, std::ostream* os) { *os << c.name; }

// Buffer 1 is the vertex buffer, 2 and 3 the uniform buffers of slots 0 and 1.
const UniformFailureCase uniform_failure_cases[] = {
    {"Creation",
     "vkCreateBuffer",
     VK_ERROR_OUT_OF_DEVICE_MEMORY,
     Error::OutOfDeviceMemory,
     {"vkDestroyBuffer buffer#2", "vkDestroyBuffer buffer#3", "vkDestroyBuffer buffer#1"}},
    // The failing slot's own buffer goes first, inside createBuffer.
    {"Mapping",
     "vkMapMemory",
     VK_ERROR_MEMORY_MAP_FAILED,
     Error::MemoryMapFailed,
     {"vkDestroyBuffer buffer#4", "vkDestroyBuffer buffer#2", "vkDestroyBuffer buffer#3", "vkDestroyBuffer buffer#1"}},
};

// Slot 2 is the third uniform buffer, whose creation is made to fail.
class FailingUniformBufferOfSlot2 : public GpuResources, public ::testing::WithParamInterface<UniformFailureCase> {};

// As start-up meets it: the vertex buffer exists, and after the uniform
// buffers of the earlier slots it is the next to go.
TEST_P(FailingUniformBufferOfSlot2, DestroysSlots0And1AndThenTheVertexBuffer) {
    auto vertex_buffer = createVertexBuffer(renderer(), allocator());
    ASSERT_TRUE(vertex_buffer.has_value());
    // Call 0 made the vertex buffer, calls 1 and 2 the buffers of slots 0 and 1.
    vk().results_by_call[GetParam().command][3] = GetParam().result;
    DescriptorSets sets{};
    for (std::uint32_t i = 0; i < 3; ++i)
        sets[i] = reinterpret_cast<VkDescriptorSet>(0x13000 + 1 + i);
    UniformBuffers buffers{};

    const auto made = createUniformBuffers(renderer(), allocator(), 3, sets, buffers);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(errorName(made.error()), errorName(GetParam().returned));
    // Slots 0 and 1 were filled and then destroyed, so after the failure every entry is null
    // again.
    EXPECT_EQ(buffers, UniformBuffers{}) << "no slot names a destroyed buffer";
    // The test destroys the vertex buffer itself, which is why buffer#1 comes last in every
    // expected list.
    destroyBuffer(renderer(), allocator(), *vertex_buffer);

    EXPECT_EQ(fake::eventsStartingWith("vkDestroyBuffer"), GetParam().destroyed);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingUniformBufferOfSlot2, ::testing::ValuesIn(uniform_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// More swapchain images than frame slots: the line, then eight slots and
// eight of everything made per slot, and no list entry beyond the eighth.
TEST_F(GpuResources, NineSwapchainImagesAreServedByEightFrameSlots) {
    giveSwapchain(9);
    testing::StderrCapture capture;
    // framesInFlight is shared state. createSyncObjects takes no count, and the eight fences it
    // makes below match this value.
    framesInFlight = countFramesInFlight(renderer());
    capture.restore();
    EXPECT_EQ(capture.text(), "error: too many framesInFlight 9 max supported 8\n");
    ASSERT_EQ(framesInFlight, 8u);
    // The image views follow the nine images and are not capped.
    EXPECT_EQ(renderer().swapchain_image_views.size(), 9u);

    ASSERT_TRUE(createSyncObjects(renderer(), allocator()).has_value());
    EXPECT_EQ(fake::eventsStartingWith("vkCreateFence").size(), 8u);
    // Fences are made one per slot, but the render-finished semaphores are made one per image.
    EXPECT_EQ(renderFinishedSemaphores.size(), 9u) << "the images' own semaphores are not capped by the slots";

    auto layout = createDescriptorSetLayout(renderer());
    ASSERT_TRUE(layout.has_value());
    DescriptorSetLayouts layouts;
    layouts.fill(*layout);
    // From here on each per-slot object is sized by the capped count of 8.
    auto pipeline_layout = createPipelineLayout(renderer(), layouts, framesInFlight);
    ASSERT_TRUE(pipeline_layout.has_value());
    auto pool = createDescriptorPool(renderer(), framesInFlight);
    ASSERT_TRUE(pool.has_value());
    DescriptorSets sets{};
    ASSERT_TRUE(allocateDescriptorSets(renderer(), *pool, layouts, framesInFlight, sets).has_value());
    UniformBuffers buffers{};
    ASSERT_TRUE(createUniformBuffers(renderer(), allocator(), framesInFlight, sets, buffers).has_value());
    // value() throws if the pool failed, so the test does not go on with a missing pool.
    const CommandPool command_pool = createCommandPool(renderer(), getQueue(renderer(), QueueKind::graphics)).value();
    auto command_buffers = allocateCommandBuffers(renderer(), allocator(), command_pool, false, framesInFlight);
    ASSERT_TRUE(command_buffers.has_value());

    // A pipeline layout of eight set layouts, a pool of eight sets, eight descriptor writes and
    // eight command buffers: nothing is made for the ninth image.
    EXPECT_EQ(vk().pipeline_layout_sets.at(0).size(), 8u);
    EXPECT_EQ(vk().descriptor_pool_requests.at(0).maxSets, 8u);
    EXPECT_EQ(vk().descriptor_writes.size(), 8u);
    EXPECT_EQ(command_buffers->size(), 8u);

    // Release runs the opposite way to creation: the command buffers and uniform buffers go before
    // the pools, and the sync objects go last.
    freeCommandBuffers(renderer(), allocator(), command_pool, framesInFlight, *command_buffers);
    destroyUniformBuffers(renderer(), allocator(), framesInFlight, buffers);
    destroyCommandPool(renderer(), command_pool);
    destroyDescriptorPool(renderer(), *pool);
    destroyPipelineLayout(renderer(), *pipeline_layout);
    destroyDescriptorSetLayout(renderer(), *layout);
    destroySyncObjects(renderer());
}

} // namespace
} // namespace ostrel
