#pragma once

// VkResult codes by name, both ways, for the rules and the log.

#include <vulkan/vulkan.h>

#include <optional>
#include <string>
#include <string_view>

namespace fault_layer {

// The code a name (VK_ERROR_DEVICE_LOST, VK_SUBOPTIMAL_KHR, ...; aliases too)
// or a decimal number stands for.
std::optional<VkResult> parseResult(std::string_view text);

// The code's canonical name, or its number when it has none.
std::string resultName(VkResult result);

} // namespace fault_layer
