// The frame loop against the fake driver, with the window, the soundtrack,
// the music clock and the process exit played by the test.

#include "renderer/presentation.hpp"
#include "runtime/frame_loop.hpp"
#include "runtime/glfw_callbacks.hpp"
#include "runtime/music_clock.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// What the window, the sound and the process do; each call goes to the event
// log, so its place among the Vulkan calls shows.
struct World {
    // Read by windowShouldClose, which the loop checks before any Vulkan call.
    bool close = false;
    // Set by the poll that runs this many polls from now (0: never).
    int close_after_polls = 0;
    // Read by soundIsPlaying; false means the track has ended.
    bool playing = true;
    // When set, updateClock fails with it instead of advancing the clock.
    std::optional<Error> clock_error;
    // Copied into musicClock.musicTime by each successful updateClock, and from there into the
    // uniform's time.
    double music_time = 0.0;
    // A framebuffer-size change during the next recreation's wait for events.
    bool resize_while_waiting = false;
    // Set by exitProcess, which records the status and returns instead of ending the test process.
    std::optional<int> exit_status;
};

// Global because the platform table takes plain function pointers, which cannot capture. SetUp
// resets it for each test.
World world;

// Answers in the int form of GLFW's close query.
int windowShouldClose(GLFWwindow*) { return world.close ? 1 : 0; }

// Counts down on each poll. With close_after_polls at 2, the first poll leaves 1 and the second
// reaches 0 and sets close, so the loop stops at its next close check.
void pollEvents() {
    fake::driver().events.emplace_back("glfwPollEvents");
    if (world.close_after_polls > 0 && --world.close_after_polls == 0) world.close = true;
}

bool soundIsPlaying(const audio::Sound*) { return world.playing; }

// Logs its call so its place among the Vulkan calls shows; on success only musicTime changes.
Result<void> updateClock(const audio::Sound*) {
    fake::driver().events.emplace_back("updateMusicClock");
    if (world.clock_error) return fail(*world.clock_error);
    musicClock.musicTime = world.music_time;
    return {};
}

// Logs "exit <status>" and returns. drawFrame then goes on to report FrameEnd::exited, which
// frame() turns back into "exit <status>".
void exitProcess(int status) {
    fake::driver().events.push_back("exit " + std::to_string(status));
    world.exit_status = status;
}

// Forwards to the fake's wait, then raises framebufferResized once, as if the window had been
// resized during that wait.
void waitEvents() {
    fake::windowEvents().wait_events();
    if (world.resize_while_waiting) {
        world.resize_while_waiting = false;
        framebufferResized = true;
    }
}

FramePlatform testPlatform() {
    return {
        .window_should_close = &windowShouldClose,
        .poll_events = &pollEvents,
        .sound_is_playing = &soundIsPlaying,
        .update_music_clock = &updateClock,
        .exit_process = &exitProcess,
        .window_events = {.get_framebuffer_size = fake::windowEvents().get_framebuffer_size,
                          .wait_events = &waitEvents},
    };
}

// Fixture on the fake frame objects, where frames() and images() set the number of slots and
// swapchain images and subclasses override them. Its helpers run one iteration and read its
// effects back from the event log and the mapped uniform memory.
class FrameLoop : public fake::FakeFrameTest {
protected:
    // The loop reads and writes these globals across calls, so each is reset to its default before
    // the base fixture builds the frame objects.
    void SetUp() override {
        world = World{};
        musicClock = MusicClock{};
        uniformStaging = UniformBufferObject{};
        framebufferResized = false;
        FakeFrameTest::SetUp();
    }

    // The window and soundtrack are distinct non-null addresses; the platform functions in this
    // file ignore them.
    FrameResources resources() {
        return {
            .renderer = &renderer(),
            .allocator = allocator(),
            .window = reinterpret_cast<GLFWwindow*>(std::uintptr_t{0x9000}),
            .soundtrack = reinterpret_cast<const audio::Sound*>(std::uintptr_t{0x5000}),
            .graphics_queue = graphics_queue,
            .pipeline_layout = pipeline_layout,
            .pipeline = pipeline,
            .descriptor_sets = descriptor_sets,
            .vertex_buffer = vertex_buffer,
            .uniform_buffers = uniform_buffers,
            .command_buffers = command_buffers,
        };
    }

    // One iteration, summed up: "next", "close", "exit <status>" or "error <Name>".
    std::string frame() {
        // Everything the iteration prints on stderr is captured and added to printed, so messages
        // from several frames accumulate.
        testing::StderrCapture capture;
        const auto ended = drawFrame(resources(), testPlatform());
        capture.restore();
        printed += capture.text();
        // An error result is reported by its name, for example "error DeviceLost".
        if (!ended) return "error " + std::string(errorName(ended.error()));
        switch (*ended) {
        case FrameEnd::next: return "next";
        case FrameEnd::close: return "close";
        // An exit without a recorded status is kept apart as "exited".
        case FrameEnd::exited: return world.exit_status ? "exit " + std::to_string(*world.exit_status) : "exited";
        }
        // Reached only if drawFrame returns a value outside FrameEnd's three.
        return "?";
    }

