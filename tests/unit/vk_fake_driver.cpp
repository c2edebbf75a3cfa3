#include "tests/unit/vk_fake_driver.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel::fake {

namespace {

Driver state;

constexpr std::uintptr_t instance_value = 0x1000;
constexpr std::uintptr_t physical_device_base = 0x2000;
constexpr std::uintptr_t device_value = 0x3000;
constexpr std::uintptr_t queue_base = 0x4000;
constexpr std::uintptr_t surface_base = 0x5000;
constexpr std::uintptr_t swapchain_base = 0x6000;
constexpr std::uintptr_t view_base = 0x7000;
constexpr std::uintptr_t image_base = 0x8000;

template <class Handle> Handle makeHandle(std::uintptr_t value) { return reinterpret_cast<Handle>(value); }
template <class Handle> std::uintptr_t valueOf(Handle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

std::string numbered(std::string_view kind, std::uintptr_t number) {
    return std::string(kind) + "#" + std::to_string(number);
}

std::string surfaceName(VkSurfaceKHR surface) { return numbered("surface", valueOf(surface) - surface_base); }

std::size_t deviceIndex(VkPhysicalDevice device) {
    const std::size_t index = valueOf(device) - physical_device_base;
    if (index >= state.devices.size()) ADD_FAILURE() << "a physical device the fake never listed";
    return std::min(index, state.devices.size() - 1);
}

VkResult resultOf(const std::map<std::string, VkResult>& results, const std::string& key) {
    const auto found = results.find(key);
    return found == results.end() ? VK_SUCCESS : found->second;
}

void noAllocationCallbacks(const VkAllocationCallbacks* callbacks) {
    if (callbacks != nullptr) ADD_FAILURE() << "allocation callbacks were passed";
}

void made(const std::string& event, const std::string& object) {
    state.events.push_back(event);
    state.live.insert(object);
}

void destroyed(std::string_view command, const std::string& object) {
    state.events.push_back(std::string(command) + " " + object);
    if (state.live.erase(object) == 0) ADD_FAILURE() << object << " destroyed but not live";
}

// Vulkan's two-call list protocol over `items`; an injected result wins,
// except that a success code still delivers the records.
template <class T> VkResult handOut(const std::vector<T>& items, std::uint32_t* count, T* out, VkResult injected) {
    if (injected < 0) return injected;
    const auto available = static_cast<std::uint32_t>(items.size());
    if (out == nullptr) {
        *count = available;
        return injected;
    }
    const std::uint32_t written = std::min(*count, available);
    std::copy_n(items.begin(), written, out);
    *count = written;
    if (injected != VK_SUCCESS) return injected;
    return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

std::vector<VkExtensionProperties> extensionRecords(const std::vector<std::string>& names) {
    std::vector<VkExtensionProperties> records;
    for (const std::string& name : names) {
        VkExtensionProperties record{};
        // A 256-byte name fills the field without a NUL.
        std::memcpy(record.extensionName, name.data(), std::min<std::size_t>(name.size(), VK_MAX_EXTENSION_NAME_SIZE));
        record.specVersion = 1;
        records.push_back(record);
    }
    return records;
}

std::string listKey(std::string_view command, const void* array) {
    return std::string(command) + (array == nullptr ? "/count" : "/fill");
}

// Base.

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* callbacks,
                                              VkInstance* instance) {
    noAllocationCallbacks(callbacks);
    InstanceRequest request{};
    request.type = info->sType;
    request.next = info->pNext;
    request.flags = info->flags;
    request.layer_count = info->enabledLayerCount;
    if (const VkApplicationInfo* app = info->pApplicationInfo; app != nullptr) {
        request.application_info_type = app->sType;
        request.application_info_next = app->pNext;
        request.application_name = app->pApplicationName != nullptr ? app->pApplicationName : "(null)";
        request.engine_name = app->pEngineName != nullptr ? app->pEngineName : "(null)";
        request.application_version = app->applicationVersion;
        request.engine_version = app->engineVersion;
        request.api_version = app->apiVersion;
    }
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    }
    state.instance_request = request;
    const VkResult result = resultOf(state.results, "vkCreateInstance");
    if (result != VK_SUCCESS) return result;
    *instance = makeHandle<VkInstance>(instance_value);
    made("vkCreateInstance", "instance");
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char* layer, std::uint32_t* count,
                                                                    VkExtensionProperties* records) {
    if (layer != nullptr) ADD_FAILURE() << "instance extensions asked for a layer";
    return handOut(extensionRecords(state.instance_extensions), count, records,
                   resultOf(state.results, listKey("vkEnumerateInstanceExtensionProperties", records)));
}

// Instance.

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    if (valueOf(instance) != instance_value) ADD_FAILURE() << "not the fake's instance";
    destroyed("vkDestroyInstance", "instance");
}

VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance, std::uint32_t* count, VkPhysicalDevice* devices) {
    std::vector<VkPhysicalDevice> handles;
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        handles.push_back(physicalDevice(i));
    return handOut(handles, count, devices, resultOf(state.results, listKey("vkEnumeratePhysicalDevices", devices)));
}

PFN_vkVoidFunction lookup(std::string_view name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name) {
    if (valueOf(device) != device_value) ADD_FAILURE() << "device lookup on another device";
    state.device_lookups.emplace_back(name);
    return lookup(name);
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceProperties(VkPhysicalDevice device,
                                                       VkPhysicalDeviceProperties* properties) {
    const PhysicalDevice& gpu = state.devices[deviceIndex(device)];
    *properties = {};
    properties->apiVersion = VK_API_VERSION_1_3;
    properties->deviceType = gpu.type;
    std::memcpy(properties->deviceName, gpu.name.data(),
                std::min<std::size_t>(gpu.name.size(), VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice device, std::uint32_t* count,
                                                                  VkQueueFamilyProperties* families) {
    std::vector<VkQueueFamilyProperties> records;
    for (const QueueFamily& family : state.devices[deviceIndex(device)].queue_families) {
        VkQueueFamilyProperties record{};
        record.queueFlags = family.flags;
        record.queueCount = 1;
        records.push_back(record);
    }
    (void)handOut(records, count, families, VK_SUCCESS);
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceMemoryProperties(VkPhysicalDevice,
                                                             VkPhysicalDeviceMemoryProperties* properties) {
    *properties = {};
    properties->memoryTypeCount = 2;
    properties->memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    properties->memoryHeapCount = 1;
    properties->memoryHeaps[0].size = 1 << 30;
}

VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* callbacks, VkDevice* device) {
    noAllocationCallbacks(callbacks);
    DeviceRequest request{};
    request.physical_device = deviceIndex(physical_device);
    request.flags = info->flags;
    for (std::uint32_t i = 0; i < info->queueCreateInfoCount; ++i) {
        const VkDeviceQueueCreateInfo& queue = info->pQueueCreateInfos[i];
        request.queues.push_back({queue.sType, queue.pNext, queue.flags, queue.queueFamilyIndex, queue.queueCount,
                                  queue.queueCount > 0 ? queue.pQueuePriorities[0] : -1.0f});
    }
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    }
    request.layer_count = info->enabledLayerCount;
    request.core_features = info->pEnabledFeatures != nullptr;
    for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next != nullptr; next = next->pNext) {
        request.chain.push_back(next->sType);
        if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES) {
            request.dynamic_rendering =
                reinterpret_cast<const VkPhysicalDeviceDynamicRenderingFeatures*>(next)->dynamicRendering;
        }
    }
    state.device_request = request;
    const VkResult result = resultOf(state.results, "vkCreateDevice");
    if (result != VK_SUCCESS) return result;
    *device = makeHandle<VkDevice>(device_value);
    made("vkCreateDevice", "device");
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerateDeviceExtensionProperties(VkPhysicalDevice device, const char* layer,
                                                                  std::uint32_t* count,
                                                                  VkExtensionProperties* records) {
    if (layer != nullptr) ADD_FAILURE() << "device extensions asked for a layer";
    const PhysicalDevice& gpu = state.devices[deviceIndex(device)];
    return handOut(extensionRecords(gpu.extensions), count, records,
                   resultOf(gpu.results, listKey("extensions", records)));
}

VKAPI_ATTR void VKAPI_CALL destroySurface(VkInstance instance, VkSurfaceKHR surface,
                                          const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    if (valueOf(instance) != instance_value) ADD_FAILURE() << "surface destroyed on another instance";
    destroyed("vkDestroySurfaceKHR", surfaceName(surface));
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceSupport(VkPhysicalDevice device, std::uint32_t family, VkSurfaceKHR surface,
                                                 VkBool32* supported) {
    const std::size_t index = deviceIndex(device);
    state.events.push_back("vkGetPhysicalDeviceSurfaceSupportKHR " + numbered("gpu", index) + " family " +
                           std::to_string(family) + " " + surfaceName(surface));
    const PhysicalDevice& gpu = state.devices[index];
    const VkResult result = resultOf(gpu.results, "support");
    if (result != VK_SUCCESS) return result;
    *supported = family < gpu.queue_families.size() && gpu.queue_families[family].presents ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceFormats(VkPhysicalDevice device, VkSurfaceKHR surface, std::uint32_t* count,
                                                 VkSurfaceFormatKHR* formats) {
    const std::size_t index = deviceIndex(device);
    state.events.push_back("vkGetPhysicalDeviceSurfaceFormatsKHR " + numbered("gpu", index) + " " +
                           surfaceName(surface));
    const PhysicalDevice& gpu = state.devices[index];
    const std::vector<VkSurfaceFormatKHR> items(gpu.format_count,
                                                {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
    return handOut(items, count, formats, resultOf(gpu.results, "formats"));
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfacePresentModes(VkPhysicalDevice device, VkSurfaceKHR surface,
                                                      std::uint32_t* count, VkPresentModeKHR* modes) {
    const std::size_t index = deviceIndex(device);
    state.events.push_back("vkGetPhysicalDeviceSurfacePresentModesKHR " + numbered("gpu", index) + " " +
                           surfaceName(surface));
    const PhysicalDevice& gpu = state.devices[index];
    const std::vector<VkPresentModeKHR> items(gpu.present_mode_count, VK_PRESENT_MODE_FIFO_KHR);
    return handOut(items, count, modes, resultOf(gpu.results, "present_modes"));
}

// Device.

VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    if (valueOf(device) != device_value) ADD_FAILURE() << "not the fake's device";
    destroyed("vkDestroyDevice", "device");
}

VKAPI_ATTR void VKAPI_CALL getDeviceQueue(VkDevice, std::uint32_t family, std::uint32_t index, VkQueue* queue) {
    state.events.push_back("vkGetDeviceQueue family " + std::to_string(family) + " index " + std::to_string(index));
    *queue = fake::queue(family);
}

VKAPI_ATTR VkResult VKAPI_CALL queueWaitIdle(VkQueue queue) {
    state.events.push_back("vkQueueWaitIdle " + numbered("queue", valueOf(queue) - queue_base));
    return resultOf(state.results, "vkQueueWaitIdle");
}

VKAPI_ATTR void VKAPI_CALL destroyImageView(VkDevice device, VkImageView view, const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    if (valueOf(device) != device_value) ADD_FAILURE() << "view destroyed on another device";
    destroyed("vkDestroyImageView", numbered("view", valueOf(view) - view_base));
}

VKAPI_ATTR void VKAPI_CALL destroySwapchain(VkDevice device, VkSwapchainKHR swapchain,
                                            const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    if (valueOf(device) != device_value) ADD_FAILURE() << "swapchain destroyed on another device";
    if (swapchain == VK_NULL_HANDLE) {
        state.events.emplace_back("vkDestroySwapchainKHR null");
        return;
    }
    destroyed("vkDestroySwapchainKHR", numbered("swapchain", valueOf(swapchain) - swapchain_base));
}

// Stands in for every entry point that these tests never expect to be called.
void unservedEntryPoint() { ADD_FAILURE() << "an entry point that the fake does not serve was called"; }

template <class Function> PFN_vkVoidFunction entry(Function function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

PFN_vkVoidFunction lookup(std::string_view name) {
    if (name == state.missing) return nullptr;
    static const std::map<std::string_view, PFN_vkVoidFunction> served{
        {"vkCreateInstance", entry(&createInstance)},
        {"vkEnumerateInstanceExtensionProperties", entry(&enumerateInstanceExtensionProperties)},
        {"vkDestroyInstance", entry(&destroyInstance)},
        {"vkEnumeratePhysicalDevices", entry(&enumeratePhysicalDevices)},
        {"vkGetDeviceProcAddr", entry(&getDeviceProcAddr)},
        {"vkGetPhysicalDeviceProperties", entry(&getPhysicalDeviceProperties)},
        {"vkGetPhysicalDeviceQueueFamilyProperties", entry(&getPhysicalDeviceQueueFamilyProperties)},
        {"vkGetPhysicalDeviceMemoryProperties", entry(&getPhysicalDeviceMemoryProperties)},
        {"vkCreateDevice", entry(&createDevice)},
        {"vkEnumerateDeviceExtensionProperties", entry(&enumerateDeviceExtensionProperties)},
        {"vkDestroySurfaceKHR", entry(&destroySurface)},
        {"vkGetPhysicalDeviceSurfaceSupportKHR", entry(&getSurfaceSupport)},
        {"vkGetPhysicalDeviceSurfaceFormatsKHR", entry(&getSurfaceFormats)},
        {"vkGetPhysicalDeviceSurfacePresentModesKHR", entry(&getSurfacePresentModes)},
        {"vkDestroyDevice", entry(&destroyDevice)},
        {"vkGetDeviceQueue", entry(&getDeviceQueue)},
        {"vkQueueWaitIdle", entry(&queueWaitIdle)},
        {"vkDestroyImageView", entry(&destroyImageView)},
        {"vkDestroySwapchainKHR", entry(&destroySwapchain)},
    };
    if (const auto found = served.find(name); found != served.end()) return found->second;
    const auto listed = [&](const auto& commands) { return std::ranges::find(commands, name) != commands.end(); };
    if (listed(base_commands) || listed(instance_commands) || listed(device_commands)) return &unservedEntryPoint;
    return nullptr;
}

// GLFW.

PFN_vkVoidFunction getInstanceProcAddress(VkInstance instance, const char* name) {
    if (instance == VK_NULL_HANDLE) {
        state.base_lookups.emplace_back(name);
    } else {
        if (valueOf(instance) != instance_value) ADD_FAILURE() << "lookup on another instance";
        state.instance_lookups.emplace_back(name);
    }
    return lookup(name);
}

const char** getRequiredInstanceExtensions(std::uint32_t* count) {
    if (!state.glfw_extensions) {
        *count = 0;
        return nullptr;
    }
    *count = static_cast<std::uint32_t>(state.glfw_extensions->size());
    return state.glfw_extensions->data();
}

VkResult createWindowSurface(VkInstance instance, GLFWwindow*, const VkAllocationCallbacks* callbacks,
                             VkSurfaceKHR* surface) {
    noAllocationCallbacks(callbacks);
    if (valueOf(instance) != instance_value) ADD_FAILURE() << "surface made on another instance";
    const std::size_t call = state.surfaces_made++;
    const VkResult result = call < state.surface_results.size() ? state.surface_results[call] : VK_SUCCESS;
    if (result != VK_SUCCESS) {
        // As GLFW does.
        *surface = VK_NULL_HANDLE;
        state.events.emplace_back("glfwCreateWindowSurface failed");
        return result;
    }
    *surface = fake::surface(static_cast<std::uint32_t>(call + 1));
    made("glfwCreateWindowSurface " + surfaceName(*surface), surfaceName(*surface));
    return VK_SUCCESS;
}

int getError(const char** description) {
    *description = state.glfw_error_description;
    return state.glfw_error_description != nullptr ? 0x00010008 /* GLFW_PLATFORM_ERROR */ : 0;
}

} // namespace

Driver& driver() { return state; }
void reset() { state = Driver{}; }

GlfwVulkan glfw() {
    return {
        .get_instance_proc_address = &getInstanceProcAddress,
        .get_required_instance_extensions = &getRequiredInstanceExtensions,
        .create_window_surface = &createWindowSurface,
        .get_error = &getError,
    };
}

VkInstance instance() { return makeHandle<VkInstance>(instance_value); }
VkPhysicalDevice physicalDevice(std::size_t index) {
    return makeHandle<VkPhysicalDevice>(physical_device_base + index);
}
VkDevice device() { return makeHandle<VkDevice>(device_value); }
VkSurfaceKHR surface(std::uint32_t number) { return makeHandle<VkSurfaceKHR>(surface_base + number); }
VkQueue queue(std::uint32_t family) { return makeHandle<VkQueue>(queue_base + family); }
VkSwapchainKHR swapchain(std::uint32_t number) { return makeHandle<VkSwapchainKHR>(swapchain_base + number); }
VkImageView view(std::uint32_t number) { return makeHandle<VkImageView>(view_base + number); }
VkImage image(std::uint32_t number) { return makeHandle<VkImage>(image_base + number); }

InstanceDispatchTable instanceTable() {
    auto table = loadInstanceDispatch(instance(), &getInstanceProcAddress);
    if (!table) ADD_FAILURE() << "the fake's instance table did not load";
    state.instance_lookups.clear();
    return table.value_or(InstanceDispatchTable{});
}

std::vector<std::string> eventsStartingWith(std::string_view prefix) {
    std::vector<std::string> matching;
    for (const std::string& event : state.events) {
        if (event.starts_with(prefix)) matching.push_back(event);
    }
    return matching;
}

const AllocatorVTable TestAllocator::vtable = {&TestAllocator::allocate, &TestAllocator::resize, &TestAllocator::free};

void* TestAllocator::allocate(void* state_pointer, std::size_t length, std::size_t alignment) {
    auto& self = *static_cast<TestAllocator*>(state_pointer);
    if (self.refuse_allocation == self.allocations++) return nullptr;
    return self.gpa_.allocator().rawAllocate(length, alignment);
}

bool TestAllocator::resize(void* state_pointer, void* block, std::size_t length, std::size_t alignment,
                           std::size_t new_length) {
    return static_cast<TestAllocator*>(state_pointer)->gpa_.allocator().rawResize(block, length, alignment, new_length);
}

void TestAllocator::free(void* state_pointer, void* block, std::size_t length, std::size_t alignment) {
    state.events.push_back("free " + std::to_string(length));
    static_cast<TestAllocator*>(state_pointer)->gpa_.allocator().rawFree(block, length, alignment);
}

} // namespace ostrel::fake
