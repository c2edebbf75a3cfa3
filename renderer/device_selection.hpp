#pragma once

// Choosing the GPU: the first physical device, in Vulkan's enumeration order,
// that offers the required device extensions, some surface format and present
// mode for the window surface, a graphics queue family and a family that can
// present. No ranking: a later, stronger device never wins over an earlier one.

#include "core/allocator.hpp"
#include "renderer/dispatch.hpp"

#include <cstdint>
#include <optional>

namespace ostrel {

struct QueueFamilyIndices {
    std::uint32_t graphics_family;
    std::uint32_t present_family;
};

struct SuitableDevice {
    VkPhysicalDevice physical_device;
    VkPhysicalDeviceProperties properties;
    std::uint32_t graphics_family;
    std::uint32_t present_family;
};

// NoSuitableDevice when no device qualifies; any query error ends the search.
Result<SuitableDevice> pickPhysicalDevice(const InstanceDispatchTable& dispatch, VkInstance instance,
                                          Allocator allocator, VkSurfaceKHR surface);

// Absent when the device fails a test; an error is not a failed test.
Result<std::optional<SuitableDevice>> checkDeviceSuitability(const InstanceDispatchTable& dispatch,
                                                             VkPhysicalDevice device, Allocator allocator,
                                                             VkSurfaceKHR surface);

Result<bool> checkDeviceExtensionSupport(const InstanceDispatchTable& dispatch, VkPhysicalDevice device,
                                         Allocator allocator);

// At least one surface format and one present mode.
Result<bool> checkSurfaceSupport(const InstanceDispatchTable& dispatch, VkPhysicalDevice device, VkSurfaceKHR surface);

// The first graphics family and, independently, the first family that can
// present; absent unless both exist.
Result<std::optional<QueueFamilyIndices>> findQueueFamilies(const InstanceDispatchTable& dispatch,
                                                            VkPhysicalDevice device, Allocator allocator,
                                                            VkSurfaceKHR surface);

} // namespace ostrel