    // The loop's own calls: without the recorded commands and the
    // recreation's inner workings.
    Strings loopEvents() {
        Strings kept;
        for (const std::string& event : vk().events) {
            // Drops command recording, frees, the recreation's image views and device queries, and
            // framebuffer-size queries, leaving the loop's own calls in order.
            if (event.starts_with("vkCmd") || event.starts_with("vkBeginCommandBuffer") ||
                event.starts_with("vkEndCommandBuffer") || event.starts_with("free ") ||
                event.starts_with("vkCreateImageView") || event.starts_with("vkDestroyImageView") ||
                event.starts_with("vkGetPhysicalDevice") || event.starts_with("vkGetDeviceQueue") ||
                event.starts_with("glfwGetFramebufferSize")) {
                continue;
            }
            kept.push_back(event);
        }
        return kept;
    }

    // Number of logged events that begin with prefix.
    std::size_t count(std::string_view prefix) { return fake::eventsStartingWith(prefix).size(); }

    // The latest frame's submission signals the semaphore of the image it
    // draws, and its presentation of that image waits for the same one.
    void expectHandOffThroughTheImagesSemaphore() {
        // Takes the latest submission and the latest presentation from the log.
        const std::string submitted = fake::eventsStartingWith("vkQueueSubmit").back();
        const std::string presented = fake::eventsStartingWith("vkQueuePresentKHR").back();
        // Reads the index after " image ", which is 7 characters long. For "... image 1 results
        // null" the substring is "1 results null", and stoul stops at the space, giving 1.
        const std::string image = presented.substr(presented.find(" image ") + 7);
        const std::uint32_t index = static_cast<std::uint32_t>(std::stoul(image));
        const std::string own = fake::nameOf(renderFinishedSemaphores[index]);
        // The semaphore must be the one owned by that image in renderFinishedSemaphores, not one
        // tied to the slot.
        EXPECT_TRUE(submitted.ends_with(" signal " + own)) << submitted << " draws image " << index;
        EXPECT_TRUE(presented.starts_with("vkQueuePresentKHR queue#0 wait " + own + " ")) << presented;
    }
    // Each recreation creates exactly one swapchain, so counting creations counts recreations.
    std::size_t recreations() { return count("vkCreateSwapchainKHR"); }

    // Copies out the bytes the loop wrote into that slot's mapped uniform buffer.
    UniformBufferObject uniformOfSlot(std::uint32_t slot) {
        UniformBufferObject written{};
        std::memcpy(&written, uniform_buffers[slot]->mapped, sizeof(written));
        return written;
    }

    // Stderr text of every frame() in this test, in order.
    std::string printed;
};

// The order to keep is: the fence wait, acquisition (image 0), the clock, and only then the fence
// reset, so a failed acquisition leaves the fence signalled. Then come recording, a submission
// that waits on the slot's semaphore#1 and signals image 0's semaphore#4, a presentation waiting
// on that same semaphore, and a poll.
TEST_F(FrameLoop, AFrameWaitsAcquiresWritesRecordsSubmitsPresentsAndPolls) {
    world.music_time = 12.25;
    EXPECT_EQ(frame(), "next");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(loopEvents(), (Strings{
                                "vkWaitForFences fence#1 all timeout max",
                                "vkAcquireNextImageKHR swapchain#1 timeout max semaphore#1 fence null -> 0",
                                "updateMusicClock",
                                "vkResetFences fence#1",
                                "vkResetCommandBuffer commandbuffer#1 flags 0",
                                "vkQueueSubmit queue#0 fence fence#1: wait semaphore#1 at 0x400 commands "
                                "commandbuffer#1 signal semaphore#4",
                                "vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#1 image 0 results null",
                                "glfwPollEvents",
                            }));
    EXPECT_EQ(count("vkCmdDraw commandbuffer#1"), 1u);
    // The slot advances by one after a completed frame.
    EXPECT_EQ(currentFrame, 1u);

    const UniformBufferObject written = uniformOfSlot(0);
    EXPECT_EQ(written.width, 1920u);
    EXPECT_EQ(written.height, 1080u);
    EXPECT_EQ(written.time, 12.25f);
    EXPECT_EQ(written.zero, 0u);
    // The slot's buffer holds the global uniformStaging byte for byte.
    EXPECT_EQ(std::memcmp(&written, &uniformStaging, sizeof(written)), 0);
}

