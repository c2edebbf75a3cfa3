/*
 * Wraps the Vulkan queue, command-pool and command-buffer calls behind the runtime's record types,
 * calling through the device dispatch table in renderer.context. A queue record from getQueue
 * carries a handle and its family. createCommandPool reads that family, and allocateCommandBuffers
 * and freeCommandBuffers work on the pool it returns. Pools go back through destroyCommandPool,
 * and buffer lists come from and return to the caller's allocator. Creation and allocation report
 * errors in the Result, while the wait and submit calls return theirs as an optional Error.
 */
#include "core/console.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

namespace {

// The pool and buffer operations run this first, before they hand the device to any Vulkan call.
void checkDevice(const Renderer& renderer) {
    check(renderer.context.device != VK_NULL_HANDLE, "a command operation without a logical device");
}

} // namespace

Queue getQueue(const Renderer& renderer, QueueKind kind) {
    switch (kind) {
    case QueueKind::graphics: return {vulkanBackend(renderer.context.graphics_queue)};
    case QueueKind::present: {
        VkQueue handle = VK_NULL_HANDLE;
        renderer.context.device_dispatch.vkGetDeviceQueue(renderer.context.device, renderer.present_family, 0, &handle);
        return {vulkanBackend(DeviceQueue{handle, renderer.present_family})};
    }
    case QueueKind::unserved1:
    case QueueKind::unserved2: break;
    }
    // The two unserved kinds reach this, and so does any value cast into the enum outside its four
    // members. createCommandPool's handle check rejects the null record made here.
    return {vulkanBackend(DeviceQueue{VK_NULL_HANDLE, no_queue_family})};
}

Result<CommandPool> createCommandPool(const Renderer& renderer, const Queue& queue) {
    checkDevice(renderer);
    const DeviceQueue& device_queue = vulkanOf(queue.backend, "a queue record without its Vulkan queue");
    check(device_queue.handle != VK_NULL_HANDLE, "a command pool for a queue that does not exist");

    // Resettable buffers let each frame reset its own buffer alone.
    const VkCommandPoolCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .pNext = nullptr,
        .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
        .queueFamilyIndex = device_queue.family,
    };
    VkCommandPool pool = VK_NULL_HANDLE;
    if (auto created = mapVkResult(
            renderer.context.device_dispatch.vkCreateCommandPool(renderer.context.device, &create_info, nullptr, &pool),
            vk_outcomes::create_command_pool);
        !created) {
        return std::unexpected(created.error());
    }
    return CommandPool{vulkanBackend(pool)};
}

// Vulkan frees every command buffer of the pool along with it, but no CommandBufferList memory
// goes back to an allocator here.
void destroyCommandPool(const Renderer& renderer, const CommandPool& pool) {
    checkDevice(renderer);
    renderer.context.device_dispatch.vkDestroyCommandPool(
        renderer.context.device, vulkanOf(pool.backend, "a command pool record without its Vulkan pool"), nullptr);
}

Result<CommandBufferList> allocateCommandBuffers(const Renderer& renderer, Allocator allocator, const CommandPool& pool,
                                                 bool secondary, std::uint32_t count) {
    checkDevice(renderer);
    // Vulkan forbids a commandBufferCount of zero.
    check(count >= 1, "no command buffers to allocate");

    // Scratch array that Vulkan writes raw handles into, while the records go in a second block
    // returned to the caller. For count 3 that is three handles, three records and one Vulkan
    // call.
    auto handles = allocator.alloc<VkCommandBuffer>(count);
    if (!handles) return std::unexpected(handles.error());
    auto list = allocator.alloc<CommandBuffer>(count);
    // The scratch block goes back first, so a failed second allocation leaves nothing taken.
    if (!list) {
        allocator.free(*handles);
        return std::unexpected(list.error());
    }

    const VkCommandBufferAllocateInfo allocate_info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .pNext = nullptr,
        .commandPool = vulkanOf(pool.backend, "a command pool record without its Vulkan pool"),
        .level = secondary ? VK_COMMAND_BUFFER_LEVEL_SECONDARY : VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = count,
    };
    if (auto allocated = mapVkResult(renderer.context.device_dispatch.vkAllocateCommandBuffers(
                                         renderer.context.device, &allocate_info, handles->data()),
                                     vk_outcomes::allocate_command_buffers);
        !allocated) {
        // Both blocks go back, so a failed Vulkan allocation keeps no allocator memory.
        allocator.free(*list);
        allocator.free(*handles);
        return std::unexpected(allocated.error());
    }

    for (std::uint32_t i = 0; i < count; ++i)
        (*list)[i] = CommandBuffer{vulkanBackend((*handles)[i])};
    // Only the scratch block goes here; the record list belongs to the caller until
    // freeCommandBuffers.
    allocator.free(*handles);
    return *list;
}

void freeCommandBuffers(const Renderer& renderer, Allocator allocator, const CommandPool& pool, std::uint32_t count,
                        CommandBufferList list) {
    checkDevice(renderer);
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkCommandPool vulkan_pool = vulkanOf(pool.backend, "a command pool record without its Vulkan pool");
        // Checked on each pass, so with count 5 and a four-entry list the first four buffers are
        // freed before the check trips at i = 4.
        check(i < list.size(), "freeing more command buffers than the list holds");
        const VkCommandBuffer buffer =
            vulkanOf(list[i].backend, "a command buffer record without its Vulkan command buffer");
        renderer.context.device_dispatch.vkFreeCommandBuffers(renderer.context.device, vulkan_pool, 1, &buffer);
    }
    // The list goes back even when count is 0 or smaller than the list; buffers past count stay
    // alive in the pool.
    allocator.free(list);
}

std::optional<Error> waitQueueIdle(const Renderer& renderer, const Queue& queue) {
    const DeviceQueue& device_queue = vulkanOf(queue.backend, "a queue record without its Vulkan queue");
    return vkFailure(renderer.context.device_dispatch.vkQueueWaitIdle(device_queue.handle),
                     vk_outcomes::queue_wait_idle);
}

std::optional<Error> submitEmptyBatch(const Renderer& renderer, const Queue& queue, VkSemaphore wait,
                                      VkSemaphore signal, VkFence fence) {
    const DeviceQueue device_queue = vulkanOf(queue.backend, "a queue record without its Vulkan queue");
    constexpr VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // Waiting on a binary semaphore unsignals it, so `wait` can be signalled again afterwards.
    // fence may be VK_NULL_HANDLE, which vkQueueSubmit accepts.
    const VkSubmitInfo empty_batch{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &wait,
        .pWaitDstStageMask = &wait_stage,
        .commandBufferCount = 0,
        .pCommandBuffers = nullptr,
        .signalSemaphoreCount = 1,
        .pSignalSemaphores = &signal,
    };
    return vkFailure(renderer.context.device_dispatch.vkQueueSubmit(device_queue.handle, 1, &empty_batch, fence),
                     vk_outcomes::queue_submit);
}

} // namespace ostrel
