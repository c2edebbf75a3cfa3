// The renderer's set-up and tear-down on the real driver (lavapipe) and a real,
// hidden window. Needs a display; the unit suite runs under xvfb-run.

#include "core/general_purpose_allocator.hpp"
#include "renderer/pipeline.hpp"
#include "renderer/renderer.hpp"
#include "renderer/scope_exit.hpp"
#include "runtime/gpu_resources.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace ostrel {
namespace {

// The validation layer reports on fd 1.
using testing::StdoutCapture;

// Without a DISPLAY variable there is no X server to open a window on, so the test is skipped
// rather than failed.
TEST(RendererOnLavapipe, SetsUpOnAHiddenWindowAndTearsDownCleanly) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open a window on";

    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    // The window stays hidden so nothing appears on screen. GLFW_NO_API is required because
    // Vulkan, not an OpenGL context, will draw into this window.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(64, 64, "Ostrel", nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    // The record comes from a leak-checking allocator. The check at the end then catches anything
    // the renderer kept from it.
    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    auto record = allocator.create<Renderer>();
    ASSERT_TRUE(record.has_value());

    // Both streams are captured before set-up so the device line and any validation report are
    // caught. They are restored before any assertion, so gtest's own failure output reaches the
    // terminal.
    StdoutCapture out;
    testing::StderrCapture err;
    const Result<void> done = initRenderer(**record, allocator, "Ostrel", window);
    // Tear-down runs only after a successful set-up. A failed initRenderer is left to clean up
    // after itself.
    if (done) deinitRenderer(**record);
    err.restore();
    out.restore();

    // Everything is released before the first ASSERT. A failing ASSERT returns from the test and
    // would otherwise leave the record, window and GLFW behind.
    allocator.destroy(*record);
    glfwDestroyWindow(window);
    glfwTerminate();