TEST_F(FrameLoop, SlotsGoRoundWhileTheImagesComeAsTheyAreAcquired) {
    // Slot 0 comes back in the fourth frame before its first image (0) is
    // acquired again: the semaphore its presentation waited for may still be
    // held, so the frame must hand its image over through image 1's own.
    fake::frameDriver().image_indices = {0, 1, 2, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(frame(), "next");
        expectHandOffThroughTheImagesSemaphore();
    }
    // The waited semaphore follows the image: image 1 always gives semaphore#5, whichever slot
    // drew it.
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR"),
              (Strings{
                  "vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#1 image 0 results null",
                  "vkQueuePresentKHR queue#0 wait semaphore#5 swapchain#1 image 1 results null",
                  "vkQueuePresentKHR queue#0 wait semaphore#6 swapchain#1 image 2 results null",
                  "vkQueuePresentKHR queue#0 wait semaphore#5 swapchain#1 image 1 results null",
                  "vkQueuePresentKHR queue#0 wait semaphore#5 swapchain#1 image 1 results null",
                  "vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#1 image 0 results null",
              }));
    // The command buffer and descriptor set follow the slot, going 1, 2, 3 and round again.
    EXPECT_EQ(fake::eventsStartingWith("vkCmdBindDescriptorSets"),
              (Strings{
                  "vkCmdBindDescriptorSets commandbuffer#1 point 0 layout 0x88 first 0 count 1: set#1 dynamic 0",
                  "vkCmdBindDescriptorSets commandbuffer#2 point 0 layout 0x88 first 0 count 1: set#2 dynamic 0",
                  "vkCmdBindDescriptorSets commandbuffer#3 point 0 layout 0x88 first 0 count 1: set#3 dynamic 0",
                  "vkCmdBindDescriptorSets commandbuffer#1 point 0 layout 0x88 first 0 count 1: set#1 dynamic 0",
                  "vkCmdBindDescriptorSets commandbuffer#2 point 0 layout 0x88 first 0 count 1: set#2 dynamic 0",
                  "vkCmdBindDescriptorSets commandbuffer#3 point 0 layout 0x88 first 0 count 1: set#3 dynamic 0",
              }));
    // Six frames over three slots bring the slot back to 0.
    EXPECT_EQ(currentFrame, 0u);
}

// A recreation with another image count brings one new semaphore per new
// image, and the frames after it hand their images over through those; the
// slots and their objects stay.
TEST_F(FrameLoop, ANewImageCountBringsEachNewImageItsOwnSemaphore) {
    // Because of the resize flag, the first frame draws image 0 on swapchain#1 and recreates after
    // presenting. The new swapchain has 5 images, and images 4 and 3 are then drawn on it.
    fake::frameDriver().image_indices = {0, 4, 3, 1, 0};
    vk().swapchain_image_count = 5;
    framebufferResized = true;
    ASSERT_EQ(frame(), "next");
    ASSERT_EQ(renderFinishedSemaphores.size(), 5u);
    // The recreation replaces semaphores #4 to #6 with #7 to #11, one per new image, so image 4's
    // is #11.
    EXPECT_EQ(fake::nameOf(renderFinishedSemaphores[4]), "semaphore#11");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(frame(), "next");
        expectHandOffThroughTheImagesSemaphore();
    }
    // The second presentation is the first on swapchain#2, for image 4.
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR").at(1),
              "vkQueuePresentKHR queue#0 wait semaphore#11 swapchain#2 image 4 results null");

    // The fourth frame draws image 1 and then recreates with 2 images, making #12 and #13. The
    // fifth frame draws image 0 through #12 on swapchain#3.
    vk().swapchain_image_count = 2;
    framebufferResized = true;
    ASSERT_EQ(frame(), "next");
    ASSERT_EQ(frame(), "next");
    expectHandOffThroughTheImagesSemaphore();
    EXPECT_EQ(renderFinishedSemaphores.size(), 2u);
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR").back(),
              "vkQueuePresentKHR queue#0 wait semaphore#12 swapchain#3 image 0 results null");

    // The two recreations make 5 and then 2 semaphores. The first three image semaphores are
    // destroyed, then the five.
    EXPECT_EQ(count("vkCreateSemaphore"), 7u);
    EXPECT_EQ(
        fake::eventsStartingWith("vkDestroySemaphore"),
        (Strings{"vkDestroySemaphore semaphore#4", "vkDestroySemaphore semaphore#5", "vkDestroySemaphore semaphore#6",
                 "vkDestroySemaphore semaphore#7", "vkDestroySemaphore semaphore#8", "vkDestroySemaphore semaphore#9",
                 "vkDestroySemaphore semaphore#10", "vkDestroySemaphore semaphore#11"}))
        << "only the images' semaphores are remade";
    // The slots' fences are neither made nor destroyed by either recreation.
    EXPECT_EQ(count("vkCreateFence") + count("vkDestroyFence"), 0u);
}

