#pragma once

// Extension names: the one comparison used wherever the instance or a device
// is asked what it offers, and the lists the renderer asks for.

#include "core/list.hpp"
#include "renderer/vk_result.hpp"
#include "renderer/vulkan.hpp"

#include <array>
#include <span>
#include <string_view>

namespace ostrel {

inline constexpr std::array<const char*, 1> optional_instance_extensions{"VK_KHR_portability_enumeration"};
inline constexpr std::array<const char*, 2> required_device_extensions{"VK_KHR_swapchain", "VK_KHR_dynamic_rendering"};
inline constexpr std::array<const char*, 1> optional_device_extensions{"VK_KHR_portability_subset"};

// The record's name up to its first NUL; all of the field when it has none.
std::string_view extensionName(const VkExtensionProperties& record);

// Whether some record carries exactly `name` (a longer name that merely
// begins with it does not count).
bool offersExtension(std::span<const VkExtensionProperties> offered, std::string_view name);

// Appends each optional name once for every record that carries it, in the
// order of `optional` and then of `offered`.
Result<void> appendOfferedExtensions(List<const char*>& names, std::span<const VkExtensionProperties> offered,
                                     std::span<const char* const> optional);

} // namespace ostrel
