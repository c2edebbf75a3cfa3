// The main routine: brings every resource of the run into existence in a fixed
// order, runs the frame loop, and releases what exists in reverse order,
// whichever way the run ends.

#include "core/console.hpp"
#include "core/general_purpose_allocator.hpp"
#include "core/messages.hpp"
#include "renderer/pipeline.hpp"
#include "renderer/presentation.hpp"
#include "renderer/renderer.hpp"
#include "runtime/audio_memory_hooks.hpp"
#include "runtime/frame_loop.hpp"
#include "runtime/glfw_callbacks.hpp"
#include "runtime/gpu_resources.hpp"
#include "runtime/soundtrack.hpp"
#include "runtime/standard_streams.hpp"
#include "runtime/wayland_log.hpp"
#include "runtime/x_errors.hpp"

#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace ostrel {

namespace {

constexpr int window_width = 1920;
constexpr int window_height = 1080;
constexpr const char* window_title = "Ostrel";

// GLFW's description of its latest error, if it has one.
std::optional<std::string_view> glfwErrorDescription() {
    const char* description = nullptr;
    if (glfwGetError(&description) == GLFW_NO_ERROR || description == nullptr) return std::nullopt;
    return description;
}

void setInitHints() {
    glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_TRUE);
    glfwInitHint(GLFW_COCOA_CHDIR_RESOURCES, GLFW_TRUE);
    glfwInitHint(GLFW_COCOA_MENUBAR, GLFW_TRUE);
#ifdef GLFW_PLATFORM
    glfwInitHint(GLFW_PLATFORM, GLFW_ANY_PLATFORM);
#endif
}

// GLFW builds that can choose Wayland probe for it during glfwInit; its
// library's messages about that probe are held until the choice is made.
bool holdWaylandLogIfUsable() {
#ifdef GLFW_PLATFORM_WAYLAND
    if (glfwPlatformSupported(GLFW_PLATFORM_WAYLAND) == GLFW_TRUE) return holdWaylandLog();
#endif
    return false;
}

// Only after a successful glfwInit: before, GLFW reports the query as an error.
bool waylandChosen() {
#ifdef GLFW_PLATFORM_WAYLAND
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND;
#else
    return false;
#endif
}

// Every hint at GLFW's default except three: no client API (Vulkan draws),
// no decorations, and an sRGB-capable framebuffer. Hints that this GLFW does
// not know are left out, since setting one would be reported as an error.
void applyWindowHints() {
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_TRUE);
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_TRUE);
    glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_CENTER_CURSOR, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
#ifdef GLFW_MOUSE_PASSTHROUGH
    glfwWindowHint(GLFW_MOUSE_PASSTHROUGH, GLFW_FALSE);
#endif
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);

    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_ACCUM_RED_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_GREEN_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_BLUE_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_AUX_BUFFERS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
    glfwWindowHint(GLFW_REFRESH_RATE, GLFW_DONT_CARE);
    glfwWindowHint(GLFW_STEREO, GLFW_FALSE);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);

    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_NO_ROBUSTNESS);
    glfwWindowHint(GLFW_CONTEXT_RELEASE_BEHAVIOR, GLFW_ANY_RELEASE_BEHAVIOR);
    glfwWindowHint(GLFW_CONTEXT_NO_ERROR, GLFW_FALSE);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_FALSE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);

    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHintString(GLFW_COCOA_FRAME_NAME, "");
    glfwWindowHint(GLFW_COCOA_GRAPHICS_SWITCHING, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "");
#ifdef GLFW_WIN32_KEYBOARD_MENU
    glfwWindowHint(GLFW_WIN32_KEYBOARD_MENU, GLFW_FALSE);
#endif
}

// The newest resource that exists; the release chain runs from there down.
enum class Reached {
    Nothing,
    Window,
    Allocator,
    AudioHooks,
    AudioEngine,
    Soundtrack,
    RendererRecord,
    Renderer,
    SyncObjects,
    DescriptorSetLayout,
    PipelineLayout,
    Pipeline,
    DescriptorPool,
    CommandPool,
    VertexBuffer,
    UniformBuffers,
    CommandBuffers,
    Playing,
};