// Eight slots serve ten images and then twelve: every image still has a
// semaphore of its own, beyond the eight slots.
class MoreImagesThanSlots : public FrameLoop {
protected:
    // Eight slots, so currentFrame runs from 0 to 7.
    std::uint32_t frames() const override { return 8; }
    // Ten images at the start, so there are ten image semaphores before any frame.
    std::uint32_t images() const override { return 10; }
};

TEST_F(MoreImagesThanSlots, EveryImageHasItsOwnSemaphore) {
    // The fourth frame, on the old swapchain, is followed by the recreation.
    fake::frameDriver().image_indices = {9, 8, 0, 7, 11, 10, 9};
    ASSERT_EQ(renderFinishedSemaphores.size(), 10u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame(), "next");
        expectHandOffThroughTheImagesSemaphore();
    }
    vk().swapchain_image_count = 12;
    framebufferResized = true;
    ASSERT_EQ(frame(), "next");
    ASSERT_EQ(renderFinishedSemaphores.size(), 12u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame(), "next");
        expectHandOffThroughTheImagesSemaphore();
    }
    // Presentation 4, counted from 0, is frame 5's: image 11, beyond the eight slots.
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR").at(4), "vkQueuePresentKHR queue#0 wait " +
                                                                       fake::nameOf(renderFinishedSemaphores[11]) +
                                                                       " swapchain#2 image 11 results null");
    // Seven frames over eight slots leave the slot at 7.
    EXPECT_EQ(currentFrame, 7u);
}

class OneSlot : public FrameLoop {
protected:
    // With a single slot, currentFrame wraps from 0 to 0, and every frame waits on fence#1, left
    // by the frame before.
    std::uint32_t frames() const override { return 1; }
};

TEST_F(OneSlot, EveryFrameWaitsForThePreviousOne) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame(), "next");
        EXPECT_EQ(currentFrame, 0u);
    }
    EXPECT_EQ(fake::eventsStartingWith("vkWaitForFences"), Strings(3, "vkWaitForFences fence#1 all timeout max"));
}

// The resize is handled after this frame's presentation, so its uniform still carries 1920. The
// next frame, in slot 1, sees 1280x720 from the new capabilities, in both the uniform and
// commandbuffer#2's viewport.
TEST_F(FrameLoop, TheUniformValuesFollowANewExtent) {
    vk().capabilities.currentExtent = {1280, 720};
    framebufferResized = true;
    ASSERT_EQ(frame(), "next");
    EXPECT_EQ(uniformOfSlot(0).width, 1920u) << "this frame was recorded before the recreation";
    ASSERT_EQ(frame(), "next");
    EXPECT_EQ(uniformOfSlot(1).width, 1280u);
    EXPECT_EQ(uniformOfSlot(1).height, 720u);
    EXPECT_EQ(fake::eventsStartingWith("vkCmdSetViewport").back(),
              "vkCmdSetViewport commandbuffer#2 first 0 count 1: 0,0 1280x720 depth 0..1");
}

