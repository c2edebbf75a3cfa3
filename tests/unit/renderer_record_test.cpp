// Setting the Renderer record up and tearing it down, against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// A non-null window pointer made from a plain number. The tests here only pass it on and compare
// it with renderer->window.
GLFWwindow* const window = reinterpret_cast<GLFWwindow*>(std::uintptr_t{0x9000});

// The record comes from the allocator as main takes it, and goes back before
// the leak check.
class RendererRecord : public fake::FakeVulkanTest {
protected:
    void SetUp() override {
        FakeVulkanTest::SetUp();
        // The test fails in SetUp if allocation fails, so every test body can rely on renderer.
        auto record = allocator().create<Renderer>();
        ASSERT_TRUE(record.has_value());
        renderer = *record;
    }
    void TearDown() override {
        allocator().destroy(renderer);
        FakeVulkanTest::TearDown();
    }

    // fake::glfw() stands in for the window-system calls that initRenderer makes.
    Result<void> init() { return initRenderer(*renderer, allocator(), "Ostrel", window, fake::glfw()); }

    // Swallows the "Using device" line for tests that do not check it.
    Result<void> initQuietly() {
        testing::StderrCapture capture;
        return init();
    }

    // As the swapchain code will leave the record: a swapchain, its images and one view per image.
    void giveSwapchain(std::uint32_t images) {
        renderer->swapchain = fake::swapchain(1);
        // Marking each handle live lets the fake's live set show whether the tear-down destroyed
        // it.
        vk().live.insert("swapchain#1");
        for (std::uint32_t i = 0; i < images; ++i) {
            ASSERT_TRUE(renderer->swapchain_images.append(fake::image(i)).has_value());
            ASSERT_TRUE(renderer->swapchain_image_views.append(fake::view(i)).has_value());
            vk().live.insert("view#" + std::to_string(i));
        }
    }

    // Keeps only waits, destructions and frees. Creation calls and queries are dropped, so the
    // expected lists show only the release order.
    Strings teardownEvents() {
        Strings kept;
        for (const std::string& event : vk().events) {
            if (event.starts_with("vkDestroy") || event.starts_with("vkQueueWaitIdle") || event.starts_with("free ")) {
                kept.push_back(event);
            }
        }
        return kept;
    }

    Renderer* renderer = nullptr;
};

struct DeviceNameCase {
    const char* name;
    std::string device_name;
};

// Lets gtest print the case by name instead of dumping the struct's bytes.
void PrintTo(const DeviceNameCase& c, std::ostream* os) { *os << c.name; }

// The second name fills the whole VK_MAX_PHYSICAL_DEVICE_NAME_SIZE field with no terminator. The
// line must print every byte of it and stop there, without reading past the field.
const DeviceNameCase device_name_cases[] = {
    {"NameBeforeItsNul", "llvmpipe (LLVM 15.0.6, 256 bits)"},
    {"AWholeFieldWithoutNul", std::string(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, 'n')},
};

class UsingDeviceLine : public RendererRecord, public ::testing::WithParamInterface<DeviceNameCase> {};

