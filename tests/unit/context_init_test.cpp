// Building and tearing down the GPU context against the fake driver.

#include "tests/support/output_capture.hpp"
#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

class GraphicsContextBuild : public fake::FakeVulkanTest {};

// Every build uses the same application name and the fake GLFW; only the allocator varies.
Result<GraphicsContext> build(Allocator allocator) {
    return initGraphicsContext(allocator, "Ostrel", nullptr, fake::glfw());
}

TEST_F(GraphicsContextBuild, ABuiltContextIsCompleteAndTearsDownDeviceSurfaceInstance) {
    const auto context = build(allocator());
    ASSERT_TRUE(context.has_value()) << errorName(context.error());

    EXPECT_EQ(context->instance, fake::instance());
    EXPECT_EQ(context->surface, fake::surface(1));
    EXPECT_EQ(context->physical_device, fake::physicalDevice(0));
    EXPECT_STREQ(context->properties.deviceName, "Fake GPU");
    EXPECT_EQ(context->memory_properties.memoryTypeCount, 2u);
    EXPECT_EQ(context->memory_properties.memoryHeapCount, 1u);
    EXPECT_EQ(context->device, fake::device());
    // One family serves both: the same queue twice, always queue 0.
    EXPECT_EQ(context->graphics_queue.handle, fake::queue(0));
    EXPECT_EQ(context->graphics_queue.family, 0u);
    EXPECT_EQ(context->present_queue.handle, fake::queue(0));
    EXPECT_EQ(context->present_queue.family, 0u);
    // One vkGetDeviceQueue per queue even when both come from the same family, so the two calls
    // are not merged.
    EXPECT_EQ(fake::eventsStartingWith("vkGetDeviceQueue"),
              (Strings{"vkGetDeviceQueue family 0 index 0", "vkGetDeviceQueue family 0 index 0"}));
    // The fake tracks objects still alive; a full build leaves exactly these three.
    EXPECT_EQ(vk().live, (std::set<std::string>{"instance", "surface#1", "device"}));

    vk().events.clear();
    deinitGraphicsContext(*context);
    // Teardown is newest first: the device, then the surface, then the instance.
    EXPECT_EQ(vk().events,
              (Strings{"vkDestroyDevice device", "vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance"}));
    EXPECT_TRUE(vk().live.empty());
}

TEST_F(GraphicsContextBuild, SeparateFamiliesGiveSeparateQueues) {
    // Family 0 has no queue flags and family 1 only the graphics bit, so graphics must come from
    // family 1, while presentation, per the result, comes from family 0.
    vk().devices[0].queue_families = {{0, true}, {VK_QUEUE_GRAPHICS_BIT, false}};
    const auto context = build(allocator());
    ASSERT_TRUE(context.has_value()) << errorName(context.error());
    EXPECT_EQ(context->graphics_queue.handle, fake::queue(1));
    EXPECT_EQ(context->graphics_queue.family, 1u);
    EXPECT_EQ(context->present_queue.handle, fake::queue(0));
    EXPECT_EQ(context->present_queue.family, 0u);
    deinitGraphicsContext(*context);
}

