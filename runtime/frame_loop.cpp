#include "runtime/frame_loop.hpp"

#include "renderer/recording.hpp"
#include "renderer/vk_result.hpp"
#include "runtime/glfw_callbacks.hpp"
#include "core/messages.hpp"
#include "runtime/music_clock.hpp"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>

namespace ostrel {

UniformBufferObject uniformStaging{};

namespace {

constexpr std::uint64_t no_timeout = UINT64_MAX;

constexpr VkOutcomes fence_wait_outcomes{{VK_SUCCESS, VK_TIMEOUT},
                                         {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
constexpr VkOutcomes acquire_outcomes{{VK_SUCCESS, VK_NOT_READY, VK_TIMEOUT, VK_SUBOPTIMAL_KHR},
                                      {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost,
                                       Error::OutOfDateKHR, Error::SurfaceLostKHR,
                                       Error::FullScreenExclusiveModeLostEXT}};
constexpr VkOutcomes reset_fence_outcomes{{VK_SUCCESS}, {Error::OutOfDeviceMemory}};
constexpr VkOutcomes reset_command_buffer_outcomes{{VK_SUCCESS}, {Error::OutOfDeviceMemory}};
constexpr VkOutcomes submit_outcomes{{VK_SUCCESS},
                                     {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
constexpr VkOutcomes present_outcomes{{VK_SUCCESS, VK_SUBOPTIMAL_KHR},
                                      {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost,
                                       Error::OutOfDateKHR, Error::SurfaceLostKHR,
                                       Error::FullScreenExclusiveModeLostEXT}};

// The frame's commands write the image only once the acquisition has let go of it.
constexpr VkPipelineStageFlags colour_output_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

void exitProcess(int status) { std::_Exit(status); }

FrameEnd endProcess(const FramePlatform& platform, int status) {
    platform.exit_process(status);
    return FrameEnd::exited;
}

// A submission that fails for want of memory (or for a reason Vulkan does
// not name) signals nothing: not the slot's fence, which the slot's next wait
// would block on for ever, and not the semaphore the presentation waits for,
// while the acquired image's semaphore stays signalled. An empty batch on the
// same queue takes its place: it waits for the one and signals the other two.
// Should that fail too,
// no work will ever signal the presentation's semaphore, and presenting would
// block for ever as well: the run ends with the stand-in's error instead.
Result<void> standInForFailedSubmission(const Renderer& renderer, VkQueue queue, std::uint32_t slot) {
    constexpr VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    const VkSubmitInfo empty_batch{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &imageAvailableSemaphores[slot],
        .pWaitDstStageMask = &wait_stage,
        .commandBufferCount = 0,
        .pCommandBuffers = nullptr,
        .signalSemaphoreCount = 1,
        .pSignalSemaphores = &renderFinishedSemaphores[slot],
    };
    if (auto submitted =
            mapVkResult(renderer.context.device_dispatch.vkQueueSubmit(queue, 1, &empty_batch, inFlightFences[slot]),
                        submit_outcomes);
        !submitted) {
        return std::unexpected(submitted.error());
    }
    return {};
}

} // namespace

FramePlatform framePlatform() {
    return {
        .window_should_close = &glfwWindowShouldClose,
        .poll_events = &glfwPollEvents,
        .sound_is_playing = &audio::soundIsPlaying,
        .update_music_clock = &updateMusicClock,
        .exit_process = &exitProcess,
        .window_events = glfwWindowEvents(),
    };
}

Result<FrameEnd> drawFrame(const FrameResources& frame, const FramePlatform& platform) {
    if (platform.window_should_close(frame.window)) return FrameEnd::close;

    Renderer& renderer = *frame.renderer;
    const VkDevice device = renderer.context.device;
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    // The presentation names this swapchain even if a recreation follows it.
    const VkSwapchainKHR swapchain = renderer.swapchain;
    const std::uint32_t slot = currentFrame;
    check(framesInFlight <= max_frames_in_flight && slot < framesInFlight, "a frame slot beyond the slots in use");
    const VkQueue queue = vulkanOf(frame.graphics_queue.backend, "a queue record without its Vulkan queue").handle;
    const auto recreate = [&] { return recreateSwapchain(renderer, frame.allocator, platform.window_events); };

    // The slot's previous frame must be done with its command buffer,
    // uniform buffer and semaphores before any of them is touched.
    if (auto waited =
            mapVkResult(vk.vkWaitForFences(device, 1, &inFlightFences[slot], VK_TRUE, no_timeout), fence_wait_outcomes);
        !waited) {
        return std::unexpected(waited.error());
    }

    std::uint32_t image_index = 0;
    const VkResult acquired = vk.vkAcquireNextImageKHR(device, swapchain, no_timeout, imageAvailableSemaphores[slot],
                                                       VK_NULL_HANDLE, &image_index);
    if (const auto failure = vkFailure(acquired, acquire_outcomes)) {
        if (*failure != Error::OutOfDateKHR) return fail(*failure);
        // Nothing was acquired and the fence is untouched: the iteration starts
        // again, in the same slot, on the new swapchain.
        if (auto rebuilt = recreate(); !rebuilt) return std::unexpected(rebuilt.error());
        return FrameEnd::next;
    }
    if (acquired == VK_NOT_READY || acquired == VK_TIMEOUT) {
        messages::printFailedToAcquireImage();
        return endProcess(platform, EXIT_FAILURE);
    }

    // The track has ended: the run is over, and nothing is drawn or released.
    if (!platform.sound_is_playing(frame.soundtrack)) return endProcess(platform, EXIT_SUCCESS);

    if (auto clocked = platform.update_music_clock(frame.soundtrack); !clocked) {
        return std::unexpected(clocked.error());
    }

    // Host-coherent and mapped for the run: written in place, nothing to flush.
    uniformStaging.width = renderer.swapchain_extent.width;
    uniformStaging.height = renderer.swapchain_extent.height;
    uniformStaging.time = static_cast<float>(musicClock.musicTime);
    const Buffer* uniform_buffer = frame.uniform_buffers[slot];
    check(uniform_buffer->mapped != nullptr, "a uniform buffer without its mapping");
    std::memcpy(uniform_buffer->mapped, &uniformStaging, sizeof(uniformStaging));

    if (auto reset = mapVkResult(vk.vkResetFences(device, 1, &inFlightFences[slot]), reset_fence_outcomes); !reset) {
        return std::unexpected(reset.error());
    }
    const CommandBuffer& command_buffer = frame.command_buffers[slot];
    const VkCommandBuffer command_handle =
        vulkanOf(command_buffer.backend, "a command buffer record without its Vulkan command buffer");
    if (auto reset = mapVkResult(vk.vkResetCommandBuffer(command_handle, 0), reset_command_buffer_outcomes); !reset) {
        return std::unexpected(reset.error());
    }
    if (auto recorded = recordCommandBuffer(renderer, command_buffer, *frame.vertex_buffer, renderer.swapchain_extent,
                                            frame.pipeline, frame.pipeline_layout, frame.descriptor_sets, image_index);
        !recorded) {
        return std::unexpected(recorded.error());
    }

    const VkSubmitInfo submit_info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &imageAvailableSemaphores[slot],
        .pWaitDstStageMask = &colour_output_stage,
        .commandBufferCount = 1,
        .pCommandBuffers = &command_handle,
        .signalSemaphoreCount = 1,
        .pSignalSemaphores = &renderFinishedSemaphores[slot],
    };
    // A failed submission is only reported; the image is presented all the same.
    if (const auto failure =
            vkFailure(vk.vkQueueSubmit(queue, 1, &submit_info, inFlightFences[slot]), submit_outcomes)) {
        messages::printResultName(*failure);
        // A lost device stays lost: no batch would go through, and the
        // presentation reports the loss and ends the run.
        if (*failure != Error::DeviceLost) {
            if (auto covered = standInForFailedSubmission(renderer, queue, slot); !covered) {
                return std::unexpected(covered.error());
            }
        }
    }

    const VkPresentInfoKHR present_info{
        .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &renderFinishedSemaphores[slot],
        .swapchainCount = 1,
        .pSwapchains = &swapchain,
        .pImageIndices = &image_index,
        .pResults = nullptr,
    };
    if (const auto failure = vkFailure(vk.vkQueuePresentKHR(queue, &present_info), present_outcomes)) {
        switch (*failure) {
        case Error::OutOfDateKHR:
        case Error::SurfaceLostKHR:
            messages::printResultName(*failure);
            if (auto rebuilt = recreate(); !rebuilt) return std::unexpected(rebuilt.error());
            break;
        case Error::FullScreenExclusiveModeLostEXT: messages::printResultName(*failure); break;
        case Error::DeviceLost:
            messages::printResultName(*failure);
            messages::printFailedToPresentImage();
            return endProcess(platform, EXIT_FAILURE);
        default:
            // OutOfHostMemory, OutOfDeviceMemory and Unknown print as error values.
            messages::printErrorValue(*failure);
            messages::printFailedToPresentImage();
            return endProcess(platform, EXIT_FAILURE);
        }
    }

    // Also after a recreation just now: the window may have changed again
    // while that recreation waited for its events.
    if (framebufferResized) {
        messages::printResizing();
        if (auto rebuilt = recreate(); !rebuilt) return std::unexpected(rebuilt.error());
        framebufferResized = false;
    }

    currentFrame = (currentFrame + 1) % framesInFlight;
    platform.poll_events();
    return FrameEnd::next;
}

Result<FrameEnd> runFrameLoop(const FrameResources& frame, const FramePlatform& platform) {
    for (;;) {
        auto ended = drawFrame(frame, platform);
        if (!ended || *ended != FrameEnd::next) return ended;
    }
}

} // namespace ostrel
