/*
 * Sorts a Vulkan result into none, the command's named Error, or Error::Unknown, checking the
 * accepted codes first.
 */
#include "renderer/vk_result.hpp"

#include <algorithm>

namespace ostrel {

namespace vk_result_detail {
void failureWithoutVulkanResult() {}
void successCodeIsAFailure() {}
} // namespace vk_result_detail

std::optional<Error> vkFailure(VkResult result, std::span<const VkResult> accepted, std::span<const Error> failures) {
    if (std::ranges::find(accepted, result) != accepted.end()) return std::nullopt;
    const std::optional<Error> named = vkResultError(result);
    if (named && std::ranges::find(failures, *named) != failures.end()) return named;
    // Reached by unnamed codes and by named ones this command leaves out.
    return Error::Unknown;
}

} // namespace ostrel