TEST_F(GraphicsContextBuild, TheInstanceNamesApplicationAndEngineAlikeForVulkan12) {
    const auto context = build(allocator());
    ASSERT_TRUE(context.has_value());
    // Destroyed before the checks; the fake keeps the recorded instance request after teardown.
    deinitGraphicsContext(*context);

    ASSERT_TRUE(vk().instance_request.has_value());
    const fake::InstanceRequest& request = *vk().instance_request;
    EXPECT_EQ(request.type, VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    EXPECT_EQ(request.next, nullptr);
    EXPECT_EQ(request.layer_count, 0u);
    EXPECT_EQ(request.application_info_type, VK_STRUCTURE_TYPE_APPLICATION_INFO);
    EXPECT_EQ(request.application_info_next, nullptr);
    EXPECT_EQ(request.application_name, "Ostrel");
    EXPECT_EQ(request.engine_name, "Ostrel");
    EXPECT_EQ(request.application_version, 0u);
    EXPECT_EQ(request.engine_version, 0u);
    // 0x402000 is version 1.2.0 in Vulkan's packing: major 1 shifted by 22 bits (0x400000) plus
    // minor 2 shifted by 12 (0x2000).
    EXPECT_EQ(request.api_version, 0x402000u);
}

struct InstanceExtensionCase {
    const char* name;
    // Extension names the fake offers after GLFW's required ones.
    Strings offered_besides_glfw;
    // Names expected in the request after GLFW's, in this order.
    Strings enabled_after_glfw;
};

void PrintTo(const InstanceExtensionCase& c, std::ostream* os) { *os << c.name; }

// Every offered record named exactly VK_KHR_portability_enumeration is appended once per record,
// so two offers enable it twice; other names such as VK_EXT_debug_utils are left out, and a longer
// name with the same start does not match.
const InstanceExtensionCase instance_extension_cases[] = {
    {"WithoutPortabilityOnlyGlfwsNames", {}, {}},
    {"PortabilityOffered", {"VK_KHR_portability_enumeration"}, {"VK_KHR_portability_enumeration"}},
    {"OnceForEveryRecordThatMatches",
     {"VK_KHR_portability_enumeration", "VK_EXT_debug_utils", "VK_KHR_portability_enumeration"},
     {"VK_KHR_portability_enumeration", "VK_KHR_portability_enumeration"}},
    {"ALongerNameDoesNotMatch", {"VK_KHR_portability_enumeration2"}, {}},
};

class InstanceExtensions : public GraphicsContextBuild, public ::testing::WithParamInterface<InstanceExtensionCase> {};

TEST_P(InstanceExtensions, AreGlfwsInItsOrderThenTheOfferedOptionalOnes) {
    const InstanceExtensionCase& c = GetParam();
    for (const std::string& name : c.offered_besides_glfw)
        vk().instance_extensions.push_back(name);

    const auto context = build(allocator());
    ASSERT_TRUE(context.has_value()) << errorName(context.error());
    deinitGraphicsContext(*context);

    // GLFW's required names as the fake reports them, kept first and in that order.
    Strings expected{"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface"};
    expected.insert(expected.end(), c.enabled_after_glfw.begin(), c.enabled_after_glfw.end());
    ASSERT_TRUE(vk().instance_request.has_value());
    EXPECT_EQ(vk().instance_request->extensions, expected);
    // Flags stay 0 even in rows where the portability name is enabled.
    EXPECT_EQ(vk().instance_request->flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstanceExtensions, ::testing::ValuesIn(instance_extension_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GlfwNoArrayCase {
    const char* name;
    const char* description;
    std::string_view line;
};

void PrintTo(const GlfwNoArrayCase& c, std::ostream* os) { *os << c.name; }

const GlfwNoArrayCase glfw_no_array_cases[] = {
    {"WithGlfwsDescription", "Vulkan: Loader not found",
     "error: failed to get required vulkan instance extensions: error=Vulkan: Loader not found\n"},
    {"WithoutARecordedError", nullptr,
     "error: failed to get required vulkan instance extensions: error=no GLFW error recorded (the Vulkan loader "
     "lacks the window surface extensions)\n"},
};

class GlfwGivesNoExtensionArray : public GraphicsContextBuild, public ::testing::WithParamInterface<GlfwNoArrayCase> {};

TEST_P(GlfwGivesNoExtensionArray, LogsOneLineAndFailsWithCode) {
    // With no array from GLFW the build stops at its first step.
    vk().glfw_extensions.reset();
    // nullptr means GLFW has no error recorded, which the log line then says instead.
    vk().glfw_error_description = GetParam().description;

    testing::StderrCapture capture;
    const auto context = build(allocator());
    // Capture ends before the checks, so only the build's output is compared.
    capture.restore();

    ASSERT_FALSE(context.has_value());
    // The failure comes back as the generic code error.
    EXPECT_EQ(errorName(context.error()), "code");
    EXPECT_EQ(capture.text(), GetParam().line);
    EXPECT_TRUE(vk().events.empty());
    // No event and no host allocation: nothing was made, so nothing needs release.
    EXPECT_EQ(memory.allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlfwGivesNoExtensionArray, ::testing::ValuesIn(glfw_no_array_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The failure table of the context build: for each failing step, the error and
// what is released, in order. The log keeps destroys and returned lists; the
// context's own lists are the name list (GLFW's three names and one spare:
// "free 32") and the instance-extension array (three records: "free 780").
// Device selection and the logical device return their own lists before they
// come back ("free 520" extension records, "free 24" queue families, "free 8"
// devices; "free 16" device names).
struct FailureRow {
    const char* name;
    // Sets up the one failure on the fake driver or the test allocator before building.
    std::function<void(fake::Driver&, fake::TestAllocator&)> arrange;
    Error error;
    Strings released;
};

void PrintTo(const FailureRow& c, std::ostream* os) { *os << c.name; }

const Strings selection_lists{"free 520", "free 24", "free 8"};
const Strings logical_device_lists{"free 520", "free 16"};

// Joins the expected lists in the order given, which is the order of release.
Strings concat(std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Rows follow the build in order. missing names a command the fake will not resolve: the base
// table fails before anything exists, an instance command after the instance, a device command
// after the device. refuse_allocation 0 refuses the name list and 1 the extension array. With no
// physical device the selection frees nothing of its own; a failed formats query frees only two of
// its three lists. Results without a named error become Unknown.
const FailureRow failure_rows[] = {
    {"BaseTableLoad",
     [](auto& vk, auto&) { vk.missing = "vkEnumerateInstanceExtensionProperties"; },
     Error::CommandLoadFailure,
     {}},
    {"GlfwGivesNoExtensionArray", [](auto& vk, auto&) { vk.glfw_extensions.reset(); }, Error::code, {}},
    {"NameListAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 0; }, Error::OutOfMemory, {}},
    {"ExtensionCount",
     [](auto& vk, auto&) { vk.results["vkEnumerateInstanceExtensionProperties/count"] = VK_ERROR_LAYER_NOT_PRESENT; },
     Error::LayerNotPresent,
     {"free 32"}},
    {"ExtensionCountUnnamedFailure",
     [](auto& vk, auto&) { vk.results["vkEnumerateInstanceExtensionProperties/count"] = VK_ERROR_SURFACE_LOST_KHR; },
     Error::Unknown,
     {"free 32"}},
    {"ExtensionArrayAllocation",
     [](auto&, auto& memory) { memory.refuse_allocation = 1; },
     Error::OutOfMemory,
     {"free 32"}},
    {"ExtensionFill",
     [](auto& vk, auto&) { vk.results["vkEnumerateInstanceExtensionProperties/fill"] = VK_ERROR_OUT_OF_DEVICE_MEMORY; },
     Error::OutOfDeviceMemory,
     {"free 780", "free 32"}},
    {"OptionalNameAppend",
     [](auto& vk, auto& memory) {
         // The second portability record outgrows the one spare slot.
         vk.instance_extensions.push_back("VK_KHR_portability_enumeration");
         vk.instance_extensions.push_back("VK_KHR_portability_enumeration");
         // Allocation 2 comes after the name list and the extension array, so it is the name
         // list's growth; the array now holds five records, 1300 = 5 × 260 bytes, by the 780 for
         // three.
         memory.refuse_allocation = 2;
     },
     Error::OutOfMemory,
     {"free 1300", "free 32"}},
    {"CreateInstance",
     [](auto& vk, auto&) { vk.results["vkCreateInstance"] = VK_ERROR_INCOMPATIBLE_DRIVER; },
     Error::IncompatibleDriver,
     {"free 780", "free 32"}},
    {"CreateInstanceUnnamedFailure",
     [](auto& vk, auto&) { vk.results["vkCreateInstance"] = VK_ERROR_DEVICE_LOST; },
     Error::Unknown,
     {"free 780", "free 32"}},
    {"InstanceTableLoad",
     [](auto& vk, auto&) { vk.missing = "vkGetPhysicalDeviceSurfacePresentModesKHR"; },
     Error::CommandLoadFailure,
     {"vkDestroyInstance instance", "free 780", "free 32"}},
    {"ContextSurface",
     [](auto& vk, auto&) { vk.surface_results = {VK_ERROR_INITIALIZATION_FAILED}; },
     Error::SurfaceInitFailed,
     {"vkDestroyInstance instance", "free 780", "free 32"}},
    {"NoPhysicalDevice",
     [](auto& vk, auto&) { vk.devices.clear(); },
     Error::NoSuitableDevice,
     {"vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance", "free 780", "free 32"}},
    {"DeviceSelectionError",
     [](auto& vk, auto&) { vk.devices[0].results["formats"] = VK_ERROR_SURFACE_LOST_KHR; },
     Error::SurfaceLostKHR,
     {"free 520", "free 8", "vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance", "free 780", "free 32"}},
    {"LogicalDevice", [](auto& vk, auto&) { vk.results["vkCreateDevice"] = VK_ERROR_FEATURE_NOT_PRESENT; },
     Error::FeatureNotPresent,
     concat({selection_lists,
             logical_device_lists,
             {"vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance", "free 780", "free 32"}})},
    {"DeviceTableLoad", [](auto& vk, auto&) { vk.missing = "vkCmdEndRenderingKHR"; }, Error::CommandLoadFailure,
     concat({selection_lists,
             logical_device_lists,
             {"vkDestroyDevice device", "vkDestroySurfaceKHR surface#1", "vkDestroyInstance instance", "free 780",
              "free 32"}})},
};

class ContextBuildFailure : public GraphicsContextBuild, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ContextBuildFailure, ReleasesWhatItMadeNewestFirst) {
    const FailureRow& row = GetParam();
    row.arrange(vk(), memory);

    testing::StderrCapture capture; // the GLFW row logs a line; it is checked on its own
    const auto context = build(allocator());
    capture.restore();

    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(errorName(context.error()), errorName(row.error));
    Strings released;
    // Only releases are compared: destroy commands and allocator frees, in the order they
    // happened.
    for (const std::string& event : vk().events) {
        if (event.starts_with("vkDestroy") || event.starts_with("free ")) released.push_back(event);
    }
    EXPECT_EQ(released, row.released);
    EXPECT_TRUE(vk().live.empty()) << "a Vulkan object outlived the failed build";
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ContextBuildFailure, ::testing::ValuesIn(failure_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphicsContextBuild, AContextSurfaceFailureIsSurfaceInitFailedWhateverTheResult) {
    for (const VkResult result : {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_EXTENSION_NOT_PRESENT, VK_INCOMPLETE}) {
        // Clears the fake between results, so each try starts from a fresh driver.
        fake::reset();
        // VK_INCOMPLETE is a success code in Vulkan, yet it still counts as a failure here and
        // gives SurfaceInitFailed like the two error codes.
        vk().surface_results = {result};
        const auto surface = createContextSurface(fake::instance(), nullptr, fake::glfw());
        ASSERT_FALSE(surface.has_value());
        EXPECT_EQ(errorName(surface.error()), "SurfaceInitFailed");
    }
}

} // namespace
} // namespace ostrel