// One row of the loop's message and exit tables.
struct Row {
    const char* name;
    // Sets up the condition before the single frame() call.
    std::function<void()> arrange;
    // The expected frame() summary.
    std::string outcome;
    // The expected stderr text of that frame.
    std::string printed;
    // Expected count of swapchain creations.
    std::size_t recreations;
    // Whether exactly one presentation happened.
    bool presented;
    // Polled, and the slot advanced: the iteration ran to its end.
    bool completed;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void inject(const char* command, VkResult result) { fake::driver().results[command] = result; }

// A fence-wait timeout and a suboptimal acquire or present go on as normal frames. VK_NOT_READY
// and VK_TIMEOUT from acquisition print a message and exit 1. A failed submission only prints its
// error name, and the frame goes on. Presentation errors other than out of date, surface lost,
// suboptimal and full-screen loss print "error.<Name>" and exit 1; out-of-date and surface-lost
// presentations recreate once. One result can map differently per call:
// VK_ERROR_OUT_OF_HOST_MEMORY from vkResetFences gives Unknown.
const Row rows[] = {
    {"CloseFlag", [] { world.close = true; }, "close", "", 0, false, false},
    {"TrackEnded", [] { world.playing = false; }, "exit 0", "", 0, false, false},

    {"FenceWaitTimeout", [] { inject("vkWaitForFences", VK_TIMEOUT); }, "next", "", 0, true, true},
    {"FenceWaitOutOfHostMemory", [] { inject("vkWaitForFences", VK_ERROR_OUT_OF_HOST_MEMORY); },
     "error OutOfHostMemory", "", 0, false, false},
    {"FenceWaitOutOfDeviceMemory", [] { inject("vkWaitForFences", VK_ERROR_OUT_OF_DEVICE_MEMORY); },
     "error OutOfDeviceMemory", "", 0, false, false},
    {"FenceWaitDeviceLost", [] { inject("vkWaitForFences", VK_ERROR_DEVICE_LOST); }, "error DeviceLost", "", 0, false,
     false},
    {"FenceWaitOther", [] { inject("vkWaitForFences", VK_ERROR_SURFACE_LOST_KHR); }, "error Unknown", "", 0, false,
     false},

    {"AcquireSuboptimal", [] { inject("vkAcquireNextImageKHR", VK_SUBOPTIMAL_KHR); }, "next", "", 0, true, true},
    {"AcquireNotReady", [] { inject("vkAcquireNextImageKHR", VK_NOT_READY); }, "exit 1",
     "Failed to acquire swap chain image!\n", 0, false, false},
    {"AcquireTimeout", [] { inject("vkAcquireNextImageKHR", VK_TIMEOUT); }, "exit 1",
     "Failed to acquire swap chain image!\n", 0, false, false},
    {"AcquireOutOfHostMemory", [] { inject("vkAcquireNextImageKHR", VK_ERROR_OUT_OF_HOST_MEMORY); },
     "error OutOfHostMemory", "", 0, false, false},
    {"AcquireOutOfDeviceMemory", [] { inject("vkAcquireNextImageKHR", VK_ERROR_OUT_OF_DEVICE_MEMORY); },
     "error OutOfDeviceMemory", "", 0, false, false},
    {"AcquireDeviceLost", [] { inject("vkAcquireNextImageKHR", VK_ERROR_DEVICE_LOST); }, "error DeviceLost", "", 0,
     false, false},
    {"AcquireSurfaceLost", [] { inject("vkAcquireNextImageKHR", VK_ERROR_SURFACE_LOST_KHR); }, "error SurfaceLostKHR",
     "", 0, false, false},
    {"AcquireFullScreenExclusiveModeLost",
     [] { inject("vkAcquireNextImageKHR", VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT); },
     "error FullScreenExclusiveModeLostEXT", "", 0, false, false},
    {"AcquireOther", [] { inject("vkAcquireNextImageKHR", VK_ERROR_INITIALIZATION_FAILED); }, "error Unknown", "", 0,
     false, false},
    {"AcquireOutOfDateWithAFailedRecreation",
     [] {
         // Out of date on acquisition starts a recreation whose device wait fails. The error ends
         // the frame before any swapchain is made, so there are 0 recreations.
         inject("vkAcquireNextImageKHR", VK_ERROR_OUT_OF_DATE_KHR);
         inject("vkDeviceWaitIdle", VK_ERROR_DEVICE_LOST);
     },
     "error DeviceLost", "", 0, false, false},

    {"MusicClockFails", [] { world.clock_error = Error::InvalidOperation; }, "error InvalidOperation", "", 0, false,
     false},
    {"FenceResetOutOfDeviceMemory", [] { inject("vkResetFences", VK_ERROR_OUT_OF_DEVICE_MEMORY); },
     "error OutOfDeviceMemory", "", 0, false, false},
    {"FenceResetOutOfHostMemory", [] { inject("vkResetFences", VK_ERROR_OUT_OF_HOST_MEMORY); }, "error Unknown", "", 0,
     false, false},
    {"CommandBufferResetOutOfDeviceMemory", [] { inject("vkResetCommandBuffer", VK_ERROR_OUT_OF_DEVICE_MEMORY); },
     "error OutOfDeviceMemory", "", 0, false, false},
    {"CommandBufferResetOther", [] { inject("vkResetCommandBuffer", VK_ERROR_OUT_OF_HOST_MEMORY); }, "error Unknown",
     "", 0, false, false},
    {"RecordingFails", [] { inject("vkEndCommandBuffer", VK_ERROR_OUT_OF_HOST_MEMORY); }, "error OutOfHostMemory", "",
     0, false, false},

    {"SubmitOutOfHostMemory", [] { fake::driver().results_by_call["vkQueueSubmit"][0] = VK_ERROR_OUT_OF_HOST_MEMORY; },
     "next", "OutOfHostMemory\n", 0, true, true},
    {"SubmitOutOfDeviceMemory",
     [] { fake::driver().results_by_call["vkQueueSubmit"][0] = VK_ERROR_OUT_OF_DEVICE_MEMORY; }, "next",
     "OutOfDeviceMemory\n", 0, true, true},
    // A lost device stays lost: the presentation reports it as well.
    {"SubmitDeviceLost",
     [] {
         // Only the first submission is failed. The presentation then fails with the loss too,
         // which prints it a second time and exits 1 before the poll.
         fake::driver().results_by_call["vkQueueSubmit"][0] = VK_ERROR_DEVICE_LOST;
         inject("vkQueuePresentKHR", VK_ERROR_DEVICE_LOST);
     },
     "exit 1", "DeviceLost\nDeviceLost\nFailed to present image!\n", 0, true, false},
    {"SubmitOther", [] { fake::driver().results_by_call["vkQueueSubmit"][0] = VK_NOT_READY; }, "next", "Unknown\n", 0,
     true, true},

    {"PresentSuboptimal", [] { inject("vkQueuePresentKHR", VK_SUBOPTIMAL_KHR); }, "next", "", 0, true, true},
    {"PresentOutOfDate", [] { inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR); }, "next", "OutOfDateKHR\n", 1,
     true, true},
    {"PresentSurfaceLost", [] { inject("vkQueuePresentKHR", VK_ERROR_SURFACE_LOST_KHR); }, "next", "SurfaceLostKHR\n",
     1, true, true},
    {"PresentFullScreenExclusiveModeLost",
     [] { inject("vkQueuePresentKHR", VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT); }, "next",
     "FullScreenExclusiveModeLostEXT\n", 0, true, true},
    {"PresentDeviceLost", [] { inject("vkQueuePresentKHR", VK_ERROR_DEVICE_LOST); }, "exit 1",
     "DeviceLost\nFailed to present image!\n", 0, true, false},
    {"PresentOutOfHostMemory", [] { inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_HOST_MEMORY); }, "exit 1",
     "error.OutOfHostMemory\nFailed to present image!\n", 0, true, false},
    {"PresentOutOfDeviceMemory", [] { inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_DEVICE_MEMORY); }, "exit 1",
     "error.OutOfDeviceMemory\nFailed to present image!\n", 0, true, false},
    {"PresentOther", [] { inject("vkQueuePresentKHR", VK_ERROR_INITIALIZATION_FAILED); }, "exit 1",
     "error.Unknown\nFailed to present image!\n", 0, true, false},
    {"PresentOutOfDateWithAFailedRecreation",
     [] {
         // The presentation's out-of-date message is printed before the recreation fails at its
         // device wait. The frame then ends with that error and does not poll.
         inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR);
         inject("vkDeviceWaitIdle", VK_ERROR_OUT_OF_HOST_MEMORY);
     },
     "error OutOfHostMemory", "OutOfDateKHR\n", 0, true, false},

    {"Resized", [] { framebufferResized = true; }, "next", "resizing\n", 1, true, true},
    {"ResizedWhilePresentationFoundItOutOfDate",
     [] {
         // Each cause brings a recreation, 2 in all, and the out-of-date message comes before
         // "resizing".
         inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR);
         framebufferResized = true;
     },
     "next", "OutOfDateKHR\nresizing\n", 2, true, true},
    {"ResizedDuringTheRecreationsWait",
     [] {
         // The flag raised inside the first recreation's wait for events brings a second
         // recreation.
         inject("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR);
         world.resize_while_waiting = true;
     },
     "next", "OutOfDateKHR\nresizing\n", 2, true, true},
    {"ResizedWithAFailedRecreation",
     [] {
         // The resize flag leads to a recreation whose device wait fails: "resizing" is printed,
         // then the frame ends with DeviceLost.
         framebufferResized = true;
         inject("vkDeviceWaitIdle", VK_ERROR_DEVICE_LOST);
     },
     "error DeviceLost", "resizing\n", 0, true, false},
};

