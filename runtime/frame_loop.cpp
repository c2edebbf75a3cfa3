#include "runtime/frame_loop.hpp"

#include "core/messages.hpp"
#include "renderer/recording.hpp"
#include "renderer/vk_outcomes.hpp"
#include "runtime/glfw_callbacks.hpp"
#include "runtime/music_clock.hpp"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace ostrel {

UniformBufferObject uniformStaging{};

namespace {

constexpr std::uint64_t no_timeout = UINT64_MAX;

// The frame's commands write the image only once the acquisition has let go of it.
constexpr VkPipelineStageFlags colour_output_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

void exitProcess(int status) { std::_Exit(status); }

FrameEnd endProcess(const FramePlatform& platform, int status) {
    platform.exit_process(status);
    return FrameEnd::exited;
}

// What one iteration works on, fixed at its top.
struct Iteration {
    std::uint32_t slot;
    // The presentation names this swapchain even if a recreation follows it.
    VkSwapchainKHR swapchain;
    // Carries both the submission and the presentation.
    VkQueue queue;
    // Set by the acquisition.
    std::uint32_t image_index;
};

// A step either lets the iteration go on (no value) or ends it as it says.
using Step = Result<std::optional<FrameEnd>>;

Result<FrameEnd> endedBy(const Step& step) {
    if (!step) return std::unexpected(step.error());
    return **step;
}

Iteration beginIteration(const FrameResources& frame) {
    const std::uint32_t slot = currentFrame;
    check(framesInFlight <= max_frames_in_flight && slot < framesInFlight, "a frame slot beyond the slots in use");
    return {
        .slot = slot,
        .swapchain = frame.renderer->swapchain,
        .queue = vulkanOf(frame.graphics_queue.backend, "a queue record without its Vulkan queue").handle,
        .image_index = 0,
    };
}

Result<void> recreate(const FrameResources& frame, const FramePlatform& platform) {
    return recreateSwapchain(*frame.renderer, frame.allocator, platform.window_events);
}

// Waits until the slot's previous frame is done with its command buffer,
// uniform buffer and semaphores, then acquires the image to draw into.
Step waitAndAcquire(const FrameResources& frame, const FramePlatform& platform, Iteration& now) {
    const VkDevice device = frame.renderer->context.device;
    const DeviceDispatchTable& vk = frame.renderer->context.device_dispatch;
    if (auto waited = mapVkResult(vk.vkWaitForFences(device, 1, &inFlightFences[now.slot], VK_TRUE, no_timeout),
                                  vk_outcomes::wait_for_fences);
        !waited) {
        return std::unexpected(waited.error());
    }

    const VkResult acquired = vk.vkAcquireNextImageKHR(
        device, now.swapchain, no_timeout, imageAvailableSemaphores[now.slot], VK_NULL_HANDLE, &now.image_index);
    if (const auto failure = vkFailure(acquired, vk_outcomes::acquire_next_image)) {
        if (*failure != Error::OutOfDateKHR) return fail(*failure);
        // Nothing was acquired and the fence is untouched: the iteration starts
        // again, in the same slot, on the new swapchain.
        if (auto rebuilt = recreate(frame, platform); !rebuilt) return std::unexpected(rebuilt.error());
        return FrameEnd::next;
    }
    if (acquired == VK_NOT_READY || acquired == VK_TIMEOUT) {
        messages::printFailedToAcquireImage();
        return endProcess(platform, EXIT_FAILURE);
    }
    return std::nullopt;
}

// Advances the music clock and writes the slot's uniform values.
Result<void> updateUniforms(const FrameResources& frame, const FramePlatform& platform, std::uint32_t slot) {
    if (auto clocked = platform.update_music_clock(frame.soundtrack); !clocked) return clocked;
    // Host-coherent and mapped for the run: written in place, nothing to flush.
    const VkExtent2D extent = frame.renderer->swapchain_extent;
    uniformStaging.width = extent.width;
    uniformStaging.height = extent.height;
    uniformStaging.time = static_cast<float>(musicClock.musicTime);
    const Buffer* uniform_buffer = frame.uniform_buffers[slot];
    check(uniform_buffer->mapped != nullptr, "a uniform buffer without its mapping");
    std::memcpy(uniform_buffer->mapped, &uniformStaging, sizeof(uniformStaging));
    return {};
}

// Submits the recorded frame on the graphics queue. A failed submission is
// only reported; the image is presented all the same.
Result<void> submit(const FrameResources& frame, const Iteration& now, VkCommandBuffer command_handle) {
    const VkSubmitInfo submit_info{
        .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &imageAvailableSemaphores[now.slot],
        .pWaitDstStageMask = &colour_output_stage,
        .commandBufferCount = 1,
        .pCommandBuffers = &command_handle,
        .signalSemaphoreCount = 1,
        // The acquired image's, not the slot's: only this image's next
        // acquisition shows that its presentation is done with the semaphore.
        .pSignalSemaphores = &renderFinishedSemaphores[now.image_index],
    };
    if (const auto failure = vkFailure(
            frame.renderer->context.device_dispatch.vkQueueSubmit(now.queue, 1, &submit_info, inFlightFences[now.slot]),
            vk_outcomes::queue_submit)) {
        messages::printResultName(*failure);
        // A lost device stays lost: no batch would go through, and the
        // presentation reports the loss and ends the run.
        if (*failure == Error::DeviceLost) return {};
        // A submission that fails for want of memory (or for a reason Vulkan
        // does not name) signals nothing: not the slot's fence, which the slot's
        // next wait would block on for ever, and not the semaphore the
        // presentation waits for, while the acquired image's semaphore stays
        // signalled. An empty batch on the same queue takes its place: it waits
        // for the one and signals the other two. Should that fail too, no work
        // will ever signal the presentation's semaphore, and presenting would
        // block for ever as well: the run ends with the stand-in's error instead.
        if (const auto stand_in =
                submitEmptyBatch(*frame.renderer, frame.graphics_queue, imageAvailableSemaphores[now.slot],
                                 renderFinishedSemaphores[now.image_index], inFlightFences[now.slot])) {
            return fail(*stand_in);
        }
    }
    return {};
}

// Resets the slot's fence and command buffer, records the frame into the
// acquired image and submits it.
Result<void> recordAndSubmit(const FrameResources& frame, const Iteration& now) {
    const Renderer& renderer = *frame.renderer;
    const VkDevice device = renderer.context.device;
    const DeviceDispatchTable& vk = renderer.context.device_dispatch;
    if (auto reset = mapVkResult(vk.vkResetFences(device, 1, &inFlightFences[now.slot]), vk_outcomes::reset_fences);
        !reset) {
        return std::unexpected(reset.error());
    }
    const CommandBuffer& command_buffer = frame.command_buffers[now.slot];
    const VkCommandBuffer command_handle =
        vulkanOf(command_buffer.backend, "a command buffer record without its Vulkan command buffer");
    if (auto reset = mapVkResult(vk.vkResetCommandBuffer(command_handle, 0), vk_outcomes::reset_command_buffer);
        !reset) {
        return std::unexpected(reset.error());
    }
    if (auto recorded =
            recordCommandBuffer(renderer, command_buffer, *frame.vertex_buffer, renderer.swapchain_extent,
                                frame.pipeline, frame.pipeline_layout, frame.descriptor_sets, now.image_index);
        !recorded) {
        return recorded;
    }
    return submit(frame, now, command_handle);
}

// Presents the image, rebuilding the swapchain when the presentation or the
// window asks for it.
Step presentAndResize(const FrameResources& frame, const FramePlatform& platform, const Iteration& now) {
    const VkPresentInfoKHR present_info{
        .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
        .pNext = nullptr,
        .waitSemaphoreCount = 1,
        .pWaitSemaphores = &renderFinishedSemaphores[now.image_index],
        .swapchainCount = 1,
        .pSwapchains = &now.swapchain,
        .pImageIndices = &now.image_index,
        .pResults = nullptr,
    };
    const DeviceDispatchTable& vk = frame.renderer->context.device_dispatch;
    if (const auto failure = vkFailure(vk.vkQueuePresentKHR(now.queue, &present_info), vk_outcomes::queue_present)) {
        switch (*failure) {
        case Error::OutOfDateKHR:
        case Error::SurfaceLostKHR:
            messages::printResultName(*failure);
            if (auto rebuilt = recreate(frame, platform); !rebuilt) return std::unexpected(rebuilt.error());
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
        if (auto rebuilt = recreate(frame, platform); !rebuilt) return std::unexpected(rebuilt.error());
        framebufferResized = false;
    }
    return std::nullopt;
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

    Iteration now = beginIteration(frame);
    if (auto acquired = waitAndAcquire(frame, platform, now); !acquired || *acquired) return endedBy(acquired);

    // The track has ended: the run is over, and nothing is drawn or released.
    if (!platform.sound_is_playing(frame.soundtrack)) return endProcess(platform, EXIT_SUCCESS);

    if (auto updated = updateUniforms(frame, platform, now.slot); !updated) return std::unexpected(updated.error());
    if (auto submitted = recordAndSubmit(frame, now); !submitted) return std::unexpected(submitted.error());
    if (auto presented = presentAndResize(frame, platform, now); !presented || *presented) return endedBy(presented);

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
