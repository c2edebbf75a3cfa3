#pragma once

// Turning a VkResult into a value or an Error. Each Vulkan command documents
// which success codes it can return and which failures; both lists are stated
// once per command, as a constant (renderer/vk_outcomes.hpp), and every
// result of that command goes through mapVkResult:
//
//     inline constexpr VkOutcomes create_device{
//         {VK_SUCCESS}, {Error::OutOfHostMemory, Error::OutOfDeviceMemory, Error::DeviceLost}};
//     auto created = mapVkResult(table.vkCreateDevice(...), vk_outcomes::create_device);
//
// An accepted code comes back as the value (so VK_INCOMPLETE or
// VK_SUBOPTIMAL_KHR stay visible to the caller); a failure the command names
// becomes the Error of the same name; anything else becomes Error::Unknown.
// Where a failure is only printed and dropped, vkFailure gives the same error
// without raising it.

#include "core/error.hpp"
#include "renderer/vulkan.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <source_location>
#include <span>
#include <utility>

namespace ostrel {

namespace vk_result_detail {

// The Vulkan result codes that have a name of their own among the errors.
inline constexpr std::pair<VkResult, Error> named_results[] = {
    {VK_ERROR_OUT_OF_HOST_MEMORY, Error::OutOfHostMemory},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, Error::OutOfDeviceMemory},
    {VK_ERROR_INITIALIZATION_FAILED, Error::InitializationFailed},
    {VK_ERROR_DEVICE_LOST, Error::DeviceLost},
    {VK_ERROR_MEMORY_MAP_FAILED, Error::MemoryMapFailed},
    {VK_ERROR_LAYER_NOT_PRESENT, Error::LayerNotPresent},
    {VK_ERROR_EXTENSION_NOT_PRESENT, Error::ExtensionNotPresent},
    {VK_ERROR_FEATURE_NOT_PRESENT, Error::FeatureNotPresent},
    {VK_ERROR_INCOMPATIBLE_DRIVER, Error::IncompatibleDriver},
    {VK_ERROR_TOO_MANY_OBJECTS, Error::TooManyObjects},
    {VK_ERROR_FRAGMENTED_POOL, Error::FragmentedPool},
    {VK_ERROR_UNKNOWN, Error::Unknown},
    {VK_ERROR_OUT_OF_POOL_MEMORY, Error::OutOfPoolMemory},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, Error::InvalidExternalHandle},
    {VK_ERROR_FRAGMENTATION_EXT, Error::FragmentationEXT},
    {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR, Error::InvalidOpaqueCaptureAddressKHR},
    {VK_ERROR_SURFACE_LOST_KHR, Error::SurfaceLostKHR},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, Error::NativeWindowInUseKHR},
    {VK_ERROR_OUT_OF_DATE_KHR, Error::OutOfDateKHR},
    {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, Error::FullScreenExclusiveModeLostEXT},
    {VK_ERROR_COMPRESSION_EXHAUSTED_EXT, Error::CompressionExhaustedEXT},
    {VK_ERROR_INVALID_SHADER_NV, Error::InvalidShaderNV},
};

constexpr bool namesAResult(Error error) {
    for (const auto& [result, name] : named_results) {
        if (name == error) return true;
    }
    return false;
}

// Not constexpr: reaching it while building a VkOutcomes constant makes that
// constant a compile error.
void failureWithoutVulkanResult();
void successCodeIsAFailure();

} // namespace vk_result_detail

// The Error named after a Vulkan failure code, if it has one.
constexpr std::optional<Error> vkResultError(VkResult result) {
    for (const auto& [code, name] : vk_result_detail::named_results) {
        if (code == result) return name;
    }
    return std::nullopt;
}

// What one Vulkan command may report: the codes it accepts as success and the
// failures it names. Checked at compile time: every failure must be the name
// of a Vulkan error code, and no accepted code may be an error code.
template <std::size_t Accepted, std::size_t Failures> struct VkOutcomes {
    std::array<VkResult, Accepted> accepted{};
    std::array<Error, Failures> failures{};

    consteval VkOutcomes(const VkResult (&accepts)[Accepted], const Error (&fails)[Failures]) {
        for (std::size_t i = 0; i < Accepted; ++i) {
            if (accepts[i] < 0) vk_result_detail::successCodeIsAFailure();
            accepted[i] = accepts[i];
        }
        for (std::size_t i = 0; i < Failures; ++i) {
            if (!vk_result_detail::namesAResult(fails[i])) vk_result_detail::failureWithoutVulkanResult();
            failures[i] = fails[i];
        }
    }

    friend constexpr bool operator==(const VkOutcomes&, const VkOutcomes&) = default;
};

// The error that `result` stands for, or none when the command accepts it.
// Raises nothing: for failures that are reported on the spot and go no further.
std::optional<Error> vkFailure(VkResult result, std::span<const VkResult> accepted, std::span<const Error> failures);

template <std::size_t Accepted, std::size_t Failures>
std::optional<Error> vkFailure(VkResult result, const VkOutcomes<Accepted, Failures>& outcomes) {
    return vkFailure(result, std::span(outcomes.accepted), std::span(outcomes.failures));
}

// The accepted code, or the error raised at `where`.
template <std::size_t Accepted, std::size_t Failures>
Result<VkResult> mapVkResult(VkResult result, const VkOutcomes<Accepted, Failures>& outcomes,
                             std::source_location where = std::source_location::current()) {
    if (const std::optional<Error> failure = vkFailure(result, outcomes)) return fail(*failure, where);
    return result;
}

} // namespace ostrel
