// Making the swapchain: the choices of format, present mode, extent and image
// count, the family search behind the sharing mode, and every failure the
// swapchain and image-view code prints and returns. Against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// Four offered formats. srgb_p3 has the sRGB format but a different colour space, so a match must
// hold on both fields, and rgba_srgb has the right colour space but another channel order.
constexpr VkSurfaceFormatKHR unorm_srgb{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR srgb_srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
constexpr VkSurfaceFormatKHR srgb_p3{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
constexpr VkSurfaceFormatKHR rgba_srgb{VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};

// Compares both fields. With it the tests can check a chosen format with a plain == inside
// EXPECT_TRUE.
bool operator==(const VkSurfaceFormatKHR& a, const VkSurfaceFormatKHR& b) {
    return a.format == b.format && a.colorSpace == b.colorSpace;
}

// One row for chooseSwapSurfaceFormat: the list the surface offers and the pair that must come
// back.
struct FormatCase {
    const char* name;
    std::vector<VkSurfaceFormatKHR> offered;
    VkSurfaceFormatKHR chosen;
};

// Without this, gtest would print a failing parameter as raw struct bytes; here it prints the case
// name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Traced rows. {unorm_srgb, srgb_srgb} gives the second entry because only it is B8G8R8A8_SRGB
// with sRGB nonlinear. {rgba_srgb, srgb_p3} has no such pair, so the first entry wins. The
// duplicate srgb_srgb row shows the search stops at the first match. An empty list still yields
// srgb_srgb rather than reading an entry that isn't there.
const FormatCase format_cases[] = {
    {"SrgbWithSrgbColourSpaceWinsOverAnEarlierEntry", {unorm_srgb, srgb_srgb}, srgb_srgb},
    {"SrgbOnlyInAnotherColourSpaceGivesTheFirstEntry", {rgba_srgb, srgb_p3}, rgba_srgb},
    {"TheFirstMatchingEntry", {srgb_p3, srgb_srgb, unorm_srgb, srgb_srgb}, srgb_srgb},
    {"NoFormatAtAllGivesThePreferredPair", {}, srgb_srgb},
};

class SurfaceFormatChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SurfaceFormatChoice, PicksSrgbElseTheFirst) {
    EXPECT_TRUE(chooseSwapSurfaceFormat(GetParam().offered) == GetParam().chosen);
}

// The generator uses each row's name as the test name, so names must stay unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SurfaceFormatChoice, ::testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One row for chooseSwapPresentMode: the offered modes and the mode expected back.
struct PresentModeCase {
    const char* name;
    std::vector<VkPresentModeKHR> offered;
    VkPresentModeKHR chosen;
};

void PrintTo(const PresentModeCase& c, std::ostream* os) { *os << c.name; }

// Mailbox is taken wherever it stands in the list. Otherwise FIFO comes back even when it isn't
// offered: immediate and FIFO-relaxed are passed over, and an empty list gives FIFO as well.
const PresentModeCase present_mode_cases[] = {
    {"MailboxWhereverItStands", {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_MAILBOX_KHR},
    {"FifoWithoutLookingForIt",
     {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
     VK_PRESENT_MODE_FIFO_KHR},
    {"NoModesGiveFifo", {}, VK_PRESENT_MODE_FIFO_KHR},
};

class PresentModeChoice : public ::testing::TestWithParam<PresentModeCase> {};

TEST_P(PresentModeChoice, PrefersMailbox) { EXPECT_EQ(chooseSwapPresentMode(GetParam().offered), GetParam().chosen); }

INSTANTIATE_TEST_SUITE_P(Cases, PresentModeChoice, ::testing::ValuesIn(present_mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One row for chooseSwapExtent. current, least and most go into the surface capabilities, and
// framebuffer is the size the fake window reports. asks_the_window says whether exactly one
// framebuffer-size query is expected.
struct ExtentCase {
    const char* name;
    VkExtent2D current;
    VkExtent2D least;
    VkExtent2D most;
    std::pair<int, int> framebuffer;
    VkExtent2D chosen;
    bool asks_the_window;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

// In Vulkan, a currentExtent of this value means the surface leaves its size to the swapchain.
constexpr std::uint32_t left_open = 0xFFFFFFFF;

// First row: a fixed current extent is returned as is, even above the 800x600 maximum, and the
// window is never asked. Second row: 4000 is clamped to 3840 while 500 stays. Third row: 0x0 is
// raised to the 64x32 minimum. Fourth row: only the width is left_open and the height is 0, yet
// the window is still asked, so the check rests on the width alone.
const ExtentCase extent_cases[] = {
    {"TheSurfacesOwnExtentUnclamped", {1920, 1080}, {1, 1}, {800, 600}, {4000, 500}, {1920, 1080}, false},
    {"FramebufferClampedAxisByAxis", {left_open, left_open}, {1, 1}, {3840, 2160}, {4000, 500}, {3840, 500}, true},
    {"FramebufferRaisedToTheMinimum", {left_open, left_open}, {64, 32}, {3840, 2160}, {0, 0}, {64, 32}, true},
    {"FramebufferWithinTheRange", {left_open, 0}, {1, 1}, {3840, 2160}, {1280, 720}, {1280, 720}, true},
};

// FakeVulkanTest supplies the fake driver and window; WithParamInterface adds the row.
class ExtentChoice : public fake::FakeVulkanTest, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(ExtentChoice, FollowsTheSurfaceOrElseTheFramebuffer) {
    const ExtentCase& c = GetParam();
    // The fake window reports this one framebuffer size.
    vk().framebuffer_sizes = {c.framebuffer};
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.currentExtent = c.current;
    capabilities.minImageExtent = c.least;
    capabilities.maxImageExtent = c.most;
    Renderer renderer{};

    const VkExtent2D chosen = chooseSwapExtent(renderer, capabilities, fake::windowEvents());
    EXPECT_EQ(chosen.width, c.chosen.width);
    EXPECT_EQ(chosen.height, c.chosen.height);
    // Every framebuffer-size query is logged as an event, so counting those events shows whether
    // the window was asked.
    EXPECT_EQ(fake::eventsStartingWith("glfwGetFramebufferSize").size(), c.asks_the_window ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtentChoice, ::testing::ValuesIn(extent_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// least and most become minImageCount and maxImageCount; requested is the count expected back.
struct ImageCountCase {
    std::uint32_t least;
    std::uint32_t most;
    std::uint32_t requested;
};

class ImageCount : public ::testing::TestWithParam<ImageCountCase> {};

TEST_P(ImageCount, IsOneBeyondTheMinimumWithinAnyMaximum) {
    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.minImageCount = GetParam().least;
    capabilities.maxImageCount = GetParam().most;
    EXPECT_EQ(chooseSwapImageCount(capabilities), GetParam().requested);
}

// {2,0} gives 3 because a maximum of 0 means no limit. {3,3} wants 4 but is clamped to the maximum
// of 3. {2,8} gives 2 + 1 = 3.
INSTANTIATE_TEST_SUITE_P(Cases, ImageCount,
                         ::testing::Values(ImageCountCase{2, 0, 3}, ImageCountCase{3, 3, 3}, ImageCountCase{2, 8, 3}),
                         [](const auto& info) {
                             // Gives names such as "Min2Max0", unique because no two rows share
                             // both bounds.
                             return "Min" + std::to_string(info.param.least) + "Max" + std::to_string(info.param.most);
                         });

// The swapchain made on a set-up Renderer.
class Swapchain : public fake::FakeRendererTest {
protected:
    // Each test uses the fixture's Renderer, allocator and fake window, so their state carries
    // across calls within one test.
    Result<void> create() { return createSwapchain(renderer(), allocator(), fake::windowEvents()); }

    // Keeps the lines printed on the failure paths out of the test output when a test doesn't
    // check them.
    Result<void> createQuietly() {
        testing::StderrCapture capture;
        return create();
    }

    // The record and any list storage the swapchain code keeps; every
    // temporary list has gone back.
    std::size_t keptBlocks() {
        // memory.live() must equal this count. It covers the record plus at most one block for
        // each of the two lists, and only when that list has storage. For example, after a
        // successful create with three images and no views, the count is 1 + 1 + 0 = 2.
        return 1 + (renderer().swapchain_images.capacity() > 0 ? 1 : 0) +
               (renderer().swapchain_image_views.capacity() > 0 ? 1 : 0);
    }
};

TEST_F(Swapchain, IsMadeOnTheRenderersSurfaceAndFillsTheRecord) {
    // The sRGB pair comes second and mailbox comes after FIFO, so the record shows that the search
    // ran rather than taking the first entry.
    vk().devices[0].formats = {unorm_srgb, srgb_srgb};
    vk().devices[0].present_modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    testing::StderrCapture capture;
    const auto made = create();
    // The capture is released before any assertion, so a failure message still reaches the
    // terminal.
    capture.restore();
    ASSERT_TRUE(made.has_value()) << errorName(made.error());
    EXPECT_EQ(capture.text(), "");

    ASSERT_EQ(vk().swapchain_requests.size(), 1u);
    const VkSwapchainCreateInfoKHR& info = vk().swapchain_requests[0].info;
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.flags, 0u);
    // The fake numbers surfaces, and the Renderer's own surface is #2.
    EXPECT_EQ(info.surface, fake::surface(2)) << "the Renderer's surface, not the context's";
    EXPECT_EQ(info.minImageCount, 3u);
    EXPECT_EQ(info.imageFormat, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(info.imageColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    EXPECT_EQ(info.imageExtent.width, 1920u);
    EXPECT_EQ(info.imageExtent.height, 1080u);
    EXPECT_EQ(info.imageArrayLayers, 1u);
    EXPECT_EQ(info.imageUsage, VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT});
    EXPECT_EQ(info.preTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
    EXPECT_EQ(info.compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    EXPECT_EQ(info.presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(info.clipped, VK_TRUE);
    EXPECT_EQ(info.oldSwapchain, VK_NULL_HANDLE);

    // The first swapchain the fake makes is #1, and its images are numbered from 0.
    EXPECT_EQ(renderer().swapchain, fake::swapchain(1));
    EXPECT_EQ(
        std::vector<VkImage>(renderer().swapchain_images.begin(), renderer().swapchain_images.end()),
        (std::vector<VkImage>{fake::swapchainImage(1, 0), fake::swapchainImage(1, 1), fake::swapchainImage(1, 2)}));
    EXPECT_EQ(renderer().swapchain_format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(renderer().swapchain_extent.width, 1920u);
    EXPECT_EQ(renderer().swapchain_extent.height, 1080u);
    EXPECT_EQ(renderer().present_family, 0u);

    // Each surface query logs the surface it was given at the end of its event, so all three must
    // name surface#2.
    for (const std::string_view query :
         {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "vkGetPhysicalDeviceSurfaceFormatsKHR",
          "vkGetPhysicalDeviceSurfacePresentModesKHR"}) {
        for (const std::string& event : fake::eventsStartingWith(query))
            EXPECT_TRUE(event.ends_with(" surface#2"));
    }
    // Every temporary list taken during creation has been freed again.
    EXPECT_EQ(memory.live(), keptBlocks());
}

TEST_F(Swapchain, KeepsEveryImageEvenBeyondTheRequestedCount) {
    // The fake hands back nine images although only three are requested.
    vk().swapchain_image_count = 9;
    ASSERT_TRUE(createQuietly().has_value());
    EXPECT_EQ(vk().swapchain_requests[0].info.minImageCount, 3u);
    ASSERT_EQ(renderer().swapchain_images.size(), 9u);
    EXPECT_EQ(renderer().swapchain_images[8], fake::swapchainImage(1, 8));
    // A capacity of exactly 9 shows the list was sized from the count query and not grown as
    // images came in.
    EXPECT_EQ(renderer().swapchain_images.capacity(), 9u) << "reserved once at its final size";
}

TEST_F(Swapchain, NoPresentModesAreReadWithoutASecondQueryAndGiveFifo) {
    // The fill query is set to fail, but with zero modes it must never be made. The error is
    // therefore never seen, only one present-mode event is logged, and FIFO is used.
    vk().devices[0].present_modes.clear();
    vk().devices[0].results["present_modes/fill"] = VK_ERROR_DEVICE_LOST;
    ASSERT_TRUE(createQuietly().has_value());
    EXPECT_EQ(fake::eventsStartingWith("vkGetPhysicalDeviceSurfacePresentModesKHR").size(), 1u);
    EXPECT_EQ(vk().swapchain_requests[0].info.presentMode, VK_PRESENT_MODE_FIFO_KHR);
}

// One row for the queue-family scan: the families the fake device reports, the graphics and
// present indices expected, and which families get a present-support query.
struct FamilyCase {
    const char* name;
    std::vector<fake::QueueFamily> families;
    std::uint32_t graphics;
    std::uint32_t present;
    // Families asked whether they present, before the scan stopped.
    std::vector<std::uint32_t> asked;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

constexpr VkQueueFlags graphics = VK_QUEUE_GRAPHICS_BIT;

// Traced rows. When family 0 does both, the scan stops after asking it. A later family that does
// both replaces an earlier graphics-only one. In "PresentThenGraphics", family 2 is never asked
// because family 1 already completes the pair. When nothing presents, creation still succeeds: the
// present index stays 0 and the graphics index is the last graphics family seen.
const FamilyCase family_cases[] = {
    {"OneFamilyForBoth", {{graphics, true}, {graphics, true}}, 0, 0, {0}},
    {"GraphicsThenPresent", {{graphics, false}, {0, true}}, 0, 1, {0, 1}},
    {"ALaterFamilyWithBothReplacesTheGraphicsOne", {{graphics, false}, {graphics, true}}, 1, 1, {0, 1}},
    {"PresentThenGraphics", {{0, true}, {graphics, false}, {graphics, true}}, 1, 0, {0, 1}},
    {"NoFamilyPresentsIsNoError", {{graphics, false}, {graphics, false}}, 1, 0, {0, 1}},
};

class SwapchainFamilies : public Swapchain, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(SwapchainFamilies, DecideTheSharingMode) {
    const FamilyCase& c = GetParam();
    vk().devices[0].queue_families = c.families;
    ASSERT_TRUE(createQuietly().has_value());

    EXPECT_EQ(renderer().present_family, c.present);
    const fake::SwapchainRequest& request = vk().swapchain_requests.at(0);
    // The two indices are handed over even when they are equal.
    ASSERT_TRUE(request.families.has_value()) << "the two families are passed in both cases";
    EXPECT_EQ(*request.families, (std::array<std::uint32_t, 2>{c.graphics, c.present}));
    const bool shared = c.graphics != c.present;
    // Different families give concurrent sharing with a count of 2. The same family gives
    // exclusive sharing with a count of 0.
    EXPECT_EQ(request.info.imageSharingMode, shared ? VK_SHARING_MODE_CONCURRENT : VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_EQ(request.info.queueFamilyIndexCount, shared ? 2u : 0u);

    Strings asked;
    for (const std::uint32_t family : c.asked) {
        // Expected events: one present-support query per asked family, in order, on gpu#0 and
        // surface#2.
        asked.push_back("vkGetPhysicalDeviceSurfaceSupportKHR gpu#0 family " + std::to_string(family) + " surface#2");
    }
    EXPECT_EQ(fake::eventsStartingWith("vkGetPhysicalDeviceSurfaceSupportKHR"), asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwapchainFamilies, ::testing::ValuesIn(family_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Swapchain, ThePresentFamilyIsStoredEvenWhenCreationFails) {
    // With these families the present family found is 1, and it must stay recorded after
    // vkCreateSwapchainKHR fails.
    vk().devices[0].queue_families = {{graphics, false}, {0, true}};
    vk().results["vkCreateSwapchainKHR"] = VK_ERROR_INITIALIZATION_FAILED;
    const auto made = createQuietly();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(renderer().present_family, 1u);
    EXPECT_EQ(renderer().swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(renderer().swapchain_extent.width, 0u) << "format and extent are written on success only";
}

// One row of the failure table: how the failure is brought about, and what
// is printed and returned.
struct FailureCase {
    const char* name;
    // Sets up the failure on the fake driver or the allocator just before the call under test.
    std::function<void(fake::Driver&, fake::TestAllocator&)> inject;
    std::string_view line;
    Error returned;
    // The failure comes from the views, after a successful swapchain.
    bool in_views = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// deviceResult makes one step of the device's surface queries fail, such as "formats/count".
// callResult makes a named driver command fail.
auto deviceResult(std::string key, VkResult result) {
    return [key, result](fake::Driver& vk, fake::TestAllocator&) { vk.devices[0].results[key] = result; };
}
auto callResult(std::string key, VkResult result) {
    return [key, result](fake::Driver& vk, fake::TestAllocator&) { vk.results[key] = result; };
}
// The `which`-th allocation from now on is refused.
auto refuseAllocation(std::size_t which) {
    // refuse_allocation holds an absolute allocation number, so 0 refuses the very next
    // allocation.
    return
        [which](fake::Driver&, fake::TestAllocator& memory) { memory.refuse_allocation = memory.allocations + which; };
}

// How the table maps results to errors. DEVICE_LOST and SURFACE_LOST from vkCreateSwapchainKHR
// have members of their own, but from the image queries they become Unknown. So do DEVICE_LOST
// from the present-mode count, VK_NOT_READY (a success code other than VK_SUCCESS) from a fill,
// and VK_INCOMPLETE from the support query. The allocation rows count from 0 in the order formats,
// present modes, queue families, image list and temporary image array. The view list counts from 0
// again after the swapchain exists.
const FailureCase failure_cases[] = {
    // The surface queries.
    {"CapabilitiesOutOfHostMemory", deviceResult("capabilities", VK_ERROR_OUT_OF_HOST_MEMORY), "OutOfHostMemory\n",
     Error::outOfHostMemory},
    {"FormatCountOutOfDeviceMemory", deviceResult("formats/count", VK_ERROR_OUT_OF_DEVICE_MEMORY),
     "OutOfDeviceMemory\n", Error::outOfDeviceMemory},
    {"FormatFillSurfaceLost", deviceResult("formats/fill", VK_ERROR_SURFACE_LOST_KHR), "SurfaceLostKHR\n",
     Error::surfaceLost},
    {"PresentModeCountDeviceLostIsUnknown", deviceResult("present_modes/count", VK_ERROR_DEVICE_LOST), "Unknown\n",
     Error::unknown},
    {"PresentModeFillOtherSuccessCode", deviceResult("present_modes/fill", VK_NOT_READY), "Unknown\n", Error::unknown},
    {"SupportSurfaceLost", deviceResult("support", VK_ERROR_SURFACE_LOST_KHR), "SurfaceLostKHR\n", Error::surfaceLost},
    {"SupportDoesNotAcceptIncomplete", deviceResult("support", VK_INCOMPLETE), "Unknown\n", Error::unknown},
    // The swapchain itself.
    {"CreateOutOfHostMemory", callResult("vkCreateSwapchainKHR", VK_ERROR_OUT_OF_HOST_MEMORY), "OutOfHostMemory\n",
     Error::outOfHostMemory},
    {"CreateOutOfDeviceMemory", callResult("vkCreateSwapchainKHR", VK_ERROR_OUT_OF_DEVICE_MEMORY),
     "OutOfDeviceMemory\n", Error::outOfDeviceMemory},
    {"CreateDeviceLost", callResult("vkCreateSwapchainKHR", VK_ERROR_DEVICE_LOST), "DeviceLost\n", Error::deviceLost},
    {"CreateSurfaceLost", callResult("vkCreateSwapchainKHR", VK_ERROR_SURFACE_LOST_KHR), "SurfaceLostKHR\n",
     Error::surfaceLost},
    {"CreateNativeWindowInUse", callResult("vkCreateSwapchainKHR", VK_ERROR_NATIVE_WINDOW_IN_USE_KHR),
     "NativeWindowInUseKHR\n", Error::nativeWindowInUse},
    {"CreateInitializationFailed", callResult("vkCreateSwapchainKHR", VK_ERROR_INITIALIZATION_FAILED),
     "InitializationFailed\n", Error::initializationFailed},
    {"CreateCompressionExhausted", callResult("vkCreateSwapchainKHR", VK_ERROR_COMPRESSION_EXHAUSTED_EXT),
     "CompressionExhaustedEXT\n", Error::compressionExhausted},
    {"CreateAnyOtherFailure", callResult("vkCreateSwapchainKHR", VK_ERROR_FORMAT_NOT_SUPPORTED), "Unknown\n",
     Error::unknown},
    // Its images, either call.
    {"ImageCountOutOfHostMemory", callResult("vkGetSwapchainImagesKHR/count", VK_ERROR_OUT_OF_HOST_MEMORY),
     "OutOfHostMemory\n", Error::outOfHostMemory},
    {"ImageFillOutOfDeviceMemory", callResult("vkGetSwapchainImagesKHR/fill", VK_ERROR_OUT_OF_DEVICE_MEMORY),
     "OutOfDeviceMemory\n", Error::outOfDeviceMemory},
    {"ImageCountDeviceLostIsUnknown", callResult("vkGetSwapchainImagesKHR/count", VK_ERROR_DEVICE_LOST), "Unknown\n",
     Error::unknown},
    {"ImageFillSurfaceLostIsUnknown", callResult("vkGetSwapchainImagesKHR/fill", VK_ERROR_SURFACE_LOST_KHR),
     "Unknown\n", Error::unknown},
    // The views; the second of three fails, so one is left for the tear-down.
    {"ViewOutOfHostMemory",
     [](fake::Driver& vk, fake::TestAllocator&) {
         // Calls are counted from zero, so index 1 is the second view; view#1 already exists when
         // it fails.
         vk.results_by_call["vkCreateImageView"][1] = VK_ERROR_OUT_OF_HOST_MEMORY;
     },
     "OutOfHostMemory\n", Error::outOfHostMemory, true},
    {"ViewOutOfDeviceMemory",
     [](fake::Driver& vk, fake::TestAllocator&) {
         vk.results_by_call["vkCreateImageView"][1] = VK_ERROR_OUT_OF_DEVICE_MEMORY;
     },
     "OutOfDeviceMemory\n", Error::outOfDeviceMemory, true},
    {"ViewInvalidOpaqueCaptureAddress",
     [](fake::Driver& vk, fake::TestAllocator&) {
         vk.results_by_call["vkCreateImageView"][1] = VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR;
     },
     "InvalidOpaqueCaptureAddressKHR\n", Error::invalidOpaqueCaptureAddress, true},
    {"ViewAnyOtherFailure",
     [](fake::Driver& vk, fake::TestAllocator&) { vk.results_by_call["vkCreateImageView"][1] = VK_ERROR_DEVICE_LOST; },
     "Unknown\n", Error::unknown, true},
    // The program's own lists, in the order they are taken.
    {"FormatListOutOfMemory", refuseAllocation(0), "OutOfMemory\n", Error::outOfMemory},
    {"PresentModeListOutOfMemory", refuseAllocation(1), "OutOfMemory\n", Error::outOfMemory},
    {"QueueFamilyListOutOfMemory", refuseAllocation(2), "OutOfMemory\n", Error::outOfMemory},
    {"ImageListReservationOutOfMemory", refuseAllocation(3), "OutOfMemory\n", Error::outOfMemory},
    {"TemporaryImageArrayOutOfMemory", refuseAllocation(4), "OutOfMemory\n", Error::outOfMemory},
    {"ViewListReservationOutOfMemory", refuseAllocation(0), "OutOfMemory\n", Error::outOfMemory, true},
};

class SwapchainFailure : public Swapchain, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SwapchainFailure, PrintsItsLineReturnsItsMemberAndKeepsNoTemporaryList) {
    const FailureCase& c = GetParam();
    if (c.in_views) {
        // For view rows the swapchain is made first and the failure is injected afterwards, so it
        // cannot hit swapchain creation.
        ASSERT_TRUE(createQuietly().has_value());
    }
    c.inject(vk(), memory);

    testing::StderrCapture capture;
    const auto done = c.in_views ? createImageViews(renderer()) : create();
    capture.restore();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(errorName(done.error()), errorName(c.returned));
    EXPECT_EQ(capture.text(), c.line);
    // Whatever the failing path, every temporary list has been freed by the time the error comes
    // back.
    EXPECT_EQ(memory.live(), keptBlocks());
    // What was made stays in the record, and the tear-down releases it once.
}

INSTANTIATE_TEST_SUITE_P(Rows, SwapchainFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Swapchain, ViewsAreTwoDimensionalColourViewsOfTheirImagesInOrder) {
    ASSERT_TRUE(createQuietly().has_value());
    ASSERT_TRUE(createImageViews(renderer()).has_value());

    ASSERT_EQ(renderer().swapchain_image_views.size(), 3u);
    ASSERT_EQ(vk().view_requests.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const VkImageViewCreateInfo& info = vk().view_requests[i];
        EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        EXPECT_EQ(info.pNext, nullptr);
        EXPECT_EQ(info.flags, 0u);
        // The i-th view is made from the i-th swapchain image, in order.
        EXPECT_EQ(info.image, fake::swapchainImage(1, i));
        EXPECT_EQ(info.viewType, VK_IMAGE_VIEW_TYPE_2D);
        EXPECT_EQ(info.format, VK_FORMAT_B8G8R8A8_SRGB);
        for (const VkComponentSwizzle swizzle :
             {info.components.r, info.components.g, info.components.b, info.components.a}) {
            EXPECT_EQ(swizzle, VK_COMPONENT_SWIZZLE_IDENTITY);
        }
        EXPECT_EQ(info.subresourceRange.aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
        EXPECT_EQ(info.subresourceRange.baseMipLevel, 0u);
        EXPECT_EQ(info.subresourceRange.levelCount, 1u);
        EXPECT_EQ(info.subresourceRange.baseArrayLayer, 0u);
        EXPECT_EQ(info.subresourceRange.layerCount, 1u);
        // The fake numbers views from 1 in the order they are made, so each stored handle matches
        // its image's position.
        EXPECT_EQ(fake::nameOf(renderer().swapchain_image_views[i]), "view#" + std::to_string(i + 1));
    }
}

} // namespace
} // namespace ostrel