class LoopTable : public FrameLoop, public ::testing::WithParamInterface<Row> {};

// Checks one row against a single frame; the conditional checks below apply only to some kinds of
// outcome.
TEST_P(LoopTable, PrintsAndEndsAsTheTablesSay) {
    const Row& row = GetParam();
    row.arrange();
    EXPECT_EQ(frame(), row.outcome);
    EXPECT_EQ(printed, row.printed);
    EXPECT_EQ(recreations(), row.recreations);
    EXPECT_EQ(count("vkQueuePresentKHR"), row.presented ? 1u : 0u);
    // A completed frame polls once and advances the slot to 1; any other outcome ends before both.
    EXPECT_EQ(count("glfwPollEvents"), row.completed ? 1u : 0u);
    EXPECT_EQ(currentFrame, row.completed ? 1u : 0u);
    if (row.outcome.starts_with("exit") || row.outcome == "close") {
        // No vkDestroy call of any kind appears when the process exits or the window closes.
        EXPECT_EQ(count("vkDestroy"), 0u) << "nothing is released on the way out";
    }
    if (row.outcome == "close") {
        // The close is seen before the loop makes any call, so the log stays empty.
        EXPECT_EQ(vk().events, Strings{}) << "the close check comes before everything";
    }
    // An error before the presentation leaves nothing submitted.
    if (row.outcome.starts_with("error") && !row.presented) {
        EXPECT_EQ(count("vkQueueSubmit"), 0u);
    }
    // A recreation that went through clears framebufferResized.
    if (row.recreations > 0 && row.completed) {
        EXPECT_FALSE(framebufferResized);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LoopTable, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The track check comes after the fence wait and the acquisition, but before the clock update, the
// fence reset and the submission.
TEST_F(FrameLoop, TheTrackEndingEndsTheProcessBeforeAnythingIsDrawn) {
    world.playing = false;
    EXPECT_EQ(frame(), "exit 0");
    EXPECT_EQ(loopEvents(), (Strings{
                                "vkWaitForFences fence#1 all timeout max",
                                "vkAcquireNextImageKHR swapchain#1 timeout max semaphore#1 fence null -> 0",
                                "exit 0",
                            }));
}

// Only the first acquisition fails, as out of date. The loop waits for window events and for the
// device, then replaces swapchain#1 with #2 without resetting the fence. The slot's fence stays
// signalled, so the retry in the same slot does not wait on a fence that no submission will
// signal.
TEST_F(FrameLoop, AnOutOfDateAcquisitionRecreatesAndStartsAgainInTheSameSlot) {
    vk().results_by_call["vkAcquireNextImageKHR"][0] = VK_ERROR_OUT_OF_DATE_KHR;
    EXPECT_EQ(frame(), "next");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(currentFrame, 0u);
    EXPECT_EQ(loopEvents(), (Strings{
                                "vkWaitForFences fence#1 all timeout max",
                                "vkAcquireNextImageKHR swapchain#1 timeout max semaphore#1 fence null",
                                "glfwWaitEvents",
                                "vkDeviceWaitIdle",
                                "vkDestroySwapchainKHR swapchain#1",
                                "vkCreateSwapchainKHR swapchain#2",
                            }))
        << "no fence reset, no message, no poll";

    // The same slot again, on the new swapchain.
    EXPECT_EQ(frame(), "next");
    // The retry acquires on swapchain#2 with the same slot's semaphore#1, and presents image 0
    // through semaphore#4.
    EXPECT_EQ(fake::eventsStartingWith("vkAcquireNextImageKHR").back(),
              "vkAcquireNextImageKHR swapchain#2 timeout max semaphore#1 fence null -> 0");
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR"),
              Strings{"vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#2 image 0 results null"});
    // Only the completed retry advances the slot.
    EXPECT_EQ(currentFrame, 1u);
}

// The presentation names swapchain#1, the one its image came from. The out-of-date result and the
// resize flag each bring a recreation, so #1 and #2 are destroyed, and the renderer ends on
// swapchain#3 with the flag cleared.
TEST_F(FrameLoop, APresentationFoundOutOfDateNamesTheSwapchainOfItsFrame) {
    vk().results_by_call["vkQueuePresentKHR"][0] = VK_ERROR_OUT_OF_DATE_KHR;
    framebufferResized = true;
    EXPECT_EQ(frame(), "next");
    EXPECT_EQ(fake::eventsStartingWith("vkQueuePresentKHR"),
              Strings{"vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#1 image 0 results null"});
    EXPECT_EQ(fake::eventsStartingWith("vkDestroySwapchainKHR"),
              (Strings{"vkDestroySwapchainKHR swapchain#1", "vkDestroySwapchainKHR swapchain#2"}));
    EXPECT_EQ(renderer().swapchain, fake::swapchain(3));
    EXPECT_FALSE(framebufferResized);
}

// A failed submission signals none of the slot's objects. The frames that
// follow, through the next use of that slot, must neither block for ever nor
// wait on a semaphore that nothing signals: the fake fails the test if they do.
TEST_F(FrameLoop, AFailedSubmissionIsStoodInForByAnEmptyBatch) {
    vk().results_by_call["vkQueueSubmit"][0] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    EXPECT_EQ(frame(), "next");
    EXPECT_EQ(printed, "OutOfDeviceMemory\n");
    EXPECT_EQ(fake::eventsStartingWith("vkQueueSubmit"),
              (Strings{
                  "vkQueueSubmit queue#0 fence fence#1: wait semaphore#1 at 0x400 commands commandbuffer#1 signal "
                  "semaphore#4",
                  "vkQueueSubmit queue#0 fence fence#1: wait semaphore#1 at 0x10000 commands none signal semaphore#4",
              }));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(frame(), "next");
    EXPECT_EQ(fake::eventsStartingWith("vkWaitForFences").back(), "vkWaitForFences fence#1 all timeout max");
    // The fence is reused, not recreated.
    EXPECT_EQ(count("vkCreateFence"), 0u);
}

// On a lost device no batch goes through, a stand-in included: the frame goes
// on to the presentation, which reports the loss and ends the process.
TEST_F(FrameLoop, ALostDeviceAtSubmissionIsLeftToThePresentation) {
    vk().results_by_call["vkQueueSubmit"][0] = VK_ERROR_DEVICE_LOST;
    vk().results_by_call["vkQueuePresentKHR"][0] = VK_ERROR_DEVICE_LOST;
    EXPECT_EQ(frame(), "exit 1");
    EXPECT_EQ(printed, "DeviceLost\nDeviceLost\nFailed to present image!\n");
    const Strings events = loopEvents();
    // The last three loop events show the single submission going straight on to presentation and
    // exit.
    EXPECT_EQ(Strings(events.end() - 3, events.end()),
              (Strings{
                  "vkQueueSubmit queue#0 fence fence#1: wait semaphore#1 at 0x400 commands commandbuffer#1 signal "
                  "semaphore#4",
                  "vkQueuePresentKHR queue#0 wait semaphore#4 swapchain#1 image 0 results null",
                  "exit 1",
              }));
    EXPECT_EQ(count("vkDestroy"), 0u) << "nothing is released on the way out";
}

// Nothing can signal the presentation's semaphore then, so presenting would
// block for ever: the run ends with the stand-in's error instead.
TEST_F(FrameLoop, WhenTheStandInFailsTooTheRunEndsWithItsError) {
    vk().results_by_call["vkQueueSubmit"] = {{0, VK_ERROR_OUT_OF_HOST_MEMORY}, {1, VK_ERROR_DEVICE_LOST}};
    EXPECT_EQ(frame(), "error DeviceLost");
    EXPECT_EQ(printed, "OutOfHostMemory\n");
    EXPECT_EQ(count("vkQueueSubmit"), 2u);
    EXPECT_EQ(count("vkQueuePresentKHR"), 0u);
    EXPECT_EQ(count("glfwPollEvents"), 0u);
}

TEST_F(FrameLoop, EscapeDuringAFrameEndsTheLoopBeforeTheNextOne) {
    // The second poll sets the close flag. Two frames run and present, and the loop ends at its
    // next close check without another Vulkan call.
    world.close_after_polls = 2;
    testing::StderrCapture quiet;
    const auto ended = runFrameLoop(resources(), testPlatform());
    quiet.restore();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, FrameEnd::close);
    EXPECT_EQ(count("vkQueuePresentKHR"), 2u);
    // The last logged event is the poll that set the flag.
    EXPECT_EQ(vk().events.back(), "glfwPollEvents");
}

