/*
 * Walks the physical devices in enumeration order and returns the first that passes
 * checkDeviceSuitability. That check runs the extension, surface and queue-family tests in that
 * order and stops at the first that fails. Each test keeps a device that simply falls short (false
 * or absent) apart from a query that failed (an error), and an error ends the whole search, not
 * just the current device. Lists read from Vulkan are built with the caller's allocator and handed
 * to a ScopeExit that calls deinit on them.
 */
#include "renderer/device_selection.hpp"

#include "renderer/extensions.hpp"
#include "renderer/scope_exit.hpp"
#include "renderer/vk_list.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

Result<SuitableDevice> pickPhysicalDevice(const InstanceDispatchTable& dispatch, VkInstance instance,
                                          Allocator allocator, VkSurfaceKHR surface) {
    List<VkPhysicalDevice> devices(allocator);
    const ScopeExit release_devices([&] { devices.deinit(); });
    const auto listed = readVkList(devices, vk_outcomes::enumerate_physical_devices,
                                   [&](std::uint32_t* count, VkPhysicalDevice* items) {
                                       return dispatch.vkEnumeratePhysicalDevices(instance, count, items);
                                   });
    if (!listed) return std::unexpected(listed.error());

    for (VkPhysicalDevice device : devices) {
        auto suitable = checkDeviceSuitability(dispatch, device, allocator, surface);
        if (!suitable) return std::unexpected(suitable.error());
        if (*suitable) return **suitable;
    }
    // Also reached when enumeration found no devices at all.
    return fail(Error::NoSuitableDevice);
}

Result<std::optional<SuitableDevice>> checkDeviceSuitability(const InstanceDispatchTable& dispatch,
                                                             VkPhysicalDevice device, Allocator allocator,
                                                             VkSurfaceKHR surface) {
    // Read before the tests, although only a device that passes them all carries these properties
    // out in its result.
    VkPhysicalDeviceProperties properties{};
    dispatch.vkGetPhysicalDeviceProperties(device, &properties);

    const auto extensions = checkDeviceExtensionSupport(dispatch, device, allocator);
    if (!extensions) return std::unexpected(extensions.error());
    if (!*extensions) return std::nullopt;

    const auto surface_support = checkSurfaceSupport(dispatch, device, surface);
    if (!surface_support) return std::unexpected(surface_support.error());
    if (!*surface_support) return std::nullopt;

    const auto families = findQueueFamilies(dispatch, device, allocator, surface);
    if (!families) return std::unexpected(families.error());
    if (!*families) return std::nullopt;

    // Both families may be the same index; the record keeps them as two fields either way.
    return SuitableDevice{device, properties, (*families)->graphics_family, (*families)->present_family};
}

Result<bool> checkDeviceExtensionSupport(const InstanceDispatchTable& dispatch, VkPhysicalDevice device,
                                         Allocator allocator) {
    List<VkExtensionProperties> offered(allocator);
    const ScopeExit release_offered([&] { offered.deinit(); });
    const auto listed =
        readVkList(offered, vk_outcomes::enumerate_device_extension_properties,
                   [&](std::uint32_t* count, VkExtensionProperties* items) {
                       return dispatch.vkEnumerateDeviceExtensionProperties(device, nullptr, count, items);
                   });
    if (!listed) return std::unexpected(listed.error());

    // Each required name must appear among the offered ones, so one missing name rejects the
    // device. An empty requirement list would pass every device.
    for (const char* name : required_device_extensions) {
        if (!offersExtension(offered.items(), name)) return false;
    }
    return true;
}

Result<bool> checkSurfaceSupport(const InstanceDispatchTable& dispatch, VkPhysicalDevice device, VkSurfaceKHR surface) {
    // Called with a null array, so Vulkan reports only the count and copies no formats.
    std::uint32_t format_count = 0;
    const auto formats =
        mapVkResult(dispatch.vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface, &format_count, nullptr),
                    vk_outcomes::get_physical_device_surface_formats);
    if (!formats) return std::unexpected(formats.error());

    // Asked even when there is no format: a lost surface shows on either query.
    std::uint32_t present_mode_count = 0;
    const auto present_modes =
        mapVkResult(dispatch.vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface, &present_mode_count, nullptr),
                    vk_outcomes::get_physical_device_surface_present_modes);
    if (!present_modes) return std::unexpected(present_modes.error());

    return format_count > 0 && present_mode_count > 0;
}

Result<std::optional<QueueFamilyIndices>> findQueueFamilies(const InstanceDispatchTable& dispatch,
                                                            VkPhysicalDevice device, Allocator allocator,
                                                            VkSurfaceKHR surface) {
    List<VkQueueFamilyProperties> families(allocator);
    const ScopeExit release_families([&] { families.deinit(); });
    // Queue family properties come from a call that returns no VkResult, so this readVkList call
    // takes no outcome table.
    const auto listed = readVkList(families, [&](std::uint32_t* count, VkQueueFamilyProperties* items) {
        dispatch.vkGetPhysicalDeviceQueueFamilyProperties(device, count, items);
    });
    if (!listed) return std::unexpected(listed.error());

    std::optional<std::uint32_t> graphics;
    std::optional<std::uint32_t> present;
    // Graphics and present are found independently in one pass. For family 0 (graphics only) and
    // family 1 (graphics and present), graphics is 0 and present is 1.
    for (std::uint32_t index = 0; index < families.size(); ++index) {
        if (!graphics && (families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) graphics = index;
        // Vulkan is no longer asked once a present family is known, so a surface query error can
        // only come from families up to that one.
        if (!present) {
            VkBool32 supported = VK_FALSE;
            const auto asked =
                mapVkResult(dispatch.vkGetPhysicalDeviceSurfaceSupportKHR(device, index, surface, &supported),
                            vk_outcomes::get_physical_device_surface_support);
            if (!asked) return std::unexpected(asked.error());
            if (supported == VK_TRUE) present = index;
        }
    }
    if (!graphics || !present) return std::nullopt;
    return QueueFamilyIndices{*graphics, *present};
}

} // namespace ostrel
