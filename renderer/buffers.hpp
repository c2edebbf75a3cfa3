#pragma once

// Host-visible GPU buffers for the runtime, kept mapped for their whole life,
// and the choice of the memory type behind them.

#include "core/allocator.hpp"
#include "renderer/backend.hpp"
#include "renderer/graphics_context.hpp"
#include "renderer/vulkan.hpp"

#include <cstdint>

namespace ostrel {

struct Renderer;

// The program's own buffer-usage bits. Every buffer may also be a transfer
// source and destination; the bits named transfer_* add nothing beyond that,
// and both storage bits stand for the one Vulkan storage usage.
enum class BufferUsage : std::uint32_t {
    none = 0,
    index = 1u << 0,
    vertex = 1u << 1,
    indirect = 1u << 2,
    transfer_src = 1u << 3,
    transfer_dst = 1u << 4,
    uniform = 1u << 5,
    storage = 1u << 6,
    storage_read_only = 1u << 7,
    uniform_texel = 1u << 8,
    storage_texel = 1u << 9,
};

constexpr BufferUsage operator|(BufferUsage a, BufferUsage b) {
    return static_cast<BufferUsage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasUsage(BufferUsage set, BufferUsage bit) {
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(bit)) != 0;
}

// A uniform buffer is never smaller than this.
inline constexpr std::uint64_t min_uniform_buffer_size = 256;

struct VulkanBuffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
};

// Allocated by createBuffer from the caller's allocator, freed by destroyBuffer.
struct Buffer {
    std::uint64_t size;
    // The whole allocation, mapped from offset 0; null unless host_visible.
    void* mapped;
    Backend<VulkanBuffer> backend;
    BufferUsage usage;
    // Host-visible and host-coherent memory: writes through `mapped` need no flush.
    bool host_visible;
};

// The Vulkan usage flags for the program's bits.
VkBufferUsageFlags vulkanBufferUsage(BufferUsage usage);

// The size given to Vulkan: a uniform buffer is at least
// min_uniform_buffer_size, rounded up to the device's uniform offset alignment.
std::uint64_t bufferSize(BufferUsage usage, std::uint64_t size, VkDeviceSize uniform_alignment);

// Device-local memory, and host-visible, host-coherent and mapped when asked.
// Errors: OutOfMemory, NoSuitableMemoryType, and the Vulkan result errors of
// the buffer's creation, allocation, binding and mapping. A failure leaves
// nothing behind.
Result<Buffer*> createBuffer(const Renderer& renderer, Allocator allocator, BufferUsage usage, std::uint64_t size,
                             bool host_visible);

// Unmaps (if mapped), frees the memory, destroys the buffer and returns the
// record to the allocator it came from.
void destroyBuffer(const Renderer& renderer, Allocator allocator, Buffer* buffer);

// The lowest memory type that `type_bits` allows and that has every wanted
// property; more properties than wanted do not matter.
Result<std::uint32_t> findMemoryTypeIndex(const GraphicsContext& context, std::uint32_t type_bits,
                                          VkMemoryPropertyFlags wanted);

} // namespace ostrel