    const std::string printed = err.text();
    ::testing::Test::RecordProperty("printed", printed);
    ASSERT_TRUE(done.has_value()) << errorName(done.error()) << "\n" << printed;
    // Only the prefix and the closing parenthesis are checked, because the text inside the
    // parentheses varies with the driver build.
    EXPECT_TRUE(printed.starts_with("Using device: llvmpipe (")) << printed;
    EXPECT_TRUE(printed.ends_with(")\n")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    // The device name comes from a fixed-size field. A NUL here would mean bytes past the name's
    // terminator were printed.
    EXPECT_EQ(printed.find('\0'), std::string::npos);
    EXPECT_EQ(out.text(), "") << "the validation layer reported";
    // Checked last, after the record went back, so any storage still held by the renderer fails
    // this.
    EXPECT_FALSE(gpa.deinit());
}

// Builds the message that makeAndReleaseFrameResources returns. For example, failure("views", e)
// gives "views: " followed by errorName(e).
std::string failure(const char* what, Error error) { return std::string(what) + ": " + std::string(errorName(error)); }

// Everything the frame loop draws with, made in start-up order on the real
// driver, then one swapchain recreation. The guards run in reverse order of
// declaration, which is the shut-down order. Returns what failed, if anything.
std::string makeAndReleaseFrameResources(Renderer& renderer, Allocator allocator, GLFWwindow* window,
                                         std::uint32_t& images) {
    // A hidden window gets no events to wait for; polling keeps the recreation moving.
    const GlfwWindowEvents polling{&glfwGetFramebufferSize, &glfwPollEvents};

    // Nothing exists yet if init fails, so it returns without a guard. The deinit guard is
    // declared first, so it runs last.
    if (auto made = initRenderer(renderer, allocator, "Ostrel", window); !made) return failure("init", made.error());
    const ScopeExit deinit([&] { deinitRenderer(renderer); });
    // The swapchain and its views get no guard of their own, because deinitRenderer destroys the
    // views and the swapchain.
    if (auto made = createSwapchain(renderer, allocator, polling); !made) return failure("swapchain", made.error());
    if (auto made = createImageViews(renderer); !made) return failure("views", made.error());
    images = static_cast<std::uint32_t>(renderer.swapchain_images.size());
    // framesInFlight is set here, before anything sized by it is made. Every later creation and
    // release takes it.
    framesInFlight = countFramesInFlight(renderer);
    if (auto made = createSyncObjects(renderer, allocator); !made) return failure("sync objects", made.error());
    const ScopeExit destroy_sync([&] { destroySyncObjects(renderer); });
    // This one graphics queue serves both the command pool and the idle wait before the command
    // buffers are freed.
    const Queue queue = getQueue(renderer, QueueKind::graphics);

    auto set_layout = createDescriptorSetLayout(renderer);
    if (!set_layout) return failure("set layout", set_layout.error());
    const ScopeExit destroy_set_layout([&] { destroyDescriptorSetLayout(renderer, *set_layout); });
    // A single set layout fills every slot of the layout array.
    DescriptorSetLayouts layouts;
    layouts.fill(*set_layout);
    auto pipeline_layout = createPipelineLayout(renderer, layouts, framesInFlight);
    if (!pipeline_layout) return failure("pipeline layout", pipeline_layout.error());
    const ScopeExit destroy_pipeline_layout([&] { destroyPipelineLayout(renderer, *pipeline_layout); });
    auto pool = createDescriptorPool(renderer, framesInFlight);
    if (!pool) return failure("descriptor pool", pool.error());
    const ScopeExit destroy_pool([&] { destroyDescriptorPool(renderer, *pool); });
    // The sets get no guard: Vulkan frees descriptor sets together with the pool they came from.
    DescriptorSets sets{};
    if (auto made = allocateDescriptorSets(renderer, *pool, layouts, framesInFlight, sets); !made) {
        return failure("descriptor sets", made.error());
    }
    auto command_pool = createCommandPool(renderer, queue);
    if (!command_pool) return failure("command pool", command_pool.error());
    const ScopeExit destroy_command_pool([&] { destroyCommandPool(renderer, *command_pool); });
    auto vertex_buffer = createVertexBuffer(renderer, allocator);
    if (!vertex_buffer) return failure("vertex buffer", vertex_buffer.error());
    const ScopeExit destroy_vertex_buffer([&] { destroyBuffer(renderer, allocator, *vertex_buffer); });
    UniformBuffers uniform_buffers{};
    // createUniformBuffers takes the sets, so it must come after they are allocated.
    if (auto made = createUniformBuffers(renderer, allocator, framesInFlight, sets, uniform_buffers); !made) {
        return failure("uniform buffers", made.error());
    }
    const ScopeExit destroy_uniform_buffers(
        [&] { destroyUniformBuffers(renderer, allocator, framesInFlight, uniform_buffers); });
    auto command_buffers = allocateCommandBuffers(renderer, allocator, *command_pool, false, framesInFlight);
    if (!command_buffers) return failure("command buffers", command_buffers.error());
    // Declared last, so this guard runs first. The queue is idled before its command buffers are
    // freed. A guard cannot return an error, so a failed wait becomes a test failure and freeing
    // goes on.
    const ScopeExit free_command_buffers([&] {
        if (waitQueueIdle(renderer, queue)) ADD_FAILURE() << "the queue wait failed";
        freeCommandBuffers(renderer, allocator, *command_pool, framesInFlight, *command_buffers);
    });

    // Recreation runs with every other frame resource alive, as it would in the frame loop. The
    // new swapchain and views are left for the deinit guard.
    if (auto made = recreateSwapchain(renderer, allocator, polling); !made) return failure("recreation", made.error());
    return {};
}

TEST(RendererOnLavapipe, MakesAndReleasesTheFrameResources) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display to open a window on";

    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    // Unlike the set-up test, this window gets a real size because a swapchain is built on it.
    GLFWwindow* window = glfwCreateWindow(320, 200, "Ostrel", nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    GeneralPurposeAllocator gpa;
    const Allocator allocator = gpa.allocator();
    auto record = allocator.create<Renderer>();
    ASSERT_TRUE(record.has_value());

    StdoutCapture out;
    testing::StderrCapture err;
    // images stays 0 if a step fails before the swapchain is made, so the image-count check fails
    // as well.
    std::uint32_t images = 0;
    const std::string failed = makeAndReleaseFrameResources(**record, allocator, window, images);
    err.restore();
    out.restore();

    allocator.destroy(*record);
    glfwDestroyWindow(window);
    glfwTerminate();

    const std::string printed = err.text();
    ::testing::Test::RecordProperty("swapchain_images", static_cast<int>(images));
    EXPECT_EQ(failed, "") << printed;
    // The swapchain must hold at least two images.
    EXPECT_GE(images, 2u);
    // One line means only the device line was printed, and nothing was printed by the recreation.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(out.text(), "") << "the validation layer reported";
    EXPECT_FALSE(gpa.deinit());
}

} // namespace
} // namespace ostrel
