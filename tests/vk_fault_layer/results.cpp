/*
 * Maps VkResult codes to names and back, using one constexpr table of name and code pairs that
 * both directions search linearly. parseResult tries the names first and then a whole-string
 * decimal integer, so codes without a name can still be written. resultName returns the first
 * entry that matches a code. That is why canonical names come before aliases that share the same
 * value. A code with no entry prints as its decimal number.
 */
#include "results.hpp"

#include <charconv>
#include <utility>

namespace fault_layer {

namespace {

// Canonical names first: the log prints the first name of a code.
constexpr std::pair<std::string_view, VkResult> result_names[] = {
#define NAME(code) {#code, code}
    NAME(VK_SUCCESS),
    NAME(VK_NOT_READY),
    NAME(VK_TIMEOUT),
    NAME(VK_EVENT_SET),
    NAME(VK_EVENT_RESET),
    NAME(VK_INCOMPLETE),
    NAME(VK_ERROR_OUT_OF_HOST_MEMORY),
    NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY),
    NAME(VK_ERROR_INITIALIZATION_FAILED),
    NAME(VK_ERROR_DEVICE_LOST),
    NAME(VK_ERROR_MEMORY_MAP_FAILED),
    NAME(VK_ERROR_LAYER_NOT_PRESENT),
    NAME(VK_ERROR_EXTENSION_NOT_PRESENT),
    NAME(VK_ERROR_FEATURE_NOT_PRESENT),
    NAME(VK_ERROR_INCOMPATIBLE_DRIVER),
    NAME(VK_ERROR_TOO_MANY_OBJECTS),
    NAME(VK_ERROR_FORMAT_NOT_SUPPORTED),
    NAME(VK_ERROR_FRAGMENTED_POOL),
    NAME(VK_ERROR_UNKNOWN),
    NAME(VK_ERROR_OUT_OF_POOL_MEMORY),
    NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE),
    NAME(VK_ERROR_FRAGMENTATION),
    NAME(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS),
    NAME(VK_PIPELINE_COMPILE_REQUIRED),
    NAME(VK_ERROR_SURFACE_LOST_KHR),
    NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR),
    NAME(VK_SUBOPTIMAL_KHR),
    NAME(VK_ERROR_OUT_OF_DATE_KHR),
    NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR),
    NAME(VK_ERROR_VALIDATION_FAILED_EXT),
    NAME(VK_ERROR_INVALID_SHADER_NV),
    NAME(VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_VIDEO_PICTURE_LAYOUT_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR),
    NAME(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT),
    NAME(VK_ERROR_NOT_PERMITTED_KHR),
    NAME(VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT),
    NAME(VK_THREAD_IDLE_KHR),
    NAME(VK_THREAD_DONE_KHR),
    NAME(VK_OPERATION_DEFERRED_KHR),
    NAME(VK_OPERATION_NOT_DEFERRED_KHR),
    NAME(VK_ERROR_COMPRESSION_EXHAUSTED_EXT),
    // Aliases, accepted in rules.
    NAME(VK_ERROR_OUT_OF_POOL_MEMORY_KHR),
    NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE_KHR),
    NAME(VK_ERROR_FRAGMENTATION_EXT),
    NAME(VK_ERROR_NOT_PERMITTED_EXT),
    NAME(VK_ERROR_INVALID_DEVICE_ADDRESS_EXT),
    NAME(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS_KHR),
    NAME(VK_PIPELINE_COMPILE_REQUIRED_EXT),
    NAME(VK_ERROR_PIPELINE_COMPILE_REQUIRED_EXT),
#undef NAME
};

} // namespace

std::optional<VkResult> parseResult(std::string_view text) {
    for (const auto& [name, code] : result_names) {
        if (name == text) return code;
    }
    // If no name matched, the text must be a complete int. from_chars accepts a leading '-' but
    // not '+' or blanks, and a value out of int range sets an error.
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // For example, "4x" stops parsing at 'x', so end falls short of the text's end and the text is
    // rejected. Empty text is rejected as well.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Any int is accepted, whether or not the table names it; "-77" becomes code -77.
    return static_cast<VkResult>(number);
}

std::string resultName(VkResult result) {
    for (const auto& [name, code] : result_names) {
        // An alias such as VK_ERROR_FRAGMENTATION_EXT shares its value with
        // VK_ERROR_FRAGMENTATION, so the loop stops at the canonical entry, which comes earlier in
        // the table.
        if (code == result) return std::string(name);
    }
    // Unnamed codes, such as -77, come back as "-77", the same form that parseResult accepts.
    return std::to_string(static_cast<int>(result));
}

} // namespace fault_layer
