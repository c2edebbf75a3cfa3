// Host-visible buffers and the choice of memory type, against the fake driver.

#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// The test allocator logs "free N" with the bytes it takes back, so this is the entry for
// returning a Buffer record, the last event of each release once the record exists.
const std::string record_freed = "free " + std::to_string(sizeof(Buffer));

class Buffers : public fake::FakeRendererTest {
protected:
    // Everything but the queries, which matter only for their results.
    Strings lifecycle() {
        Strings kept;
        for (const std::string& event : vk().events) {
            // Any query command drops out by its prefix; the kept events stay in call order, so
            // tests compare them as a sequence.
            if (!event.starts_with("vkGet")) kept.push_back(event);
        }
        return kept;
    }
};

struct SizeCase {
    const char* name;
    BufferUsage usage;
    std::uint64_t size;
    VkDeviceSize alignment;
    std::uint64_t made_size;
    // Expected VkBufferUsageFlags: transfer source and destination (0x1, 0x2) appear in every row,
    // plus one Vulkan bit for each kind of usage asked for.
    VkBufferUsageFlags vulkan_usage;
};

// gtest prints a parameter through this overload, so failure messages show only the row name.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// Uniform 300 becomes 320 with alignment 64 (five units of 64), 512 with alignment 256, and stays
// 300 with alignment 0; uniform 16 with alignment 64 becomes 256. Vertex sizes ignore the
// alignment. The two storage bits share the single storage flag 0x20, and the transfer bits of
// BufferUsage add nothing to 0x3.
const SizeCase size_cases[] = {
    {"UniformRaisedToTheMinimum", BufferUsage::uniform, 16, 64, 256, 0x13},
    {"UniformRoundedUpToTheAlignment", BufferUsage::uniform, 300, 64, 320, 0x13},
    {"UniformRoundedUpToALargeAlignment", BufferUsage::uniform, 300, 256, 512, 0x13},
    {"UniformWithoutAnAlignment", BufferUsage::uniform, 300, 0, 300, 0x13},
    {"VertexKeepsItsSize", BufferUsage::vertex, 120, 256, 120, 0x83},
    {"NoBitsStillTransfer", BufferUsage::none, 64, 64, 64, 0x3},
    {"BothStorageBitsGiveOneFlag", BufferUsage::storage | BufferUsage::storage_read_only, 64, 64, 64, 0x23},
    {"TheTransferBitsAddNothing", BufferUsage::transfer_src | BufferUsage::transfer_dst, 64, 64, 64, 0x3},
    {"IndexIndirectAndTexelBits",
     BufferUsage::index | BufferUsage::indirect | BufferUsage::uniform_texel | BufferUsage::storage_texel, 64, 64, 64,
     0x14F},
};

class BufferSize : public Buffers, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BufferSize, FollowsTheUsage) {
    const SizeCase& c = GetParam();
    // Written into the device limits before createBuffer, which reads it when sizing the buffer.
    renderer().context.properties.limits.minUniformBufferOffsetAlignment = c.alignment;
    // The last argument asks for host-visible memory, as host_visible on the record shows in the
    // tests below.
    auto made = createBuffer(renderer(), allocator(), c.usage, c.size, true);
    ASSERT_TRUE(made.has_value()) << errorName(made.error());
    EXPECT_EQ((*made)->size, c.made_size);
    EXPECT_EQ((*made)->usage, c.usage);

