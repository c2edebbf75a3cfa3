#pragma once

// The queue, command-pool and command-buffer records that the runtime holds
// instead of raw Vulkan handles, and the operations on them.

#include "core/allocator.hpp"
#include "renderer/backend.hpp"
#include "renderer/logical_device.hpp"
#include "renderer/vulkan.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ostrel {

struct Renderer;

// A plain value: owns nothing and is never released.
struct Queue {
    Backend<DeviceQueue> backend;
};

struct CommandPool {
    Backend<VkCommandPool> backend;
};

struct CommandBuffer {
    Backend<VkCommandBuffer> backend;
};

// Taken from the caller's allocator by allocateCommandBuffers and given back
// by freeCommandBuffers.
using CommandBufferList = std::span<CommandBuffer>;

// Two bits wide. The two middle values have no queue behind them: they give a
// queue record with a null handle and no family.
enum class QueueKind : std::uint8_t {
    graphics = 0,
    unserved1 = 1,
    unserved2 = 2,
    present = 3,
};

inline constexpr std::uint32_t no_queue_family = 0xFFFFFFFF;

// graphics: the context's graphics queue, without a Vulkan call. present:
// queue 0 of the swapchain's present family, fetched anew on every call.
Queue getQueue(const Renderer& renderer, QueueKind kind);

// A pool on the queue's family whose buffers can be reset one by one.
Result<CommandPool> createCommandPool(const Renderer& renderer, const Queue& queue);
void destroyCommandPool(const Renderer& renderer, const CommandPool& pool);

// `count` (at least 1) primary or secondary buffers from `pool`. On failure
// nothing this call took is left.
Result<CommandBufferList> allocateCommandBuffers(const Renderer& renderer, Allocator allocator, const CommandPool& pool,
                                                 bool secondary, std::uint32_t count);

// Frees the first `count` buffers of the list, one call each, in list order,
// then gives the whole list back to `allocator`.
void freeCommandBuffers(const Renderer& renderer, Allocator allocator, const CommandPool& pool, std::uint32_t count,
                        CommandBufferList list);

// Waits until the queue is idle. A failure comes back unraised, so reporting
// it does not disturb the origin of an error already on its way out.
std::optional<Error> waitQueueIdle(const Renderer& renderer, const Queue& queue);

// An empty batch on `queue`: waits for `wait` at every stage, then signals
// `signal` and `fence`, as a batch of work would. A failure comes back
// unraised, for the caller to say what it means for the run.
std::optional<Error> submitEmptyBatch(const Renderer& renderer, const Queue& queue, VkSemaphore wait,
                                      VkSemaphore signal, VkFence fence);

} // namespace ostrel
