// Choosing the physical device, against the fake driver's GPUs.

#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using fake::FakeVulkanTest;
using Strings = std::vector<std::string>;

// Fixture around pickPhysicalDevice, with helpers that run it on the fake instance and surface 1
// and pick out the log entries about one GPU.
class DeviceSelection : public FakeVulkanTest {
protected:
    Result<SuitableDevice> pick() {
        return pickPhysicalDevice(fake::instanceTable(), fake::instance(), allocator(), fake::surface(1));
    }
    // Events that concern one GPU.
    Strings eventsOf(std::string_view gpu) {
        // Matches the tag anywhere in the event text, so "gpu#1" picks up each call the fake
        // logged for device 1.
        Strings matching;
        for (const std::string& event : vk().events) {
            if (event.find(gpu) != std::string::npos) matching.push_back(event);
        }
        return matching;
    }
};

// The choice is the first device in enumeration order that qualifies. A CPU device listed before a
// discrete GPU still wins, and the search stops there, so no call names the second device.
TEST_F(DeviceSelection, OfTwoQualifyingDevicesTheFirstWinsWhateverItsType) {
    // Fields not named keep the fake's defaults, which qualify, as the other tests here rely on.
    vk().devices = {fake::PhysicalDevice{.name = "Software", .type = VK_PHYSICAL_DEVICE_TYPE_CPU},
                    fake::PhysicalDevice{.name = "Discrete", .type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}};
    const auto chosen = pick();
    ASSERT_TRUE(chosen.has_value()) << errorName(chosen.error());
    EXPECT_EQ(chosen->physical_device, fake::physicalDevice(0));
    EXPECT_STREQ(chosen->properties.deviceName, "Software");
    EXPECT_EQ(chosen->properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
    EXPECT_TRUE(eventsOf("gpu#1").empty()) << "the second device was looked at";
}

// An empty enumeration is not an error of its own; it ends as NoSuitableDevice, just like a list
// with no qualifying device.
TEST_F(DeviceSelection, ZeroDevicesGiveNoSuitableDevice) {
    vk().devices.clear();
    const auto chosen = pick();
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(errorName(chosen.error()), "NoSuitableDevice");
}

// Device 0, the only one, offers the swapchain but not dynamic rendering.
TEST_F(DeviceSelection, NoQualifyingDeviceGivesNoSuitableDevice) {
    vk().devices[0].extensions = {"VK_KHR_swapchain"};
    const auto chosen = pick();
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(errorName(chosen.error()), "NoSuitableDevice");
}

// Each case spoils the first of two devices; the second, sound one is chosen.
struct DisqualifyCase {
    const char* name;
    // spoil edits the first device in place before pick runs.
    std::function<void(fake::PhysicalDevice&)> spoil;
};

void PrintTo(const DisqualifyCase& c, std::ostream* os) { *os << c.name; }

// Pads the name with 'x' up to VK_MAX_EXTENSION_NAME_SIZE characters, so the fixed name field
// holds no NUL. For "VK_KHR_dynamic_rendering" (24 characters) that adds 232 'x'. Reading the
// field whole then gives a full-length name that is not the required one.
std::string unterminated(std::string_view start) {
    std::string name(start);
    name.resize(VK_MAX_EXTENSION_NAME_SIZE, 'x');
    return name;
}

// Required extensions must match whole names: "VK_KHR_dynamic_rendering_local_read" does not stand
// for dynamic rendering, nor "VK_KHR_swapchain_mutable_format" for the swapchain. A device also
// needs at least one surface format, one present mode, a graphics family and a family that
// presents.
const DisqualifyCase disqualify_cases[] = {
    {"LacksDynamicRendering", [](auto& gpu) { gpu.extensions = {"VK_KHR_swapchain"}; }},
    {"LacksSwapchain", [](auto& gpu) { gpu.extensions = {"VK_KHR_dynamic_rendering", "VK_KHR_maintenance1"}; }},
    {"LacksDynamicRenderingWhateverItsApiVersion",
     [](auto& gpu) { gpu.extensions = {"VK_KHR_swapchain", "VK_KHR_dynamic_rendering_local_read"}; }},
    {"ANameThatOnlyBeginsWithARequiredOne",
     [](auto& gpu) { gpu.extensions = {"VK_KHR_swapchain_mutable_format", "VK_KHR_dynamic_rendering"}; }},
    {"ANameFieldWithoutNulIsReadWhole",
     [](auto& gpu) { gpu.extensions = {"VK_KHR_swapchain", unterminated("VK_KHR_dynamic_rendering")}; }},
    {"NoSurfaceFormat", [](auto& gpu) { gpu.formats.clear(); }},
    {"NoPresentMode", [](auto& gpu) { gpu.present_modes.clear(); }},
    {"NoGraphicsFamily", [](auto& gpu) { gpu.queue_families = {{VK_QUEUE_COMPUTE_BIT, true}}; }},
    {"NoFamilyThatPresents",
     [](auto& gpu) { gpu.queue_families = {{VK_QUEUE_GRAPHICS_BIT, false}, {VK_QUEUE_TRANSFER_BIT, false}}; }},
    {"NoQueueFamilies", [](auto& gpu) { gpu.queue_families = {}; }},
};

class DisqualifiedDevice : public DeviceSelection, public ::testing::WithParamInterface<DisqualifyCase> {};

TEST_P(DisqualifiedDevice, IsPassedOverForTheNext) {
    // Device 0 is spoilt, so the choice must fall on device 1, whose name is copied into the
    // returned properties.
    vk().devices = {fake::PhysicalDevice{.name = "Spoilt"}, fake::PhysicalDevice{.name = "Sound"}};
    GetParam().spoil(vk().devices[0]);
    const auto chosen = pick();
    ASSERT_TRUE(chosen.has_value()) << errorName(chosen.error());
    EXPECT_EQ(chosen->physical_device, fake::physicalDevice(1));
    EXPECT_STREQ(chosen->properties.deviceName, "Sound");
}

INSTANTIATE_TEST_SUITE_P(Cases, DisqualifiedDevice, ::testing::ValuesIn(disqualify_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// checkSurfaceSupport asks for both lists before judging. An empty format list already makes the
// answer false, but the present-mode query still runs, and no other query is made.
TEST_F(DeviceSelection, ThePresentModesAreAskedForEvenWithoutSurfaceFormats) {
    vk().devices[0].formats.clear();
    const auto supported = checkSurfaceSupport(fake::instanceTable(), fake::physicalDevice(0), fake::surface(1));
    ASSERT_TRUE(supported.has_value());
    EXPECT_FALSE(*supported);
    EXPECT_EQ(vk().events, (Strings{"vkGetPhysicalDeviceSurfaceFormatsKHR gpu#0 surface#1",
                                    "vkGetPhysicalDeviceSurfacePresentModesKHR gpu#0 surface#1"}));
}

// families gives each queue family's flags and whether it presents. found is the expected pair, or
// nullopt when one kind is missing.
struct FamilyCase {
    const char* name;
    std::vector<fake::QueueFamily> families;
    std::optional<QueueFamilyIndices> found;
    // Families asked whether they can present, in order.
    std::vector<int> asked;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

// Shorthand for the rows below.
constexpr VkQueueFlags graphics = VK_QUEUE_GRAPHICS_BIT;

// Each search takes its own first match. In PresentOnlyThenBoth, family 0 has no flags but
// presents, so present is 0, and family 1 is the first graphics family, giving {1, 0}. Only family
// 0 is asked, because no family is asked once a presenting one is found. NoGraphics still finds a
// presenter but returns nullopt.
const FamilyCase family_cases[] = {
    {"PresentOnlyThenBoth", {{0, true}, {graphics, true}}, QueueFamilyIndices{1, 0}, {0}},
    {"OneFamilyForBoth", {{graphics, true}}, QueueFamilyIndices{0, 0}, {0}},
    {"GraphicsThenPresent", {{graphics, false}, {VK_QUEUE_TRANSFER_BIT, true}}, QueueFamilyIndices{0, 1}, {0, 1}},
    {"EachSearchTakesItsOwnFirst", {{graphics, false}, {graphics, true}}, QueueFamilyIndices{0, 1}, {0, 1}},
    {"PresentIsNeverAskedAgain",
     {{VK_QUEUE_COMPUTE_BIT, true}, {graphics, true}, {graphics, true}},
     QueueFamilyIndices{1, 0},
     {0}},
    {"NoPresentation", {{graphics, false}, {graphics, false}}, std::nullopt, {0, 1}},
    {"NoGraphics", {{VK_QUEUE_COMPUTE_BIT, true}}, std::nullopt, {0}},
};

class QueueFamilySearch : public DeviceSelection, public ::testing::WithParamInterface<FamilyCase> {};

// found is a Result wrapping an optional. The outer layer carries query errors; the inner one is
// empty when no pair exists.
TEST_P(QueueFamilySearch, FindsTheFirstOfEachKindIndependently) {
    const FamilyCase& c = GetParam();
    // Replaces device 0's families; everything else stays as the fake sets it.
    vk().devices[0].queue_families = c.families;
    const auto found = findQueueFamilies(fake::instanceTable(), fake::physicalDevice(0), allocator(), fake::surface(1));
    ASSERT_TRUE(found.has_value()) << errorName(found.error());
    ASSERT_EQ(found->has_value(), c.found.has_value());
    if (c.found) {
        EXPECT_EQ((*found)->graphics_family, c.found->graphics_family);
        EXPECT_EQ((*found)->present_family, c.found->present_family);
    }
    Strings asked;
    // Builds the support queries the fake must have logged, in the order the families were asked.
    for (const int family : c.asked) {
        asked.push_back("vkGetPhysicalDeviceSurfaceSupportKHR gpu#0 family " + std::to_string(family) + " surface#1");
    }
    EXPECT_EQ(fake::eventsStartingWith("vkGetPhysicalDeviceSurfaceSupportKHR"), asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueFamilySearch, ::testing::ValuesIn(family_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What each query's results do to the selection. Errors end it at once, even
// though a second, sound device would qualify; accepted codes do not.
struct QueryCase {
    // arrange spoils a query on device 0 or an allocation. When error is set, pick must return it;
    // nullopt means the accepted result must not stop device 0 from being chosen.
    const char* name;
    std::function<void(fake::Driver&, fake::TestAllocator&)> arrange;
    std::optional<Error> error;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Count queries and fills are arranged apart, under "/count" and "/fill". VK_INCOMPLETE on a fill
// or on the formats is accepted, but on the present-support query it becomes Error::Unknown. Going
// by the case names, refuse_allocation 0, 1 and 2 hit the device list, the extension array and the
// queue family list.
const QueryCase query_cases[] = {
    {"DeviceCountFails",
     [](auto& vk, auto&) { vk.results["vkEnumeratePhysicalDevices/count"] = VK_ERROR_INITIALIZATION_FAILED; },
     Error::InitializationFailed},
    {"DeviceFillUnnamedFailure",
     [](auto& vk, auto&) { vk.results["vkEnumeratePhysicalDevices/fill"] = VK_ERROR_LAYER_NOT_PRESENT; },
     Error::Unknown},
    {"DeviceFillIncompleteIsAccepted",
     [](auto& vk, auto&) { vk.results["vkEnumeratePhysicalDevices/fill"] = VK_INCOMPLETE; }, std::nullopt},
    {"DeviceListAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 0; }, Error::OutOfMemory},
    {"ExtensionCountFails",
     [](auto& vk, auto&) { vk.devices[0].results["extensions/count"] = VK_ERROR_LAYER_NOT_PRESENT; },
     Error::LayerNotPresent},
    {"ExtensionFillUnnamedFailure",
     [](auto& vk, auto&) { vk.devices[0].results["extensions/fill"] = VK_ERROR_SURFACE_LOST_KHR; }, Error::Unknown},
    {"ExtensionFillIncompleteIsAccepted",
     [](auto& vk, auto&) { vk.devices[0].results["extensions/fill"] = VK_INCOMPLETE; }, std::nullopt},
    {"ExtensionArrayAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 1; }, Error::OutOfMemory},
    {"SurfaceLostOnFormats", [](auto& vk, auto&) { vk.devices[0].results["formats"] = VK_ERROR_SURFACE_LOST_KHR; },
     Error::SurfaceLostKHR},
    {"FormatsIncompleteIsAccepted", [](auto& vk, auto&) { vk.devices[0].results["formats"] = VK_INCOMPLETE; },
     std::nullopt},
    {"PresentModesOutOfDeviceMemory",
     [](auto& vk, auto&) { vk.devices[0].results["present_modes"] = VK_ERROR_OUT_OF_DEVICE_MEMORY; },
     Error::OutOfDeviceMemory},
    {"PresentModesUnnamedFailure",
     [](auto& vk, auto&) { vk.devices[0].results["present_modes"] = VK_ERROR_DEVICE_LOST; }, Error::Unknown},
    {"QueueFamilyListAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 2; }, Error::OutOfMemory},
    {"SurfaceLostOnPresentSupport",
     [](auto& vk, auto&) { vk.devices[0].results["support"] = VK_ERROR_SURFACE_LOST_KHR; }, Error::SurfaceLostKHR},
    {"PresentSupportOutOfHostMemory",
     [](auto& vk, auto&) { vk.devices[0].results["support"] = VK_ERROR_OUT_OF_HOST_MEMORY; }, Error::OutOfHostMemory},
    {"PresentSupportDoesNotAcceptIncomplete", [](auto& vk, auto&) { vk.devices[0].results["support"] = VK_INCOMPLETE; },
     Error::Unknown},
};

class SelectionQuery : public DeviceSelection, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(SelectionQuery, AnErrorEndsTheSelection) {
    // A second, sound device shows that an error is not skipped in favour of the next device.
    vk().devices = {fake::PhysicalDevice{.name = "First"}, fake::PhysicalDevice{.name = "Second"}};
    GetParam().arrange(vk(), memory);
    const auto chosen = pick();
    if (GetParam().error) {
        ASSERT_FALSE(chosen.has_value());
        EXPECT_EQ(errorName(chosen.error()), errorName(*GetParam().error));
        // After an error from device 0, nothing at all is logged for device 1.
        EXPECT_TRUE(eventsOf("gpu#1").empty()) << "the second device was tried after an error";
    } else {
        ASSERT_TRUE(chosen.has_value()) << errorName(chosen.error());
        // With an accepted code, device 0 still qualifies and wins.
        EXPECT_EQ(chosen->physical_device, fake::physicalDevice(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectionQuery, ::testing::ValuesIn(query_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
