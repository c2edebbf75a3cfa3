/*
 * Builds a GraphicsContext step by step. It loads the base Vulkan table through GLFW's lookup,
 * gathers the instance extensions GLFW needs plus any offered optional ones, and creates the
 * instance and loads its table. It then creates a surface for the window, picks a physical device,
 * creates the logical device and loads its table, and finally fetches the two queues and the
 * memory properties. Each failure path destroys what the earlier steps created, in reverse order,
 * through whichever table is loaded at that point. The GlfwVulkan record carries every GLFW entry
 * point used here, so GLFW is reached only through it.
 */
#include "renderer/graphics_context.hpp"

#include "core/messages.hpp"
#include "renderer/extensions.hpp"
#include "renderer/scope_exit.hpp"
#include "renderer/vk_list.hpp"
#include "renderer/vk_outcomes.hpp"

namespace ostrel {

namespace {

// GLFW gives no array without recording an error when the loader lacks the
// window-surface extensions, so that is what the log line says then.
constexpr std::string_view missing_extensions_description =
    "no GLFW error recorded (the Vulkan loader lacks the window surface extensions)";

// Without its table the instance is still reachable through its own destroy
// command, looked up alone. If even that is missing, nothing can release it.
void destroyInstanceWithoutTable(VkInstance instance, PFN_vkGetInstanceProcAddr lookup) {
    const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(lookup(instance, "vkDestroyInstance"));
    if (destroy != nullptr) destroy(instance, nullptr);
}

// Without its table the device is still reachable through vkDestroyDevice,
// looked up alone. The surface and the instance may go only after the device,
// so when the device cannot be destroyed all three are left.
void releaseWithoutDeviceTable(const InstanceDispatchTable& dispatch, VkInstance instance, VkSurfaceKHR surface,
                               VkDevice device) {
    // vkGetDeviceProcAddr comes from the instance table, which is loaded by now, so only the
    // device's own commands are missing.
    const auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(dispatch.vkGetDeviceProcAddr(device, "vkDestroyDevice"));
    if (destroy == nullptr) return;
    destroy(device, nullptr);
    // The surface and then the instance follow the device, the same order deinitGraphicsContext
    // uses.
    dispatch.vkDestroySurfaceKHR(instance, surface, nullptr);
    dispatch.vkDestroyInstance(instance, nullptr);
}

} // namespace

GlfwVulkan glfwVulkan() {
    // Designated initializers must follow the member order of GlfwVulkan.
    return {
        .get_instance_proc_address = &glfwGetInstanceProcAddress,
        .get_required_instance_extensions = &glfwGetRequiredInstanceExtensions,
        .create_window_surface = &glfwCreateWindowSurface,
        .get_error = &glfwGetError,
    };
}

Result<VkSurfaceKHR> createContextSurface(VkInstance instance, GLFWwindow* window, const GlfwVulkan& glfw) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Any result but VK_SUCCESS becomes SurfaceInitFailed, and the VkResult itself is not kept.
    if (glfw.create_window_surface(instance, window, nullptr, &surface) != VK_SUCCESS) {
        return fail(Error::SurfaceInitFailed);
    }
    return surface;
}

