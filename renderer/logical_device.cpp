/*
 * Creates the logical device for a selected GPU and fetches queues from it. createLogicalDevice
 * requests one queue per distinct family, enables the required device extensions plus the optional
 * ones the device reports, and turns on dynamic rendering through the pNext chain. initQueue then
 * takes queue 0 of a family from the finished device.
 */
#include "renderer/logical_device.hpp"

#include "renderer/extensions.hpp"
#include "renderer/scope_exit.hpp"
#include "renderer/vk_list.hpp"
#include "renderer/vk_outcomes.hpp"

#include <array>

namespace ostrel {

namespace {

// pQueuePriorities points at a namespace-level constant, so it stays valid after this returns.
VkDeviceQueueCreateInfo queueCreateInfo(std::uint32_t family) {
    return {
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .queueFamilyIndex = family,
        .queueCount = 1,
        .pQueuePriorities = &queue_priority,
    };
}

} // namespace

Result<VkDevice> createLogicalDevice(Allocator allocator, const InstanceDispatchTable& dispatch,
                                     const SuitableDevice& suitable) {
    // Both entries are always built, but when the families match only the first is passed.
    // Families 0 and 0 request one queue in family 0; families 0 and 2 request one queue in each.
    const std::array queue_infos{queueCreateInfo(suitable.graphics_family), queueCreateInfo(suitable.present_family)};
    // One family serving both needs gets one queue, not two.
    const std::uint32_t queue_info_count = suitable.graphics_family == suitable.present_family ? 1 : 2;

    List<const char*> names(allocator);
    const ScopeExit release_names([&] { names.deinit(); });
    // Sized for the required names only; an optional name the device offers may grow the list by
    // its own append.
    if (auto reserved = names.ensureCapacity(required_device_extensions.size()); !reserved) {
        return std::unexpected(reserved.error());
    }
    for (const char* name : required_device_extensions) {
        if (auto appended = names.append(name); !appended) return std::unexpected(appended.error());
    }

    List<VkExtensionProperties> offered(allocator);
    const ScopeExit release_offered([&] { offered.deinit(); });
    const auto listed = readVkList(offered, vk_outcomes::enumerate_device_extension_properties,
                                   [&](std::uint32_t* count, VkExtensionProperties* items) {
                                       return dispatch.vkEnumerateDeviceExtensionProperties(suitable.physical_device,
                                                                                            nullptr, count, items);
                                   });
    if (!listed) return std::unexpected(listed.error());
    if (auto appended = appendOfferedExtensions(names, offered.items(), optional_device_extensions); !appended) {
        return std::unexpected(appended.error());
    }

    // Chained through pNext. If the device lacks the feature, vkCreateDevice fails and the failure
    // is mapped through create_device.
    VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES,
        .pNext = nullptr,
        .dynamicRendering = VK_TRUE,
    };
    const VkDeviceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .pNext = &dynamic_rendering,
        .flags = 0,
        .queueCreateInfoCount = queue_info_count,
        .pQueueCreateInfos = queue_infos.data(),
        .enabledLayerCount = 0,
        .ppEnabledLayerNames = nullptr,
        .enabledExtensionCount = static_cast<std::uint32_t>(names.size()),
        .ppEnabledExtensionNames = names.data(),
        .pEnabledFeatures = nullptr,
    };
    VkDevice device = VK_NULL_HANDLE;
    const auto created = mapVkResult(dispatch.vkCreateDevice(suitable.physical_device, &create_info, nullptr, &device),
                                     vk_outcomes::create_device);
    if (!created) return std::unexpected(created.error());
    // The caller owns the device; the name and property lists are released on return either way.
    return device;
}

DeviceQueue initQueue(const DeviceDispatchTable& dispatch, VkDevice device, std::uint32_t family) {
    VkQueue queue = VK_NULL_HANDLE;
    // Index 0 is the only queue requested for each family, so it is the only valid index.
    dispatch.vkGetDeviceQueue(device, family, 0, &queue);
    return {queue, family};
}

} // namespace ostrel
