/*
 * Builds the descriptor objects for the uniform block: a set layout with one uniform buffer at
 * binding 0, a pool sized by the frame count, the per-frame sets taken from that pool, and the
 * write that aims a set at a buffer. Each function makes one Vulkan call through the device
 * dispatch table and hands the raw handle, or the error from mapVkResult, back to the caller.
 * Because of what each step consumes, the order of use is layout, then pool, then
 * allocateDescriptorSets with one layout per frame slot, then writeUniformDescriptor for each set.
 */
#include "renderer/descriptors.hpp"

#include "core/console.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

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
                                   vk_outcomes::create_descriptor_set_layout);
        !created) {
        return std::unexpected(created.error());
    }
    return layout;
}

void destroyDescriptorSetLayout(const Renderer& renderer, VkDescriptorSetLayout layout) {
    renderer.context.device_dispatch.vkDestroyDescriptorSetLayout(renderer.context.device, layout, nullptr);
}

// frames sets both the set count and the uniform-buffer descriptor count, one descriptor per set.
// With frames 2 the pool holds two sets of one descriptor each.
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
                                   vk_outcomes::create_descriptor_pool);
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
    // A frames value above max_frames_in_flight would have Vulkan read past the end of layouts and
    // write past the end of sets, since both arrays have that size.
    check(frames <= max_frames_in_flight, "more frame slots than the per-slot lists hold");
    const VkDescriptorSetAllocateInfo allocate_info{
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
        .pNext = nullptr,
        .descriptorPool = pool,
        .descriptorSetCount = frames,
        .pSetLayouts = layouts.data(),
    };
    // Cleared first so slots past frames hold null, because Vulkan writes only the first frames
    // entries.
    sets.fill(VK_NULL_HANDLE);
    if (auto allocated = mapVkResult(renderer.context.device_dispatch.vkAllocateDescriptorSets(
                                         renderer.context.device, &allocate_info, sets.data()),
                                     vk_outcomes::allocate_descriptor_sets);
        !allocated) {
        return std::unexpected(allocated.error());
    }
    return {};
}

// The buffer must hold at least uniformDescriptorRange bytes, since the range starts at offset 0
// and is fixed rather than taken from the buffer's size.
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
    // The write takes effect at once on the host, so the set must not be in use by a command
    // buffer still pending on the GPU.
    renderer.context.device_dispatch.vkUpdateDescriptorSets(renderer.context.device, 1, &write, 0, nullptr);
}

} // namespace ostrel