TEST_P(UsingDeviceLine, IsTheOnlyLineOfASuccessfulSetUp) {
    vk().devices[0].name = GetParam().device_name;
    testing::StderrCapture capture;
    const auto done = init();
    capture.restore();
    ASSERT_TRUE(done.has_value()) << errorName(done.error());
    // The whole output is the one line, with the name copied exactly.
    EXPECT_EQ(capture.text(), "Using device: " + GetParam().device_name + "\n");
    deinitRenderer(*renderer);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsingDeviceLine, ::testing::ValuesIn(device_name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Set-up makes two surfaces: surface#1 held by the context and surface#2 kept for the swapchain.
// No swapchain exists yet.
TEST_F(RendererRecord, ASetUpRecordHasItsContextAndSurfaceAndNoSwapchain) {
    ASSERT_TRUE(initQuietly().has_value());
    EXPECT_EQ(renderer->context.instance, fake::instance());
    EXPECT_EQ(renderer->context.surface, fake::surface(1));
    EXPECT_EQ(renderer->context.device, fake::device());
    EXPECT_EQ(renderer->swapchain_surface, fake::surface(2));
    EXPECT_EQ(renderer->swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(renderer->swapchain_images.empty());
    EXPECT_TRUE(renderer->swapchain_image_views.empty());
    EXPECT_EQ(renderer->window, window);
    EXPECT_EQ(memory.live(), 1u) << "set-up keeps nothing from the allocator but the record itself";
    deinitRenderer(*renderer);
}

TEST_F(RendererRecord, AFailedWindowSurfaceLeavesNoVulkanObject) {
    // The first surface creation succeeds and the second, the swapchain's, fails.
    vk().surface_results = {VK_SUCCESS, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR};
    testing::StderrCapture capture;
    const auto done = init();
    capture.restore();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(errorName(done.error()), "failedToCreateSurface");
    EXPECT_EQ(capture.text(), "Using device: Fake GPU\nFailed to create window surface\n");
    // The partial set-up is unwound in reverse: device, then the first surface, then the instance.
    EXPECT_EQ(fake::eventsStartingWith("vkDestroy"),
              (Strings{"vkDestroyDevice device", "vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance"}));
    EXPECT_TRUE(vk().live.empty());
}

TEST_F(RendererRecord, AFailedContextBuildIsReturnedUnchangedAndPrintsNothing) {
    // With no devices the context build fails before the device line. The error comes back as it
    // was, with nothing printed.
    vk().devices.clear();
    testing::StderrCapture capture;
    const auto done = init();
    capture.restore();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(errorName(done.error()), "NoSuitableDevice");
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(vk().live.empty());
}

// Expected order: queue wait, views, swapchain, swapchain surface, device, context surface,
// instance.
TEST_F(RendererRecord, TearDownReleasesViewsSwapchainSurfaceDeviceContextSurfaceInstance) {
    ASSERT_TRUE(initQuietly().has_value());
    giveSwapchain(3);
    vk().events.clear();

    testing::StderrCapture capture;
    deinitRenderer(*renderer);
    capture.restore();

    EXPECT_EQ(capture.text(), "");
    // Each list held eight entries of storage: "free 64".
    EXPECT_EQ(teardownEvents(), (Strings{
                                    "vkQueueWaitIdle queue#0",
                                    "free 64",
                                    "vkDestroyImageView view#0",
                                    "vkDestroyImageView view#1",
                                    "vkDestroyImageView view#2",
                                    "vkDestroySwapchainKHR swapchain#1",
                                    "free 64",
                                    "vkDestroySurfaceKHR surface#2",
                                    "vkDestroyDevice device",
                                    "vkDestroySurfaceKHR surface#1",
                                    "vkDestroyInstance instance",
                                }));
    EXPECT_TRUE(vk().live.empty());
}

// Without a swapchain only the surfaces, device and instance are destroyed.
TEST_F(RendererRecord, TearDownWithoutASwapchainDestroysNone) {
    ASSERT_TRUE(initQuietly().has_value());
    vk().events.clear();
    deinitRenderer(*renderer);
    EXPECT_EQ(fake::eventsStartingWith("vkDestroy"),
              (Strings{"vkDestroySurfaceKHR surface#2", "vkDestroyDevice device", "vkDestroySurfaceKHR surface#1",
                       "vkDestroyInstance instance"}));
    EXPECT_TRUE(vk().live.empty());
}

// The first cleanup nulls the swapchain and empties the view list. The second therefore finds
// nothing to destroy and adds no event.
TEST_F(RendererRecord, CleaningUpTwiceDestroysNothingTwice) {
    ASSERT_TRUE(initQuietly().has_value());
    giveSwapchain(2);

    cleanupSwapchain(*renderer);
    EXPECT_EQ(renderer->swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(renderer->swapchain_image_views.empty());
    // The image list is left alone, so its storage is released later by deinitRenderer.
    EXPECT_EQ(renderer->swapchain_images.size(), 2u) << "the images belong to the swapchain code";
    const Strings first = fake::eventsStartingWith("vkDestroy");

    cleanupSwapchain(*renderer);
    EXPECT_EQ(fake::eventsStartingWith("vkDestroy"), first);
    EXPECT_EQ(first,
              (Strings{"vkDestroyImageView view#0", "vkDestroyImageView view#1", "vkDestroySwapchainKHR swapchain#1"}));

    // As after a failed recreation: the tear-down finds nothing more to destroy there.
    deinitRenderer(*renderer);
    EXPECT_TRUE(vk().live.empty());
}

struct WaitCase {
    const char* name;
    VkResult result;
    std::string_view line;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// VK_ERROR_SURFACE_LOST_KHR, which has no name of its own here, and the non-error VK_TIMEOUT both
// print "Unknown".
const WaitCase wait_cases[] = {
    {"DeviceLost", VK_ERROR_DEVICE_LOST, "DeviceLost\n"},
    {"OutOfHostMemory", VK_ERROR_OUT_OF_HOST_MEMORY, "OutOfHostMemory\n"},
    {"OutOfDeviceMemory", VK_ERROR_OUT_OF_DEVICE_MEMORY, "OutOfDeviceMemory\n"},
    {"UnnamedFailure", VK_ERROR_SURFACE_LOST_KHR, "Unknown\n"},
    {"OtherSuccessCode", VK_TIMEOUT, "Unknown\n"},
};

class FailingQueueWait : public RendererRecord, public ::testing::WithParamInterface<WaitCase> {};

// A failed queue wait in tear-down is printed as one line. Every object is still destroyed
// afterwards.
TEST_P(FailingQueueWait, IsPrintedOnceAndTheTearDownGoesOn) {
    ASSERT_TRUE(initQuietly().has_value());
    giveSwapchain(2);
    vk().results["vkQueueWaitIdle"] = GetParam().result;

    // As in a release chain that runs because of an earlier error.
    const auto earlier_error_line = std::source_location::current().line() + 1;
    (void)fail(Error::NoSuitableMemoryType);

    testing::StderrCapture capture;
    deinitRenderer(*renderer);
    capture.restore();

    EXPECT_EQ(capture.text(), GetParam().line);
    // The queue-wait failure is printed and dropped. It must not replace the origin set by the
    // earlier error.
    EXPECT_EQ(lastErrorOrigin().where.line(), earlier_error_line) << "the dropped failure took the origin over";
    // The expected list matches a normal tear-down exactly: the failed wait skips no destruction.
    EXPECT_EQ(fake::eventsStartingWith("vkDestroy"),
              (Strings{"vkDestroyImageView view#0", "vkDestroyImageView view#1", "vkDestroySwapchainKHR swapchain#1",
                       "vkDestroySurfaceKHR surface#2", "vkDestroyDevice device", "vkDestroySurfaceKHR surface#1",
                       "vkDestroyInstance instance"}));
    EXPECT_TRUE(vk().live.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingQueueWait, ::testing::ValuesIn(wait_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
