#pragma once

// The logical device on the chosen GPU, with one queue from each distinct
// family of the selection, and the queues fetched from it.

#include "core/allocator.hpp"
#include "renderer/device_selection.hpp"
#include "renderer/dispatch.hpp"

#include <cstdint>

namespace ostrel {

struct DeviceQueue {
    VkQueue handle;
    std::uint32_t family;
};

inline constexpr float queue_priority = 1.0f;

// Enables the required device extensions (and the portability subset where
// the device offers it) and dynamic rendering, which draws without render passes.
Result<VkDevice> createLogicalDevice(Allocator allocator, const InstanceDispatchTable& dispatch,
                                     const SuitableDevice& suitable);

// Queue 0 of `family`.
DeviceQueue initQueue(const DeviceDispatchTable& dispatch, VkDevice device, std::uint32_t family);

} // namespace ostrel
