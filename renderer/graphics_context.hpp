#pragma once

// The renderer's connection to Vulkan: the three dispatch tables, the
// instance, a window surface of the context's own (it serves device selection
// only), the chosen GPU with its properties, the logical device and its queues.

#include "core/allocator.hpp"
#include "renderer/device_selection.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/logical_device.hpp"
#include "renderer/vulkan.hpp"

#include <cstdint>

namespace ostrel {

// The GLFW functions through which the renderer reaches Vulkan. glfwVulkan()
// gives GLFW's own; the unit tests hand in fakes.
struct GlfwVulkan {
    PFN_vkGetInstanceProcAddr get_instance_proc_address;
    const char** (*get_required_instance_extensions)(std::uint32_t* count);
    VkResult (*create_window_surface)(VkInstance instance, GLFWwindow* window, const VkAllocationCallbacks* allocator,
                                      VkSurfaceKHR* surface);
    int (*get_error)(const char** description);
};

GlfwVulkan glfwVulkan();

// A plain value that exists only complete. Copies may be kept; the objects it
// names are released once, by deinitGraphicsContext.
struct GraphicsContext {
    BaseDispatchTable base_dispatch;
    InstanceDispatchTable instance_dispatch;
    DeviceDispatchTable device_dispatch;
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice physical_device;
    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceMemoryProperties memory_properties;
    VkDevice device;
    DeviceQueue graphics_queue;
    DeviceQueue present_queue;
};

// Vulkan 1.2.0.
inline constexpr std::uint32_t api_version = VK_MAKE_API_VERSION(0, 1, 2, 0);
static_assert(api_version == 0x402000);

// The allocator serves only temporary lists, all returned before this returns.
// A failure releases what this made (the instance and the context surface included).
Result<GraphicsContext> initGraphicsContext(Allocator allocator, const char* application_name, GLFWwindow* window,
                                            const GlfwVulkan& glfw = glfwVulkan());

// Destroys the device, the context surface and the instance, in that order.
// Does not wait for the device; leaves the record as it was.
void deinitGraphicsContext(const GraphicsContext& context);

// SurfaceInitFailed on any result but VK_SUCCESS.
Result<VkSurfaceKHR> createContextSurface(VkInstance instance, GLFWwindow* window,
                                          const GlfwVulkan& glfw = glfwVulkan());

} // namespace ostrel
