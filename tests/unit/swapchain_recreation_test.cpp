// Replacing the swapchain, its images and views when the window changes, and
// what a failed replacement leaves for the tear-down. Against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// A Renderer with a swapchain of three images and their views, as start-up leaves it.
class Recreation : public fake::FakeRendererTest {
protected:
    // Returns at once if the base SetUp failed fatally, since gtest still runs the derived SetUp
    // after a fatal failure in the base one.
    void SetUp() override {
        FakeRendererTest::SetUp();
        if (HasFatalFailure()) return;
        // Keeps the device line and any creation output out of the test log.
        testing::StderrCapture quiet;
        ASSERT_TRUE(createSwapchain(renderer(), allocator(), fake::windowEvents()).has_value());
        ASSERT_TRUE(createImageViews(renderer()).has_value());
        // Clears the start-up events, so every test sees only what the recreation does.
        vk().events.clear();
    }

    Result<void> recreate() { return recreateSwapchain(renderer(), allocator(), fake::windowEvents()); }

    // Copies the handles, so a later recreation cannot change what a test compares.
    std::vector<VkImage> images() { return {renderer().swapchain_images.begin(), renderer().swapchain_images.end()}; }
    Strings views() {
        Strings names;
        for (const VkImageView view : renderer().swapchain_image_views)
            names.push_back(fake::nameOf(view));
        return names;
    }
    // Keeps only the window queries, event waits and the device idle wait. These are the steps
    // before anything is replaced.
    Strings windowAndIdleEvents() {
        Strings kept;
        for (const std::string& event : vk().events) {
            if (event.starts_with("glfw") || event == "vkDeviceWaitIdle") kept.push_back(event);
        }
        return kept;
    }
};

// sizes is the sequence of framebuffer sizes the fake returns, one per query. events is the window
// and idle traffic expected from them.
struct WaitCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    Strings events;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// Even a window with a size at once leads to one glfwWaitEvents before the device wait. The loop
// stops only when width and height are both non-zero, so 800x0 and 0x600 each cause another wait.
const WaitCase wait_cases[] = {
    {"ANormalWindowStillWaitsOnce",
     {{1920, 1080}},
     {"glfwGetFramebufferSize 1920x1080", "glfwWaitEvents", "vkDeviceWaitIdle"}},
    {"AMinimisedWindowWaitsUntilItHasASize",
     {{0, 0}, {0, 0}, {800, 600}},
     {"glfwGetFramebufferSize 0x0", "glfwWaitEvents", "glfwGetFramebufferSize 0x0", "glfwWaitEvents",
      "glfwGetFramebufferSize 800x600", "glfwWaitEvents", "vkDeviceWaitIdle"}},
    {"AWidthWithoutAHeightKeepsWaiting",
     {{800, 0}, {0, 600}, {800, 600}},
     {"glfwGetFramebufferSize 800x0", "glfwWaitEvents", "glfwGetFramebufferSize 0x600", "glfwWaitEvents",
      "glfwGetFramebufferSize 800x600", "glfwWaitEvents", "vkDeviceWaitIdle"}},
};