    ASSERT_EQ(vk().buffer_requests.size(), 1u);
    const fake::BufferRequest& request = vk().buffer_requests[0];
    EXPECT_EQ(request.size, c.made_size);
    EXPECT_EQ(request.usage, c.vulkan_usage);
    EXPECT_EQ(request.flags, 0u);
    EXPECT_EQ(request.sharing_mode, VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_EQ(request.family_count, 0u);
    destroyBuffer(renderer(), allocator(), *made);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferSize, ::testing::ValuesIn(size_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, AHostVisibleBufferIsMappedWholeUntilItIsDestroyed) {
    // The fake's type 0 is device-local alone; the memory is larger than the buffer.
    vk().buffer_requirements = {.size = 512, .alignment = 256, .memoryTypeBits = 0b11};

    // memoryTypeBits 0b11 lets only types 0 and 1 compete, and host visibility leaves type 1.
    auto made = createBuffer(renderer(), allocator(), BufferUsage::vertex, 120, true);
    ASSERT_TRUE(made.has_value()) << errorName(made.error());
    const Buffer& buffer = **made;
    EXPECT_TRUE(buffer.host_visible);
    ASSERT_EQ(buffer.backend.tag, BackendTag::vulkan);
    EXPECT_EQ(fake::nameOf(buffer.backend.vulkan.buffer), "buffer#1");
    // The mapping must start at the fake's backing bytes of memory#1, so the whole allocation was
    // mapped from offset 0.
    EXPECT_EQ(buffer.mapped, vk().memory_contents.at("memory#1").data());
    ASSERT_EQ(vk().memory_requests.size(), 1u);
    EXPECT_EQ(vk().memory_requests[0].allocationSize, 512u) << "the requirement's size, not the buffer's";
    EXPECT_EQ(vk().memory_requests[0].memoryTypeIndex, 1u);
    EXPECT_EQ(lifecycle(),
              (Strings{"vkCreateBuffer buffer#1", "vkAllocateMemory memory#1",
                       "vkBindBufferMemory buffer#1 memory#1 at 0", "vkMapMemory memory#1 at 0 whole flags 0"}));

    vk().events.clear();
    destroyBuffer(renderer(), allocator(), *made);
    // Teardown undoes creation newest first: unmap, free the memory, destroy the buffer, then
    // return the record.
    EXPECT_EQ(vk().events, (Strings{"vkUnmapMemory mapping of memory#1", "vkFreeMemory memory#1",
                                    "vkDestroyBuffer buffer#1", record_freed}));
}

TEST_F(Buffers, ABufferTheHostDoesNotSeeIsNeitherMappedNorUnmapped) {
    auto made = createBuffer(renderer(), allocator(), BufferUsage::vertex, 120, false);
    ASSERT_TRUE(made.has_value()) << errorName(made.error());
    EXPECT_FALSE((*made)->host_visible);
    EXPECT_EQ((*made)->mapped, nullptr);
    EXPECT_EQ(vk().memory_requests.at(0).memoryTypeIndex, 0u) << "device-local alone is wanted";
    EXPECT_TRUE(fake::eventsStartingWith("vkMapMemory").empty());

    vk().events.clear();
    destroyBuffer(renderer(), allocator(), *made);
    // Without a mapping there is no vkUnmapMemory; the order is otherwise the same.
    EXPECT_EQ(vk().events, (Strings{"vkFreeMemory memory#1", "vkDestroyBuffer buffer#1", record_freed}));
}

struct MemoryTypeCase {
    const char* name;
    std::vector<VkMemoryPropertyFlags> types;
    // Bit i set lets type i be chosen, as in Vulkan's memoryTypeBits.
    std::uint32_t allowed;
    // Every bit here must be present in the chosen type's flags.
    VkMemoryPropertyFlags wanted;
    std::optional<std::uint32_t> index;
};

void PrintTo(const MemoryTypeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<VkMemoryPropertyFlags> three_types{0x6, 0x1, 0x7};

// With types {0x6, 0x1, 0x7}: only type 2 holds all of 0x7; for 0x1 types 1 and 2 qualify and the
// lower index wins; 0x6 matches type 0; mask 0b011 excludes type 2, leaving no type with all of
// 0x7.
const MemoryTypeCase memory_type_cases[] = {
    {"AllThreeFlags", three_types, 0b111, 0x7, 2},
    {"TheFirstThatContainsTheFlag", three_types, 0b111, 0x1, 1},
    {"MoreFlagsThanWantedQualify", three_types, 0b111, 0x6, 0},
    {"OnlyAllowedTypesCount", three_types, 0b011, 0x7, std::nullopt},
    {"NoTypesAtAll", {}, 0xFFFFFFFF, 0x1, std::nullopt},
};

class MemoryType : public ::testing::TestWithParam<MemoryTypeCase> {};

TEST_P(MemoryType, IsTheLowestAllowedTypeWithEveryWantedFlag) {
    const MemoryTypeCase& c = GetParam();
    GraphicsContext context{};
    // The count bounds the search to the filled entries of the fixed-size memoryTypes array.
    context.memory_properties.memoryTypeCount = static_cast<std::uint32_t>(c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i)
        context.memory_properties.memoryTypes[i].propertyFlags = c.types[i];

    const auto found = findMemoryTypeIndex(context, c.allowed, c.wanted);
    if (c.index) {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, *c.index);
    } else {
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), Error::NoSuitableMemoryType);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryType, ::testing::ValuesIn(memory_type_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StepFailureCase {
    const char* name;
    std::function<void(fake::Driver&, fake::TestAllocator&)> inject;
    Error returned;
    // What happens, creation and release alike, queries aside.
    Strings events;
};

void PrintTo(const StepFailureCase& c, std::ostream* os) { *os << c.name; }

// Makes one named Vulkan command return value. Both are captured by copy, since the table keeps
// the lambda long after this call returns.
auto result(std::string command, VkResult value) {
    return [command, value](fake::Driver& vk, fake::TestAllocator&) { vk.results[command] = value; };
}

// Each row fails one step of createBuffer and lists what it releases. Record sets
// refuse_allocation to the current count, refusing the next host allocation, the Buffer record,
// before any Vulkan call. NoSuitableMemoryType leaves only type 0, device-local alone in the fake,
// so the host-visible search fails once the buffer exists. The failed bind or map still appears in
// the log, and the memory is freed after it. VK_ERROR_MEMORY_MAP_FAILED is Unknown from
// vkBindBufferMemory but MemoryMapFailed from vkMapMemory: the error mapping depends on the step.
const StepFailureCase step_failure_cases[] = {
    {"Record",
     [](fake::Driver&, fake::TestAllocator& memory) { memory.refuse_allocation = memory.allocations; },
     Error::OutOfMemory,
     {}},
    {"CreateOutOfHostMemory",
     result("vkCreateBuffer", VK_ERROR_OUT_OF_HOST_MEMORY),
     Error::OutOfHostMemory,
     {record_freed}},
    {"CreateInvalidOpaqueCaptureAddress",
     result("vkCreateBuffer", VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS),
     Error::InvalidOpaqueCaptureAddressKHR,
     {record_freed}},
    {"CreateAnyOtherFailure", result("vkCreateBuffer", VK_ERROR_DEVICE_LOST), Error::Unknown, {record_freed}},
    {"NoSuitableMemoryType",
     [](fake::Driver& vk, fake::TestAllocator&) { vk.buffer_requirements.memoryTypeBits = 0b01; },
     Error::NoSuitableMemoryType,
     {"vkCreateBuffer buffer#1", "vkDestroyBuffer buffer#1", record_freed}},
    {"AllocateOutOfDeviceMemory",
     result("vkAllocateMemory", VK_ERROR_OUT_OF_DEVICE_MEMORY),
     Error::OutOfDeviceMemory,
     {"vkCreateBuffer buffer#1", "vkDestroyBuffer buffer#1", record_freed}},
    {"AllocateInvalidExternalHandle",
     result("vkAllocateMemory", VK_ERROR_INVALID_EXTERNAL_HANDLE),
     Error::InvalidExternalHandle,
     {"vkCreateBuffer buffer#1", "vkDestroyBuffer buffer#1", record_freed}},
    {"BindOutOfHostMemory",
     result("vkBindBufferMemory", VK_ERROR_OUT_OF_HOST_MEMORY),
     Error::OutOfHostMemory,
     {"vkCreateBuffer buffer#1", "vkAllocateMemory memory#1", "vkBindBufferMemory buffer#1 memory#1 at 0",
      "vkFreeMemory memory#1", "vkDestroyBuffer buffer#1", record_freed}},
    {"BindAnyOtherFailure",
     result("vkBindBufferMemory", VK_ERROR_MEMORY_MAP_FAILED),
     Error::Unknown,
     {"vkCreateBuffer buffer#1", "vkAllocateMemory memory#1", "vkBindBufferMemory buffer#1 memory#1 at 0",
      "vkFreeMemory memory#1", "vkDestroyBuffer buffer#1", record_freed}},
    {"MapMemoryMapFailed",
     result("vkMapMemory", VK_ERROR_MEMORY_MAP_FAILED),
     Error::MemoryMapFailed,
     {"vkCreateBuffer buffer#1", "vkAllocateMemory memory#1", "vkBindBufferMemory buffer#1 memory#1 at 0",
      "vkMapMemory memory#1 at 0 whole flags 0", "vkFreeMemory memory#1", "vkDestroyBuffer buffer#1", record_freed}},
};

class FailingBufferStep : public Buffers, public ::testing::WithParamInterface<StepFailureCase> {};

TEST_P(FailingBufferStep, ReleasesWhatTheCallMadeNewestFirst) {
    const StepFailureCase& c = GetParam();
    // The failure is set up before the live count is taken, so only createBuffer's own allocations
    // are measured.
    c.inject(vk(), memory);
    const std::size_t live_before = memory.live();

    const auto made = createBuffer(renderer(), allocator(), BufferUsage::uniform, 16, true);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(errorName(made.error()), errorName(c.returned));
    EXPECT_EQ(lifecycle(), c.events);
    // An unchanged live count means the failure path returned everything it took.
    EXPECT_EQ(memory.live(), live_before);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingBufferStep, ::testing::ValuesIn(step_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Buffers, DestroyingARecordWithoutItsVulkanBufferStopsTheProgram) {
    // Threadsafe style re-runs the test binary for the child process instead of forking the
    // current one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Value-initialized, so the record carries no Vulkan buffer; destroyBuffer must stop with this
    // message rather than call the driver.
    Buffer never_made{};
    EXPECT_DEATH(destroyBuffer(renderer(), allocator(), &never_made), "a buffer record without its Vulkan buffer");
}

} // namespace
} // namespace ostrel
