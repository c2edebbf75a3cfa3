/*
 * Checks how Vulkan result codes become the program's values and errors, using one command
 * description, list_query, that accepts two success codes and names two failures. A table of cases
 * runs through mapVkResult as a parameterized suite, and each row expects either a value or an
 * error. Two tests check the recorded error origin. A failing mapVkResult is expected to record
 * its own call site, while vkFailure only names an error and leaves the last origin as it was.
 * vkResultError needs no command description and is checked against a table of failure codes that
 * have errors of their own name.
 */
#include "renderer/vk_result.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ostrel {
namespace {

// A command that accepts VK_INCOMPLETE and names two of its failures.
constexpr VkOutcomes list_query{{VK_SUCCESS, VK_INCOMPLETE}, {Error::OutOfHostMemory, Error::LayerNotPresent}};

// One row of the table. Exactly one of value and error is set: value means the code must come back
// as the result, and error means it must be reported as that error.
struct MapCase {
    const char* name;
    VkResult result;
    std::optional<VkResult> value;
    std::optional<Error> error;
};

// GoogleTest calls this to print a parameter in failure messages, so a failing row is shown by its
// name alone.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Codes list_query does not name become Error::Unknown even when an error of their name exists.
// VK_ERROR_OUT_OF_DEVICE_MEMORY has OutOfDeviceMemory in named_codes below, but list_query does
// not list it, so it maps to Unknown.
const MapCase map_cases[] = {
    {"SuccessIsTheValue", VK_SUCCESS, VK_SUCCESS, {}},
    {"AcceptedSuccessCodeIsTheValue", VK_INCOMPLETE, VK_INCOMPLETE, {}},
    {"NamedFailure", VK_ERROR_OUT_OF_HOST_MEMORY, {}, Error::OutOfHostMemory},
    {"OtherNamedFailure", VK_ERROR_LAYER_NOT_PRESENT, {}, Error::LayerNotPresent},
    {"FailureTheCommandDoesNotName", VK_ERROR_OUT_OF_DEVICE_MEMORY, {}, Error::Unknown},
    {"SuccessCodeTheCommandDoesNotAccept", VK_TIMEOUT, {}, Error::Unknown},
    {"FailureWithoutAnErrorOfItsName", VK_ERROR_FORMAT_NOT_SUPPORTED, {}, Error::Unknown},
    {"CodeVulkanDoesNotDefine", static_cast<VkResult>(-123456), {}, Error::Unknown},
};

class MapVkResult : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapVkResult, GivesTheValueOrTheErrorTheCommandNames) {
    const MapCase& c = GetParam();
    const Result<VkResult> mapped = mapVkResult(c.result, list_query);
    if (c.value) {
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(*mapped, *c.value);
    } else {
        ASSERT_FALSE(mapped.has_value());
        // Errors are compared through errorName, so a mismatch shows as two names.
        EXPECT_EQ(errorName(mapped.error()), errorName(*c.error));
    }
}

// The generator turns each row's name into its test's name, so the names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, MapVkResult, ::testing::ValuesIn(map_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapVkResultOrigin, IsTheCallSite) {
    // The call under test must sit on the very next line, hence the +1. Moving it or splitting it
    // breaks the line comparison below.
    const auto line = std::source_location::current().line() + 1;
    const Result<VkResult> mapped = mapVkResult(VK_ERROR_DEVICE_LOST, list_query);
    ASSERT_FALSE(mapped.has_value());
    const ErrorOrigin origin = lastErrorOrigin();
    ASSERT_TRUE(origin.known);
    EXPECT_EQ(origin.where.line(), line);
    EXPECT_STREQ(origin.where.file_name(), std::source_location::current().file_name());
}

TEST(VkFailure, NamesTheSameErrorsWithoutRaisingThem) {
    // Marks the fail call on the next line as the last origin. The three vkFailure calls below
    // must leave it there.
    const auto marker_line = std::source_location::current().line() + 1;
    (void)fail(Error::OutOfMemory);
    EXPECT_EQ(vkFailure(VK_ERROR_LAYER_NOT_PRESENT, list_query), Error::LayerNotPresent);
    // VK_ERROR_DEVICE_LOST is not among list_query's failures, so it is Unknown. VK_INCOMPLETE is
    // an accepted success, so it gives no error at all.
    EXPECT_EQ(vkFailure(VK_ERROR_DEVICE_LOST, list_query), Error::Unknown);
    EXPECT_EQ(vkFailure(VK_INCOMPLETE, list_query), std::nullopt);
    EXPECT_EQ(lastErrorOrigin().where.line(), marker_line);
}

// Every Vulkan failure code with a name of its own among the errors, spelled
// from the Vulkan constant: no prefix, camel case, vendor suffix kept.
struct NamedCode {
    VkResult result;
    std::string_view name;
};

const NamedCode named_codes[] = {
    {VK_ERROR_OUT_OF_HOST_MEMORY, "OutOfHostMemory"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "OutOfDeviceMemory"},
    {VK_ERROR_INITIALIZATION_FAILED, "InitializationFailed"},
    {VK_ERROR_DEVICE_LOST, "DeviceLost"},
    {VK_ERROR_MEMORY_MAP_FAILED, "MemoryMapFailed"},
    {VK_ERROR_LAYER_NOT_PRESENT, "LayerNotPresent"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "ExtensionNotPresent"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "FeatureNotPresent"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "IncompatibleDriver"},
    {VK_ERROR_TOO_MANY_OBJECTS, "TooManyObjects"},
    {VK_ERROR_FRAGMENTED_POOL, "FragmentedPool"},
    {VK_ERROR_UNKNOWN, "Unknown"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "OutOfPoolMemory"},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, "InvalidExternalHandle"},
    {VK_ERROR_FRAGMENTATION_EXT, "FragmentationEXT"},
    {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR, "InvalidOpaqueCaptureAddressKHR"},
    {VK_ERROR_SURFACE_LOST_KHR, "SurfaceLostKHR"},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "NativeWindowInUseKHR"},
    {VK_ERROR_OUT_OF_DATE_KHR, "OutOfDateKHR"},
    {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, "FullScreenExclusiveModeLostEXT"},
    {VK_ERROR_COMPRESSION_EXHAUSTED_EXT, "CompressionExhaustedEXT"},
    {VK_ERROR_INVALID_SHADER_NV, "InvalidShaderNV"},
};

TEST(VkResultError, EveryNamedCodeBecomesTheErrorOfItsName) {
    for (const auto& [result, name] : named_codes) {
        const std::optional<Error> error = vkResultError(result);
        // Stops at the first code with no error and names it, before errorName would dereference
        // an empty optional.
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(errorName(*error), name);
    }
}

TEST(VkResultError, CodesWithoutANameHaveNoError) {
    // VK_ERROR_FORMAT_NOT_SUPPORTED is a failure but has no error of its own. vkResultError gives
    // nothing for it, while mapVkResult, given list_query, turns it into Unknown.
    for (const VkResult result : {VK_SUCCESS, VK_INCOMPLETE, VK_SUBOPTIMAL_KHR, VK_ERROR_FORMAT_NOT_SUPPORTED,
                                  VK_ERROR_VALIDATION_FAILED_EXT, VK_ERROR_INCOMPATIBLE_DISPLAY_KHR}) {
        EXPECT_FALSE(vkResultError(result).has_value()) << result;
    }
}

} // namespace
} // namespace ostrel