Result<GraphicsContext> initGraphicsContext(Allocator allocator, const char* application_name, GLFWwindow* window,
                                            const GlfwVulkan& glfw) {
    // Value-initialised, so every handle and table starts zeroed. Fields are filled as each step
    // succeeds, and the value is returned only at the end.
    GraphicsContext context{};

    // The base table is the set of commands used before an instance exists, here extension
    // enumeration and instance creation.
    const auto base = loadBaseDispatch(glfw.get_instance_proc_address);
    if (!base) return std::unexpected(base.error());
    context.base_dispatch = *base;

    std::uint32_t glfw_count = 0;
    // GLFW keeps ownership of this array; only its pointers are copied into extension_names.
    const char** glfw_names = glfw.get_required_instance_extensions(&glfw_count);
    if (glfw_names == nullptr) {
        const char* description = nullptr;
        glfw.get_error(&description);
        messages::logErrInstanceExtensionsFailed(description != nullptr ? std::string_view(description)
                                                                        : missing_extensions_description);
        // Nothing has been created yet, so returning needs no release beyond what the guards do.
        return fail(Error::code);
    }

    // Guards run in reverse: the property array is released before the name list.
    List<const char*> extension_names(allocator);
    const ScopeExit release_names([&] { extension_names.deinit(); });
    // The count is widened to std::size_t before adding 1, so it cannot wrap. The extra slot fits
    // the single optional instance extension when it is offered once: with glfw_count 2 the
    // capacity is 3.
    if (auto reserved = extension_names.ensureCapacity(std::size_t{glfw_count} + 1); !reserved) {
        return std::unexpected(reserved.error());
    }
    for (std::uint32_t i = 0; i < glfw_count; ++i) {
        if (auto appended = extension_names.append(glfw_names[i]); !appended) return std::unexpected(appended.error());
    }

    List<VkExtensionProperties> offered(allocator);
    const ScopeExit release_offered([&] { offered.deinit(); });
    const auto listed =
        readVkList(offered, vk_outcomes::enumerate_instance_extension_properties,
                   [&](std::uint32_t* count, VkExtensionProperties* items) {
                       // A null layer name asks for the extensions of the implementation and of
                       // implicitly enabled layers.
                       return context.base_dispatch.vkEnumerateInstanceExtensionProperties(nullptr, count, items);
                   });
    if (!listed) return std::unexpected(listed.error());
    // Optional names are appended after GLFW's, so GLFW's required names always come first in the
    // list.
    if (auto appended = appendOfferedExtensions(extension_names, offered.items(), optional_instance_extensions);
        !appended) {
        return std::unexpected(appended.error());
    }

    // The application name doubles as the engine name, and both versions stay 0.
    const VkApplicationInfo application_info{
        .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
        .pNext = nullptr,
        .pApplicationName = application_name,
        .applicationVersion = 0,
        .pEngineName = application_name,
        .engineVersion = 0,
        .apiVersion = api_version,
    };
    // Flags stay 0 even with the portability enumeration extension enabled.
    const VkInstanceCreateInfo create_info{
        .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
        .pNext = nullptr,
        .flags = 0,
        .pApplicationInfo = &application_info,
        .enabledLayerCount = 0,
        .ppEnabledLayerNames = nullptr,
        .enabledExtensionCount = static_cast<std::uint32_t>(extension_names.size()),
        .ppEnabledExtensionNames = extension_names.data(),
    };
    // On failure only the temporary lists exist, and their guards release them.
    const auto created = mapVkResult(context.base_dispatch.vkCreateInstance(&create_info, nullptr, &context.instance),
                                     vk_outcomes::create_instance);
    if (!created) return std::unexpected(created.error());

    // The same GLFW lookup is used again, now bound to the new instance, so that instance-level
    // commands resolve for it.
    const auto instance_dispatch = loadInstanceDispatch(context.instance, glfw.get_instance_proc_address);
    if (!instance_dispatch) {
        destroyInstanceWithoutTable(context.instance, glfw.get_instance_proc_address);
        return std::unexpected(instance_dispatch.error());
    }
    context.instance_dispatch = *instance_dispatch;
    const InstanceDispatchTable& vk = context.instance_dispatch;

    const auto surface = createContextSurface(context.instance, window, glfw);
    if (!surface) {
        // The instance table is loaded by now, so the instance is destroyed through it.
        vk.vkDestroyInstance(context.instance, nullptr);
        return std::unexpected(surface.error());
    }
    context.surface = *surface;

    // Shared by the next two failure paths; the surface goes before the instance that made it.
    const auto release_surface_and_instance = [&] {
        vk.vkDestroySurfaceKHR(context.instance, context.surface, nullptr);
        vk.vkDestroyInstance(context.instance, nullptr);
    };

    // On success the selection also carries the graphics and present family indices used below.
    const auto suitable = pickPhysicalDevice(vk, context.instance, allocator, context.surface);
    if (!suitable) {
        release_surface_and_instance();
        return std::unexpected(suitable.error());
    }
    context.physical_device = suitable->physical_device;
    context.properties = suitable->properties;

    const auto device = createLogicalDevice(allocator, vk, *suitable);
    if (!device) {
        release_surface_and_instance();
        return std::unexpected(device.error());
    }
    context.device = *device;

    // Device commands are looked up through the instance table's vkGetDeviceProcAddr.
    const auto device_dispatch = loadDeviceDispatch(context.device, vk.vkGetDeviceProcAddr);
    if (!device_dispatch) {
        // The device exists but has no table, so it is destroyed through a lookup of its own
        // before the surface and instance.
        releaseWithoutDeviceTable(vk, context.instance, context.surface, context.device);
        return std::unexpected(device_dispatch.error());
    }
    context.device_dispatch = *device_dispatch;

    // When both families are equal, both queues get the same handle: queue 0 of that family, the
    // one queue createLogicalDevice requested for it.
    context.graphics_queue = initQueue(context.device_dispatch, context.device, suitable->graphics_family);
    context.present_queue = initQueue(context.device_dispatch, context.device, suitable->present_family);
    vk.vkGetPhysicalDeviceMemoryProperties(context.physical_device, &context.memory_properties);
    // The guards release the two temporary lists after the return value is built.
    return context;
}

void deinitGraphicsContext(const GraphicsContext& context) {
    const InstanceDispatchTable& vk = context.instance_dispatch;
    // The device goes first because the surface and instance may be released only after it.
    context.device_dispatch.vkDestroyDevice(context.device, nullptr);
    vk.vkDestroySurfaceKHR(context.instance, context.surface, nullptr);
    vk.vkDestroyInstance(context.instance, nullptr);
}

} // namespace ostrel