class RecreationWait : public Recreation, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RecreationWait, WaitsForAFramebufferOfNonZeroSizeAndThenForTheDevice) {
    vk().framebuffer_sizes = GetParam().sizes;
    ASSERT_TRUE(recreate().has_value());
    EXPECT_EQ(windowAndIdleEvents(), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecreationWait, ::testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recreation, ReplacesTheOldViewsAndSwapchainWithNewOnes) {
    // The new swapchain has four images, one more than start-up's three, so the view list must
    // grow to fit.
    vk().swapchain_image_count = 4;
    ASSERT_TRUE(recreate().has_value());

    Strings lifecycle;
    for (const std::string& event : vk().events) {
        if (event.starts_with("vkCreateSwapchainKHR") || event.starts_with("vkDestroySwapchainKHR") ||
            event.starts_with("vkCreateImageView") || event.starts_with("vkDestroyImageView") ||
            event == "vkDeviceWaitIdle") {
            lifecycle.push_back(event);
        }
    }
    // The old views and the old swapchain are destroyed before the new swapchain is made. View
    // numbering continues from 4, so the old views are never reused.
    EXPECT_EQ(lifecycle, (Strings{
                             "vkDeviceWaitIdle",
                             "vkDestroyImageView view#1",
                             "vkDestroyImageView view#2",
                             "vkDestroyImageView view#3",
                             "vkDestroySwapchainKHR swapchain#1",
                             "vkCreateSwapchainKHR swapchain#2",
                             "vkCreateImageView view#4",
                             "vkCreateImageView view#5",
                             "vkCreateImageView view#6",
                             "vkCreateImageView view#7",
                         }));
    // The old swapchain is already destroyed, so it is not passed as oldSwapchain.
    EXPECT_EQ(vk().swapchain_requests.back().info.oldSwapchain, VK_NULL_HANDLE);
    EXPECT_EQ(vk().swapchain_requests.back().info.surface, fake::surface(2)) << "the same surface again";
    EXPECT_EQ(renderer().swapchain, fake::swapchain(2));
    EXPECT_EQ(images(), (std::vector<VkImage>{fake::swapchainImage(2, 0), fake::swapchainImage(2, 1),
                                              fake::swapchainImage(2, 2), fake::swapchainImage(2, 3)}));
    EXPECT_EQ(views(), (Strings{"view#4", "view#5", "view#6", "view#7"}));
    // Record, image list, view list: the old storage went back.
    EXPECT_EQ(memory.live(), 3u);
}

TEST_F(Recreation, TakesTheNewExtentFromTheSurface) {
    // currentExtent is set to a value different from start-up's, so the test shows the extent is
    // read again on recreation.
    vk().capabilities.currentExtent = {1280, 720};
    ASSERT_TRUE(recreate().has_value());
    EXPECT_EQ(renderer().swapchain_extent.width, 1280u);
    EXPECT_EQ(renderer().swapchain_extent.height, 720u);
}

struct IdleCase {
    const char* name;
    VkResult result;
    Error returned;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

// Every failure other than the three named ones maps to Error::Unknown.
const IdleCase idle_cases[] = {
    {"DeviceLost", VK_ERROR_DEVICE_LOST, Error::DeviceLost},
    {"OutOfHostMemory", VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory},
    {"OutOfDeviceMemory", VK_ERROR_OUT_OF_DEVICE_MEMORY, Error::OutOfDeviceMemory},
    {"AnyOtherFailure", VK_ERROR_SURFACE_LOST_KHR, Error::Unknown},
};

class FailingDeviceWait : public Recreation, public ::testing::WithParamInterface<IdleCase> {};

// The device wait comes before any destruction. Its failure therefore leaves the old swapchain and
// views in place, and the error is returned without printing.
TEST_P(FailingDeviceWait, ReturnsItsErrorUnprintedAndDestroysNothing) {
    vk().results["vkDeviceWaitIdle"] = GetParam().result;
    testing::StderrCapture capture;
    const auto done = recreate();
    capture.restore();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(errorName(done.error()), errorName(GetParam().returned));
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(fake::eventsStartingWith("vkDestroy").empty());
    EXPECT_TRUE(fake::eventsStartingWith("vkCreate").empty());
    EXPECT_EQ(renderer().swapchain, fake::swapchain(1));
    EXPECT_EQ(views(), (Strings{"view#1", "view#2", "view#3"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingDeviceWait, ::testing::ValuesIn(idle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// inject sets up the fake driver's failure. line and returned are what recreate prints and
// returns.
struct FailedRecreationCase {
    const char* name;
    std::function<void(fake::Driver&)> inject;
    std::string_view line;
    Error returned;
    // What the tear-down then destroys of the swapchain, and nothing else of it.
    Strings torn_down;
};

void PrintTo(const FailedRecreationCase& c, std::ostream* os) { *os << c.name; }

// Failure happens at three stages. When swapchain creation fails, nothing new exists. When the
// image query fails, only swapchain#2 remains for tear-down. When a view creation fails after
// view#4 was made, view#4 and swapchain#2 remain.
const FailedRecreationCase failed_recreation_cases[] = {
    {"NoNewSwapchain",
     [](fake::Driver& vk) { vk.results["vkCreateSwapchainKHR"] = VK_ERROR_SURFACE_LOST_KHR; },
     "SurfaceLostKHR\n",
     Error::surfaceLost,
     {}},
    {"ANewSwapchainWithoutImages",
     [](fake::Driver& vk) { vk.results["vkGetSwapchainImagesKHR/fill"] = VK_ERROR_OUT_OF_HOST_MEMORY; },
     "OutOfHostMemory\n",
     Error::outOfHostMemory,
     {"vkDestroySwapchainKHR swapchain#2"}},
    {"SomeOfTheNewViews",
     [](fake::Driver& vk) { vk.results_by_call["vkCreateImageView"][4] = VK_ERROR_OUT_OF_DEVICE_MEMORY; },
     "OutOfDeviceMemory\n",
     Error::outOfDeviceMemory,
     {"vkDestroyImageView view#4", "vkDestroySwapchainKHR swapchain#2"}},
};

// The fixture's own tear-down is the one under test: the driver fails any
// second destruction, and the live objects show anything left.
class FailedRecreation : public Recreation, public ::testing::WithParamInterface<FailedRecreationCase> {
protected:
    // Events are cleared first, so only the tear-down's destructions are compared. The base
    // TearDown, which tears the renderer down, runs before they are collected.
    void TearDown() override {
        vk().events.clear();
        Recreation::TearDown();
        // Views are gathered before swapchains to match each case's list order.
        Strings torn_down = fake::eventsStartingWith("vkDestroyImageView");
        for (const std::string& event : fake::eventsStartingWith("vkDestroySwapchainKHR"))
            torn_down.push_back(event);
        EXPECT_EQ(torn_down, GetParam().torn_down);
    }
};

TEST_P(FailedRecreation, LeavesTheTearDownNothingToDestroyTwice) {
    const FailedRecreationCase& c = GetParam();
    c.inject(vk());
    testing::StderrCapture capture;
    const auto done = recreate();
    capture.restore();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(errorName(done.error()), errorName(c.returned));
    // A failed recreation prints its error line, unlike a failed device wait.
    EXPECT_EQ(capture.text(), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedRecreation, ::testing::ValuesIn(failed_recreation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