TEST_F(FrameLoop, TheLoopHandsOnTheFirstError) {
    // Call 3 is the fourth frame's fence wait. Three frames complete and present first, and
    // runFrameLoop returns that wait's error unchanged.
    vk().results_by_call["vkWaitForFences"][3] = VK_ERROR_DEVICE_LOST;
    testing::StderrCapture quiet;
    const auto ended = runFrameLoop(resources(), testPlatform());
    quiet.restore();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), Error::DeviceLost);
    EXPECT_EQ(count("vkQueuePresentKHR"), 3u);
}

// Presentation goes to the graphics queue, so its family must present to the window.
class GraphicsPresentation : public fake::FakeRendererTest {
protected:
    // Runs checkGraphicsPresentation on the fake renderer and hands back both its result and what
    // it printed on stderr.
    Result<void> check(std::string& printed) {
        testing::StderrCapture capture;
        auto outcome = checkGraphicsPresentation(renderer());
        capture.restore();
        printed = capture.text();
        return outcome;
    }
};

// A single support query is made, about graphics family 0 and the renderer's surface#2.
TEST_F(GraphicsPresentation, AGraphicsFamilyThatPresentsPasses) {
    std::string printed;
    EXPECT_TRUE(check(printed).has_value());
    EXPECT_EQ(printed, "");
    EXPECT_EQ(vk().events, Strings{"vkGetPhysicalDeviceSurfaceSupportKHR gpu#0 family 0 surface#2"})
        << "asked about the Renderer's own surface";
}

TEST_F(GraphicsPresentation, AGraphicsFamilyThatCannotPresentIsRefused) {
    // Family 0 is the graphics family here, so denying it presentation makes the check fail with a
    // message and NoSuitableDevice.
    vk().devices[0].queue_families[0].presents = false;
    std::string printed;
    const auto outcome = check(printed);
    EXPECT_EQ(printed, "The graphics queue cannot present to the window surface\n");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error::NoSuitableDevice);
}

TEST_F(GraphicsPresentation, AFailedQueryIsHandedOnUnprinted) {
    // A query error is returned unchanged, without a message.
    vk().devices[0].results["support"] = VK_ERROR_SURFACE_LOST_KHR;
    std::string printed;
    const auto outcome = check(printed);
    EXPECT_EQ(printed, "");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error::SurfaceLostKHR);
}

} // namespace
} // namespace ostrel
