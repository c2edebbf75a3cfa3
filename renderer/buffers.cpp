/*
 * Translates the program's BufferUsage bits into Vulkan flags, sizes uniform buffers, chooses
 * memory types, and creates and destroys buffers. createBuffer runs a fixed sequence: it allocates
 * the Buffer record from the caller's allocator, creates the VkBuffer, queries its memory
 * requirements, picks a memory type, allocates and binds the memory, and maps it when
 * host_visible. Every failure undoes the earlier steps. The Vulkan backend is written last, so a
 * record tagged vulkan always holds a bound buffer. destroyBuffer undoes the same steps in reverse
 * order and needs the allocator that created the record.
 */
#include "core/console.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vk_outcomes.hpp"

#include <algorithm>

namespace ostrel {

namespace {

struct UsageFlag {
    BufferUsage bit;
    VkBufferUsageFlags flag;
};

constexpr UsageFlag usage_flags[] = {
    {BufferUsage::index, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
    {BufferUsage::vertex, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
    {BufferUsage::indirect, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT},
    {BufferUsage::uniform, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
    {BufferUsage::storage, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {BufferUsage::storage_read_only, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {BufferUsage::uniform_texel, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
    {BufferUsage::storage_texel, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
};

} // namespace

// Both transfer flags are always set, and storage and storage_read_only turn into the same Vulkan
// flag.
VkBufferUsageFlags vulkanBufferUsage(BufferUsage usage) {
    VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    for (const auto& [bit, flag] : usage_flags) {
        if (hasUsage(usage, bit)) flags |= flag;
    }
    return flags;
}

// Example: a 100-byte uniform buffer with a 64-byte alignment is raised to 256 and stays 256; 300
// bytes with a 256-byte alignment becomes 512. Buffers that are not uniform keep the size given,
// even 0.
std::uint64_t bufferSize(BufferUsage usage, std::uint64_t size, VkDeviceSize uniform_alignment) {
    if (!hasUsage(usage, BufferUsage::uniform)) return size;
    // Vulkan promises a power of two; a driver reporting 0 means no alignment.
    const std::uint64_t alignment = std::max<VkDeviceSize>(uniform_alignment, 1);
    const std::uint64_t at_least = std::max(size, min_uniform_buffer_size);
    // Rounds up to a multiple of the alignment; with an alignment of 1 the result is at_least
    // unchanged.
    return (at_least + alignment - 1) / alignment * alignment;
}

Result<std::uint32_t> findMemoryTypeIndex(const GraphicsContext& context, std::uint32_t type_bits,
                                          VkMemoryPropertyFlags wanted) {
    const VkPhysicalDeviceMemoryProperties& memory = context.memory_properties;
    // The count is clamped so that a larger reported count cannot index past the fixed memoryTypes
    // array.
    const std::uint32_t count = std::min<std::uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Bit i of type_bits allows type i. Example: type_bits 0b0110 with DEVICE_LOCAL wanted
        // skips type 1 if it lacks that flag and returns 2 if type 2 has it.
        if ((type_bits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return fail(Error::NoSuitableMemoryType);
}

Result<Buffer*> createBuffer(const Renderer& renderer, Allocator allocator, BufferUsage usage, std::uint64_t size,
                             bool host_visible) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;
    check(device != VK_NULL_HANDLE, "a buffer without a logical device");

    auto record = allocator.create<Buffer>();
    // Hands the error on unchanged, so its recorded origin stays where it was first raised.
    if (!record) return std::unexpected(record.error());
    Buffer& made = **record;
    // The size comes from the device's uniform offset alignment; backend stays `none` until every
    // step has succeeded.
    made = Buffer{
        .size = bufferSize(usage, size, renderer.context.properties.limits.minUniformBufferOffsetAlignment),
        .mapped = nullptr,
        .backend = {},
        .usage = usage,
        .host_visible = host_visible,
    };

    const VkBufferCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .size = made.size,
        .usage = vulkanBufferUsage(usage),
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .queueFamilyIndexCount = 0,
        .pQueueFamilyIndices = nullptr,
    };
    VkBuffer buffer = VK_NULL_HANDLE;
    if (auto created =
            mapVkResult(vk.vkCreateBuffer(device, &create_info, nullptr, &buffer), vk_outcomes::create_buffer);
        !created) {
        // Only the record exists at this point, so only the record is returned to the allocator.
        allocator.destroy(*record);
        return std::unexpected(created.error());
    }
    // Releases what this call made, newest first.
    const auto abandon = [&](VkDeviceMemory memory, Error error) {
        // Frees the memory, then destroys the buffer, then returns the record: the newest object
        // goes first.
        if (memory != VK_NULL_HANDLE) vk.vkFreeMemory(device, memory, nullptr);
        vk.vkDestroyBuffer(device, buffer, nullptr);
        allocator.destroy(*record);
        return std::unexpected(error);
    };

    VkMemoryRequirements requirements{};
    // requirements.size may exceed made.size; the allocation below uses the larger value.
    vk.vkGetBufferMemoryRequirements(device, buffer, &requirements);
    // Device-local even when the host writes it: the GPU reads it every frame.
    VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Added to the wanted properties, so a chosen type must have all three.
    if (host_visible) wanted |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const auto type = findMemoryTypeIndex(renderer.context, requirements.memoryTypeBits, wanted);
    // No memory has been allocated yet, so only the buffer and the record are released.
    if (!type) return abandon(VK_NULL_HANDLE, type.error());

    const VkMemoryAllocateInfo allocate_info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .pNext = nullptr,
        .allocationSize = requirements.size,
        .memoryTypeIndex = *type,
    };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (auto allocated =
            mapVkResult(vk.vkAllocateMemory(device, &allocate_info, nullptr, &memory), vk_outcomes::allocate_memory);
        !allocated) {
        return abandon(VK_NULL_HANDLE, allocated.error());
    }
    if (auto bound = mapVkResult(vk.vkBindBufferMemory(device, buffer, memory, 0), vk_outcomes::bind_buffer_memory);
        !bound) {
        // Binding failed after allocation, so the memory is freed as well.
        return abandon(memory, bound.error());
    }
    if (host_visible) {
        // Maps the whole allocation from offset 0 straight into made.mapped; buffers that are not
        // host-visible keep mapped null.
        if (auto mapped =
                mapVkResult(vk.vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &made.mapped), vk_outcomes::map_memory);
            !mapped) {
            return abandon(memory, mapped.error());
        }
    }

    // The tag changes to vulkan only here, so a record that was abandoned never carried Vulkan
    // objects.
    made.backend = vulkanBackend(VulkanBuffer{buffer, memory});
    return &made;
}

void destroyBuffer(const Renderer& renderer, Allocator allocator, Buffer* buffer) {
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    const VkDevice device = renderer.context.device;
    // vulkanOf checks the tag, so a record that never finished creation is caught here.
    const VulkanBuffer& objects = vulkanOf(buffer->backend, "a buffer record without its Vulkan buffer");
    // Unmaps only when createBuffer mapped the memory, which it does only for host_visible
    // buffers.
    if (buffer->host_visible) vk.vkUnmapMemory(device, objects.memory);
    vk.vkFreeMemory(device, objects.memory, nullptr);
    vk.vkDestroyBuffer(device, objects.buffer, nullptr);
    // This must be the allocator passed to createBuffer, since the record came from it.
    allocator.destroy(buffer);
}

} // namespace ostrel
