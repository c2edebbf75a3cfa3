#pragma once

// The frame loop: each iteration waits for its frame slot, acquires a
// swapchain image, ends the run when the soundtrack has finished, advances
// the music clock, writes the slot's uniform values, records, submits and
// presents, rebuilds the swapchain when the window or the presentation asks
// for it, and lets GLFW deliver the window's events.

#include "audio/audio.hpp"
#include "renderer/renderer.hpp"
#include "renderer/swapchain.hpp"
#include "runtime/gpu_resources.hpp"

#include <cstdint>

namespace ostrel {

// What the loop draws with. All of it is made by start-up and lives for the
// whole run; only the swapchain inside the Renderer is replaced, by recreation.
struct FrameResources {
    Renderer* renderer;
    // Handed to the swapchain's recreation.
    Allocator allocator;
    GLFWwindow* window;
    const audio::Sound* soundtrack;
    // Carries both the submission and the presentation.
    Queue graphics_queue;
    VkPipelineLayout pipeline_layout;
    VkPipeline pipeline;
    DescriptorSets descriptor_sets;
    const Buffer* vertex_buffer;
    UniformBuffers uniform_buffers;
    CommandBufferList command_buffers;
};

// The loop's calls outside Vulkan. framePlatform() gives the real ones; the
// unit tests hand in fakes.
struct FramePlatform {
    int (*window_should_close)(GLFWwindow* window);
    void (*poll_events)();
    bool (*sound_is_playing)(const audio::Sound* sound);
    Result<void> (*update_music_clock)(const audio::Sound* sound);
    // Ends the process at once with `status`, releasing nothing. The real one
    // never returns; when a test's does, the frame ends as `exited`.
    void (*exit_process)(int status);
    GlfwWindowEvents window_events;
};

FramePlatform framePlatform();

enum class FrameEnd : std::uint8_t {
    // Go on with the next iteration (a restarted one keeps its slot).
    next,
    // The window's close flag is set: the orderly shut-down follows.
    close,
    // The exit hook returned; never in the program itself.
    exited,
};

// The 16 bytes written to the slot's uniform buffer in the latest frame; the
// last four stay zero.
extern UniformBufferObject uniformStaging;

// One iteration. An error ends the run through the release chain.
Result<FrameEnd> drawFrame(const FrameResources& frame, const FramePlatform& platform);

// Iterates until a frame ends otherwise than with `next`.
Result<FrameEnd> runFrameLoop(const FrameResources& frame, const FramePlatform& platform);

} // namespace ostrel
