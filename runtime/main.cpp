// The main routine: brings every resource of the run into existence in a fixed
// order, runs the frame loop, and releases what exists in reverse order,
// whichever way the run ends.

#include "renderer/pipeline.hpp"
#include "renderer/presentation.hpp"
#include "renderer/renderer.hpp"
#include "runtime/audio_memory_hooks.hpp"
#include "core/console.hpp"
#include "runtime/frame_loop.hpp"
#include "core/general_purpose_allocator.hpp"
#include "runtime/glfw_callbacks.hpp"
#include "runtime/gpu_resources.hpp"
#include "core/messages.hpp"
#include "runtime/soundtrack.hpp"
#include "runtime/standard_streams.hpp"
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

audio::Engine* audioEngine = nullptr;
audio::Sound* soundtrack = nullptr;

// The GPU objects the frame loop draws with. The frame slots themselves
// (framesInFlight, currentFrame and the per-slot semaphores and fences) are
// the renderer's.
Queue graphicsQueue{};
VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
DescriptorSetLayouts descriptorSetLayouts{};
VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
VkPipeline pipeline = VK_NULL_HANDLE;
VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
DescriptorSets descriptorSets{};
CommandPool commandPool{};
Buffer* vertexBuffer = nullptr;
UniformBuffers uniformBuffers{};
CommandBufferList commandBuffers;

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

struct Run {
    GLFWwindow* window = nullptr;
    GeneralPurposeAllocator gpa;
    Allocator allocator;
    Renderer* renderer = nullptr;
};

// Releases everything from `reached` down to GLFW, newest first.
void releaseChain(Run& run, Reached reached) {
    switch (reached) {
    case Reached::Playing: [[fallthrough]];
    case Reached::CommandBuffers:
        // Every later release then finds the GPU done with what it destroys. A
        // failed wait is reported and the release goes on.
        if (waitQueueIdle(*run.renderer, graphicsQueue)) messages::printCantWaitOnQueueIdle();
        freeCommandBuffers(*run.renderer, run.allocator, commandPool, static_cast<std::uint32_t>(commandBuffers.size()),
                           commandBuffers);
        commandBuffers = {};
        [[fallthrough]];
    case Reached::UniformBuffers:
        destroyUniformBuffers(*run.renderer, run.allocator, framesInFlight, uniformBuffers);
        [[fallthrough]];
    case Reached::VertexBuffer:
        destroyBuffer(*run.renderer, run.allocator, vertexBuffer);
        vertexBuffer = nullptr;
        [[fallthrough]];
    case Reached::CommandPool: destroyCommandPool(*run.renderer, commandPool); [[fallthrough]];
    // The descriptor sets go with their pool.
    case Reached::DescriptorPool: destroyDescriptorPool(*run.renderer, descriptorPool); [[fallthrough]];
    case Reached::Pipeline:
        run.renderer->context.device_dispatch.vkDestroyPipeline(run.renderer->context.device, pipeline, nullptr);
        pipeline = VK_NULL_HANDLE;
        [[fallthrough]];
    case Reached::PipelineLayout: destroyPipelineLayout(*run.renderer, pipelineLayout); [[fallthrough]];
    case Reached::DescriptorSetLayout: destroyDescriptorSetLayout(*run.renderer, descriptorSetLayout); [[fallthrough]];
    case Reached::SyncObjects: destroySyncObjects(*run.renderer); [[fallthrough]];
    case Reached::Renderer: deinitRenderer(*run.renderer); [[fallthrough]];
    case Reached::RendererRecord:
        run.allocator.destroy(run.renderer);
        run.renderer = nullptr;
        [[fallthrough]];
    case Reached::Soundtrack:
        destroySoundtrack(soundtrack);
        soundtrack = nullptr;
        [[fallthrough]];
    case Reached::AudioEngine:
        destroyAudioEngine(audioEngine);
        audioEngine = nullptr;
        [[fallthrough]];
    case Reached::AudioHooks: audioMemoryHooks.release(); [[fallthrough]];
    case Reached::Allocator:
        if (run.gpa.deinit()) fatalStop("TEST FAIL");
        [[fallthrough]];
    case Reached::Window:
        glfwSetInputMode(run.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        glfwDestroyWindow(run.window);
        glfwTerminate();
        restoreXErrorHandler();
    }
}

// Runs the chain from `reached` and hands the error on.
std::unexpected<Error> abandon(Run& run, Reached reached, Error error) {
    releaseChain(run, reached);
    return std::unexpected(error);
}

// Everything the frame loop draws with, as start-up has made it.
FrameResources frameResources(const Run& run) {
    return {
        .renderer = run.renderer,
        .allocator = run.allocator,
        .window = run.window,
        .soundtrack = soundtrack,
        .graphics_queue = graphicsQueue,
        .pipeline_layout = pipelineLayout,
        .pipeline = pipeline,
        .descriptor_sets = descriptorSets,
        .vertex_buffer = vertexBuffer,
        .uniform_buffers = uniformBuffers,
        .command_buffers = commandBuffers,
    };
}

} // namespace