// Everything the run owns, and how far its start-up got. The frame slots
// themselves (framesInFlight, currentFrame and the per-slot semaphores and
// fences) are the renderer's.
struct Run {
    Reached reached = Reached::Nothing;
    GLFWwindow* window = nullptr;
    GeneralPurposeAllocator gpa;
    Allocator allocator;
    audio::Engine* audio_engine = nullptr;
    audio::Sound* soundtrack = nullptr;
    Renderer* renderer = nullptr;
    // The GPU objects the frame loop draws with.
    Queue graphics_queue{};
    VkDescriptorSetLayout descriptor_set_layout = VK_NULL_HANDLE;
    DescriptorSetLayouts descriptor_set_layouts{};
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    DescriptorSets descriptor_sets{};
    CommandPool command_pool{};
    Buffer* vertex_buffer = nullptr;
    UniformBuffers uniform_buffers{};
    CommandBufferList command_buffers;
};

// Releases everything from `run.reached` down to GLFW, newest first.
void releaseChain(Run& run) {
    switch (run.reached) {
    case Reached::Playing: [[fallthrough]];
    case Reached::CommandBuffers:
        // Every later release then finds the GPU done with what it destroys. A
        // failed wait is reported and the release goes on.
        if (waitQueueIdle(*run.renderer, run.graphics_queue)) messages::printCantWaitOnQueueIdle();
        freeCommandBuffers(*run.renderer, run.allocator, run.command_pool,
                           static_cast<std::uint32_t>(run.command_buffers.size()), run.command_buffers);
        run.command_buffers = {};
        [[fallthrough]];
    case Reached::UniformBuffers:
        destroyUniformBuffers(*run.renderer, run.allocator, framesInFlight, run.uniform_buffers);
        [[fallthrough]];
    case Reached::VertexBuffer:
        destroyBuffer(*run.renderer, run.allocator, run.vertex_buffer);
        run.vertex_buffer = nullptr;
        [[fallthrough]];
    case Reached::CommandPool: destroyCommandPool(*run.renderer, run.command_pool); [[fallthrough]];
    // The descriptor sets go with their pool.
    case Reached::DescriptorPool: destroyDescriptorPool(*run.renderer, run.descriptor_pool); [[fallthrough]];
    case Reached::Pipeline:
        destroyGraphicsPipeline(*run.renderer, run.pipeline);
        run.pipeline = VK_NULL_HANDLE;
        [[fallthrough]];
    case Reached::PipelineLayout: destroyPipelineLayout(*run.renderer, run.pipeline_layout); [[fallthrough]];
    case Reached::DescriptorSetLayout:
        destroyDescriptorSetLayout(*run.renderer, run.descriptor_set_layout);
        [[fallthrough]];
    case Reached::SyncObjects: destroySyncObjects(*run.renderer); [[fallthrough]];
    case Reached::Renderer: deinitRenderer(*run.renderer); [[fallthrough]];
    case Reached::RendererRecord:
        run.allocator.destroy(run.renderer);
        run.renderer = nullptr;
        [[fallthrough]];
    case Reached::Soundtrack:
        destroySoundtrack(run.soundtrack);
        run.soundtrack = nullptr;
        [[fallthrough]];
    case Reached::AudioEngine:
        destroyAudioEngine(run.audio_engine);
        run.audio_engine = nullptr;
        [[fallthrough]];
    case Reached::AudioHooks: audioMemoryHooks.release(); [[fallthrough]];
    case Reached::Allocator:
        if (run.gpa.deinit()) fatalStop("TEST FAIL");
        [[fallthrough]];
    case Reached::Window:
        glfwSetInputMode(run.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        glfwDestroyWindow(run.window);
        glfwTerminate();
        restoreXErrorHandlers();
        releaseWaylandLog();
        [[fallthrough]];
    case Reached::Nothing: break;
    }
    run.reached = Reached::Nothing;
}

// The one way out of a failed run: releases what exists and hands the error on.
std::unexpected<Error> abandon(Run& run, Error error) {
    releaseChain(run);
    return std::unexpected(error);
}

// GLFW, the window and its callbacks. A failure ends the process at once:
// nothing is released, GLFW is not even terminated.
void openWindow(Run& run) {
    glfwSetErrorCallback(glfwErrorCallback);
    setInitHints();
    const bool wayland_log_held = holdWaylandLogIfUsable();
    const bool initialised = glfwInit() == GLFW_TRUE;
    if (wayland_log_held) settleWaylandLog(initialised && waylandChosen());
    if (!initialised) {
        messages::logErrGlfwInitFailed(glfwErrorDescription());
        std::_Exit(1);
    }

    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) {
        messages::logErrNoPrimaryMonitor(glfwErrorDescription());
        std::_Exit(1);
    }
    applyWindowHints();
    run.window = glfwCreateWindow(window_width, window_height, window_title, monitor, nullptr);
    if (run.window == nullptr) {
        messages::logErrWindowCreateFailed(glfwErrorDescription());
        std::_Exit(1);
    }
    run.reached = Reached::Window;
    installXErrorHandlers();
    glfwSetKeyCallback(run.window, keyCallback);
    glfwSetInputMode(run.window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    glfwSetFramebufferSizeCallback(run.window, framebufferSizeCallback);
}

// The allocator, the audio and the renderer with its swapchain and frame slots.
Result<void> startRenderer(Run& run) {
    run.allocator = run.gpa.allocator();
    run.reached = Reached::Allocator;
    audioMemoryHooks.setUp(run.allocator);
    run.reached = Reached::AudioHooks;

    auto engine = createAudioEngine();
    if (!engine) return std::unexpected(engine.error());
    run.audio_engine = *engine;
    run.reached = Reached::AudioEngine;

    auto sound = createSoundtrack(run.audio_engine, soundtrack_path);
    if (!sound) return std::unexpected(sound.error());
    run.soundtrack = *sound;
    run.reached = Reached::Soundtrack;

    auto record = run.allocator.create<Renderer>();
    if (!record) return std::unexpected(record.error());
    run.renderer = *record;
    run.reached = Reached::RendererRecord;

    // A failed set-up leaves nothing behind, so only the record is returned.
    if (auto ready = initRenderer(*run.renderer, run.allocator, window_title, run.window); !ready) {
        return ready;
    }
    run.reached = Reached::Renderer;

    Renderer& renderer = *run.renderer;
    // A swapchain left behind by a failure here is the renderer's to tear down.
    if (auto made = createSwapchain(renderer, run.allocator); !made) return made;
    if (auto made = createImageViews(renderer); !made) return made;
    // Frames are presented on the graphics queue; a device that cannot do
    // that on this window is refused before the first frame.
    if (auto presents = checkGraphicsPresentation(renderer); !presents) return presents;

    // One frame slot per swapchain image, as far as there are slots; the
    // number stays for the whole run, whatever later swapchains hold.
    framesInFlight = countFramesInFlight(renderer);

    // On failure this has destroyed what it made itself.
    if (auto made = createSyncObjects(renderer, run.allocator); !made) return made;
    run.reached = Reached::SyncObjects;

    // Submission, presentation and the queue wait of the release all use this one queue.
    run.graphics_queue = getQueue(renderer, QueueKind::graphics);
    return {};
}

// The pipeline and everything the frames draw with, then the music.
Result<void> startFrames(Run& run) {
    Renderer& renderer = *run.renderer;

    auto set_layout = createDescriptorSetLayout(renderer);
    if (!set_layout) return std::unexpected(set_layout.error());
    run.descriptor_set_layout = *set_layout;
    run.descriptor_set_layouts.fill(run.descriptor_set_layout);
    run.reached = Reached::DescriptorSetLayout;

    auto pipeline_layout = createPipelineLayout(renderer, run.descriptor_set_layouts, framesInFlight);
    if (!pipeline_layout) return std::unexpected(pipeline_layout.error());
    run.pipeline_layout = *pipeline_layout;
    run.reached = Reached::PipelineLayout;

    auto pipeline = createGraphicsPipeline(renderer, run.pipeline_layout);
    if (!pipeline) return std::unexpected(pipeline.error());
    run.pipeline = *pipeline;
    run.reached = Reached::Pipeline;

    auto pool = createDescriptorPool(renderer, framesInFlight);
    if (!pool) return std::unexpected(pool.error());
    run.descriptor_pool = *pool;
    run.reached = Reached::DescriptorPool;
    // The sets go with the pool: nothing more to release if this fails.
    if (auto allocated = allocateDescriptorSets(renderer, run.descriptor_pool, run.descriptor_set_layouts,
                                                framesInFlight, run.descriptor_sets);
        !allocated) {
        return allocated;
    }

    auto command_pool = createCommandPool(renderer, run.graphics_queue);
    if (!command_pool) return std::unexpected(command_pool.error());
    run.command_pool = *command_pool;
    run.reached = Reached::CommandPool;

    auto vertex_buffer = createVertexBuffer(renderer, run.allocator);
    if (!vertex_buffer) return std::unexpected(vertex_buffer.error());
    run.vertex_buffer = *vertex_buffer;
    run.reached = Reached::VertexBuffer;

    // A failing slot has destroyed the uniform buffers of the slots before it.
    if (auto made =
            createUniformBuffers(renderer, run.allocator, framesInFlight, run.descriptor_sets, run.uniform_buffers);
        !made) {
        return made;
    }
    run.reached = Reached::UniformBuffers;

    auto command_buffers = allocateCommandBuffers(renderer, run.allocator, run.command_pool, false, framesInFlight);
    if (!command_buffers) return std::unexpected(command_buffers.error());
    run.command_buffers = *command_buffers;
    run.reached = Reached::CommandBuffers;

    // Playback, and with it the music time, starts only once everything else exists.
    if (auto started = startSoundtrack(run.soundtrack); !started) return started;
    run.reached = Reached::Playing;
    return {};
}

// Everything the frame loop draws with, as start-up has made it.
FrameResources frameResources(const Run& run) {
    return {
        .renderer = run.renderer,
        .allocator = run.allocator,
        .window = run.window,
        .soundtrack = run.soundtrack,
        .graphics_queue = run.graphics_queue,
        .pipeline_layout = run.pipeline_layout,
        .pipeline = run.pipeline,
        .descriptor_sets = run.descriptor_sets,
        .vertex_buffer = run.vertex_buffer,
        .uniform_buffers = run.uniform_buffers,
        .command_buffers = run.command_buffers,
    };
}

// The rest of start-up, then the frames. The loop comes back only for the
// window's close flag or an error; the track's end and its fatal failures end
// the process inside it.
Result<void> startAndPlay(Run& run) {
    if (auto started = startRenderer(run); !started) return started;
    if (auto started = startFrames(run); !started) return started;
    if (auto ended = runFrameLoop(frameResources(run), framePlatform()); !ended) return std::unexpected(ended.error());
    return {};
}

} // namespace

Result<void> main() {
    Run run;
    openWindow(run);
    // From here every way out runs the release chain from the last step reached.
    if (auto ran = startAndPlay(run); !ran) return abandon(run, ran.error());
    releaseChain(run);
    return {};
}

// The process entry: the run's outcome as console text and an exit code.
int runEntry() {
    reserveStandardStreams();
    // A diagnostic written to a pipe whose reader has gone must fail like any
    // other write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    const Result<void> outcome = main();
    if (outcome) return EXIT_SUCCESS;

    messages::logErrMainFailed(outcome.error());
    if (const ErrorOrigin origin = lastErrorOrigin(); origin.known) {
        debugPrint("    raised in {s} at {s}:{}\n", std::string_view(origin.where.function_name()),
                   std::string_view(origin.where.file_name()), static_cast<unsigned>(origin.where.line()));
    }
    return EXIT_FAILURE;
}

} // namespace ostrel

int main() { return ostrel::runEntry(); }
