#include "runtime/gpu_resources.hpp"

#include "renderer/vk_result.hpp"
#include "core/console.hpp"
#include "core/messages.hpp"

#include <cstring>

namespace ostrel {

namespace {

constexpr VkOutcomes create_layout_outcomes{{VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
constexpr VkOutcomes create_pool_outcomes{{VK_SUCCESS},
                                          {Error::FragmentationEXT, Error::OutOfHostMemory, Error::OutOfDeviceMemory}};
constexpr VkOutcomes allocate_sets_outcomes{
    {VK_SUCCESS}, {Error::OutOfPoolMemory, Error::FragmentedPool, Error::OutOfHostMemory, Error::OutOfDeviceMemory}};

void checkSlots(std::uint32_t frames) {
    check(frames <= max_frames_in_flight, "more frame slots than the per-slot lists hold");
}

void writeUniformDescriptor(const Renderer& renderer, VkDescriptorSet set, const Buffer& buffer) {
    const VkDescriptorBufferInfo buffer_info{
        .buffer = vulkanOf(buffer.backend, "a uniform buffer record without its Vulkan buffer").buffer,
        .offset = 0,
        .range = uniformDescriptorRange,
    };
    const VkWriteDescriptorSet write{
        .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
        .pNext = nullptr,
        .dstSet = set,
        .dstBinding = 0,
        .dstArrayElement = 0,
        .descriptorCount = 1,
        .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        .pImageInfo = nullptr,
        .pBufferInfo = &buffer_info,
        .pTexelBufferView = nullptr,
    };
    renderer.context.device_dispatch.vkUpdateDescriptorSets(renderer.context.device, 1, &write, 0, nullptr);
}

} // namespace

std::uint32_t countFramesInFlight(const Renderer& renderer) {
    const auto images = static_cast<std::uint32_t>(renderer.swapchain_images.size());
    if (images <= max_frames_in_flight) return images;
    messages::logErrTooManyFramesInFlight(images, max_frames_in_flight);
    return max_frames_in_flight;
}

Result<VkDescriptorSetLayout> createDescriptorSetLayout(const Renderer& renderer) {
    const VkDescriptorSetLayoutBinding binding{
        .binding = 0,
        .descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        .descriptorCount = 1,
        .stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
        .pImmutableSamplers = nullptr,
    };
    const VkDescriptorSetLayoutCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .bindingCount = 1,
        .pBindings = &binding,
    };
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (auto created = mapVkResult(renderer.context.device_dispatch.vkCreateDescriptorSetLayout(
                                       renderer.context.device, &create_info, nullptr, &layout),
                                   create_layout_outcomes);
        !created) {
        return std::unexpected(created.error());
    }
    return layout;
}

void destroyDescriptorSetLayout(const Renderer& renderer, VkDescriptorSetLayout layout) {
    renderer.context.device_dispatch.vkDestroyDescriptorSetLayout(renderer.context.device, layout, nullptr);
}

Result<VkPipelineLayout> createPipelineLayout(const Renderer& renderer, const DescriptorSetLayouts& layouts,
                                              std::uint32_t frames) {
    checkSlots(frames);
    const VkPipelineLayoutCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .setLayoutCount = frames,
        .pSetLayouts = layouts.data(),
        .pushConstantRangeCount = 0,
        .pPushConstantRanges = nullptr,
    };
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (auto created = mapVkResult(renderer.context.device_dispatch.vkCreatePipelineLayout(
                                       renderer.context.device, &create_info, nullptr, &layout),
                                   create_layout_outcomes);
        !created) {
        return std::unexpected(created.error());
    }
    return layout;
}

void destroyPipelineLayout(const Renderer& renderer, VkPipelineLayout layout) {
    renderer.context.device_dispatch.vkDestroyPipelineLayout(renderer.context.device, layout, nullptr);
}

Result<VkDescriptorPool> createDescriptorPool(const Renderer& renderer, std::uint32_t frames) {
    const VkDescriptorPoolSize pool_size{
        .type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        .descriptorCount = frames,
    };
    // No FREE_DESCRIPTOR_SET flag: the sets are never freed one by one.
    const VkDescriptorPoolCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .maxSets = frames,
        .poolSizeCount = 1,
        .pPoolSizes = &pool_size,
    };
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (auto created = mapVkResult(renderer.context.device_dispatch.vkCreateDescriptorPool(
                                       renderer.context.device, &create_info, nullptr, &pool),
                                   create_pool_outcomes);
        !created) {
        return std::unexpected(created.error());
    }
    return pool;
}

void destroyDescriptorPool(const Renderer& renderer, VkDescriptorPool pool) {
    renderer.context.device_dispatch.vkDestroyDescriptorPool(renderer.context.device, pool, nullptr);
}

Result<void> allocateDescriptorSets(const Renderer& renderer, VkDescriptorPool pool,
                                    const DescriptorSetLayouts& layouts, std::uint32_t frames, DescriptorSets& sets) {
    checkSlots(frames);
    const VkDescriptorSetAllocateInfo allocate_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
        .pNext = nullptr,
        .descriptorPool = pool,
        .descriptorSetCount = frames,
        .pSetLayouts = layouts.data(),
    };
    sets.fill(VK_NULL_HANDLE);
    if (auto allocated = mapVkResult(renderer.context.device_dispatch.vkAllocateDescriptorSets(
                                         renderer.context.device, &allocate_info, sets.data()),
                                     allocate_sets_outcomes);
        !allocated) {
        return std::unexpected(allocated.error());
    }
    return {};
}

Result<Buffer*> createVertexBuffer(const Renderer& renderer, Allocator allocator) {
    auto made = createBuffer(renderer, allocator, BufferUsage::vertex, sizeof(vertices), true);
    if (!made) return made;
    check((*made)->mapped != nullptr, "a host-visible vertex buffer without its mapping");
    // Host-coherent memory: the copy needs no flush.
    std::memcpy((*made)->mapped, vertices.data(), sizeof(vertices));
    return made;
}

Result<void> createUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                                  const DescriptorSets& sets, UniformBuffers& buffers) {
    for (std::uint32_t slot = 0; slot < frames; ++slot) {
        check(slot < max_frames_in_flight, "a uniform buffer for a frame slot that does not exist");
        auto made = createBuffer(renderer, allocator, BufferUsage::uniform, sizeof(UniformBufferObject), true);
        if (!made) {
            destroyUniformBuffers(renderer, allocator, slot, buffers);
            return std::unexpected(made.error());
        }
        buffers[slot] = *made;
        writeUniformDescriptor(renderer, sets[slot], **made);
    }
    return {};
}

void destroyUniformBuffers(const Renderer& renderer, Allocator allocator, std::uint32_t frames,
                           UniformBuffers& buffers) {
    checkSlots(frames);
    for (std::uint32_t slot = 0; slot < frames; ++slot) {
        destroyBuffer(renderer, allocator, buffers[slot]);
        buffers[slot] = nullptr;
    }
}

} // namespace ostrel