Result<void> main() {
    Run run;

    glfwSetErrorCallback(glfwErrorCallback);
    setInitHints();
    if (glfwInit() != GLFW_TRUE) {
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
    ignoreXProtocolErrors();
    glfwSetKeyCallback(run.window, keyCallback);
    glfwSetInputMode(run.window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    glfwSetFramebufferSizeCallback(run.window, framebufferSizeCallback);

    run.allocator = run.gpa.allocator();
    audioMemoryHooks.setUp(run.allocator);

    auto engine = createAudioEngine();
    if (!engine) return abandon(run, Reached::AudioHooks, engine.error());
    audioEngine = *engine;

    auto sound = createSoundtrack(audioEngine, soundtrack_path);
    if (!sound) return abandon(run, Reached::AudioEngine, sound.error());
    soundtrack = *sound;

    auto record = run.allocator.create<Renderer>();
    if (!record) return abandon(run, Reached::Soundtrack, record.error());
    run.renderer = *record;

    // A failed set-up leaves nothing behind, so only the record is returned.
    if (auto ready = initRenderer(*run.renderer, run.allocator, window_title, run.window); !ready) {
        return abandon(run, Reached::RendererRecord, ready.error());
    }

    Renderer& renderer = *run.renderer;

    // A swapchain left behind by a failure here is the renderer's to tear down.
    if (auto made = createSwapchain(renderer, run.allocator); !made) {
        return abandon(run, Reached::Renderer, made.error());
    }
    if (auto made = createImageViews(renderer); !made) return abandon(run, Reached::Renderer, made.error());
    // Frames are presented on the graphics queue; a device that cannot do
    // that on this window is refused before the first frame.
    if (auto presents = checkGraphicsPresentation(renderer); !presents) {
        return abandon(run, Reached::Renderer, presents.error());
    }

    // One frame slot per swapchain image, as far as there are slots; the
    // number stays for the whole run, whatever later swapchains hold.
    framesInFlight = countFramesInFlight(renderer);

    // On failure this has destroyed what it made itself.
    if (auto made = createSyncObjects(renderer); !made) return abandon(run, Reached::Renderer, made.error());

    // Submission, presentation and the queue wait of the release all use this one queue.
    graphicsQueue = getQueue(renderer, QueueKind::graphics);

    auto set_layout = createDescriptorSetLayout(renderer);
    if (!set_layout) return abandon(run, Reached::SyncObjects, set_layout.error());
    descriptorSetLayout = *set_layout;
    descriptorSetLayouts.fill(descriptorSetLayout);

    auto pipeline_layout = createPipelineLayout(renderer, descriptorSetLayouts, framesInFlight);
    if (!pipeline_layout) return abandon(run, Reached::DescriptorSetLayout, pipeline_layout.error());
    pipelineLayout = *pipeline_layout;

    auto graphics_pipeline = createGraphicsPipeline(renderer, pipelineLayout);
    if (!graphics_pipeline) return abandon(run, Reached::PipelineLayout, graphics_pipeline.error());
    pipeline = *graphics_pipeline;

    auto pool = createDescriptorPool(renderer, framesInFlight);
    if (!pool) return abandon(run, Reached::Pipeline, pool.error());
    descriptorPool = *pool;
    if (auto allocated =
            allocateDescriptorSets(renderer, descriptorPool, descriptorSetLayouts, framesInFlight, descriptorSets);
        !allocated) {
        return abandon(run, Reached::DescriptorPool, allocated.error());
    }

    auto command_pool = createCommandPool(renderer, graphicsQueue);
    if (!command_pool) return abandon(run, Reached::DescriptorPool, command_pool.error());
    commandPool = *command_pool;

    auto vertex_buffer = createVertexBuffer(renderer, run.allocator);
    if (!vertex_buffer) return abandon(run, Reached::CommandPool, vertex_buffer.error());
    vertexBuffer = *vertex_buffer;

    // A failing slot has destroyed the uniform buffers of the slots before it.
    if (auto made = createUniformBuffers(renderer, run.allocator, framesInFlight, descriptorSets, uniformBuffers);
        !made) {
        return abandon(run, Reached::VertexBuffer, made.error());
    }

    auto command_buffers = allocateCommandBuffers(renderer, run.allocator, commandPool, false, framesInFlight);
    if (!command_buffers) return abandon(run, Reached::UniformBuffers, command_buffers.error());
    commandBuffers = *command_buffers;

    // Playback, and with it the music time, starts only once everything else exists.
    if (auto started = startSoundtrack(soundtrack); !started) {
        return abandon(run, Reached::CommandBuffers, started.error());
    }

    // The loop comes back only for the window's close flag or an error; the
    // track's end and its fatal failures end the process inside it.
    if (auto ended = runFrameLoop(frameResources(run), framePlatform()); !ended) {
        return abandon(run, Reached::Playing, ended.error());
    }
    releaseChain(run, Reached::Playing);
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
