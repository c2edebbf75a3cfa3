/*
 * Stands in for the Vulkan loader and for GLFW's Vulkan and window calls, so renderer and dispatch
 * code can run in unit tests without a GPU. Every entry point is reached through `lookup` by name
 * and reads or writes the one shared `Driver` state: it records what was asked for, appends to an
 * ordered event log, and keeps a set of live object names that creates add to and destroys remove
 * from. Results are injected by command name, by call number or per physical device, and an absent
 * key means success. Handles are a per-kind base plus a counter, and the `nameOf` helpers subtract
 * the base again to give names such as "swapchain#2". `TestAllocator` can refuse one chosen
 * allocation, and `FakeRendererTest` builds a renderer before each test and checks after it that
 * nothing is still live.
 */
#include "tests/unit/vk_fake_driver.hpp"

#include "tests/support/output_capture.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace ostrel::fake {

namespace {

// The single state behind every fake entry point; `reset` replaces it with a fresh `Driver`, so
// injected results, counters and logs do not carry from one test into the next.
Driver state;

// The one instance and the one device have fixed values, so the destroy and lookup checks can
// compare a handle against them to catch one the fake never made.
constexpr std::uintptr_t instance_value = 0x1000;
// Physical device i is this base plus i, and `deviceIndex` subtracts the base to get i back.
constexpr std::uintptr_t physical_device_base = 0x2000;
constexpr std::uintptr_t device_value = 0x3000;
// Each queue is this base plus its family index, not a counter, so every call of `getDeviceQueue`
// for one family gives the same handle.
constexpr std::uintptr_t queue_base = 0x4000;
// Numbered kinds are base plus a number that starts at 1; for example the second semaphore made is
// `semaphore_base + 2` and `nameOf` turns it back into "semaphore#2".
constexpr std::uintptr_t surface_base = 0x5000;
constexpr std::uintptr_t swapchain_base = 0x6000;
constexpr std::uintptr_t view_base = 0x7000;
constexpr std::uintptr_t image_base = 0x8000;
constexpr std::uintptr_t semaphore_base = 0xA000;
constexpr std::uintptr_t fence_base = 0xB000;
constexpr std::uintptr_t command_pool_base = 0xC000;
constexpr std::uintptr_t command_buffer_base = 0xD000;
constexpr std::uintptr_t buffer_base = 0xE000;
constexpr std::uintptr_t memory_base = 0xF000;
constexpr std::uintptr_t set_layout_base = 0x10000;
constexpr std::uintptr_t pipeline_layout_base = 0x11000;
constexpr std::uintptr_t descriptor_pool_base = 0x12000;
constexpr std::uintptr_t descriptor_set_base = 0x13000;
constexpr std::uintptr_t shader_module_base = 0x14000;
constexpr std::uintptr_t pipeline_base = 0x15000;
// Each swapchain's images: 16 numbers per swapchain.
constexpr std::uint32_t images_per_swapchain = 16;

// The fake never dereferences these values; they are only compared, logged, and turned back into
// numbers by `valueOf`.
template <class Handle> Handle makeHandle(std::uintptr_t value) { return reinterpret_cast<Handle>(value); }
template <class Handle> std::uintptr_t valueOf(Handle handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The same string is used in the event log and in the live set, so a create and its destroy must
// build the name the same way for `destroyed` to find the object.
std::string numbered(std::string_view kind, std::uintptr_t number) {
    return std::string(kind) + "#" + std::to_string(number);
}

// Surface numbers start at 1 because `createWindowSurface` adds 1 to its call index, so the first
// surface is "surface#1".
std::string surfaceName(VkSurfaceKHR surface) { return numbered("surface", valueOf(surface) - surface_base); }

// Turns a physical device handle back into an index into `state.devices`.
std::size_t deviceIndex(VkPhysicalDevice device) {
    const std::size_t index = valueOf(device) - physical_device_base;
    // A handle outside the listed devices fails the test but does not stop it; clamping to the
    // last device keeps the caller's indexing in bounds.
    if (index >= state.devices.size()) ADD_FAILURE() << "a physical device the fake never listed";
    return std::min(index, state.devices.size() - 1);
}

// A missing key means `VK_SUCCESS`, so a test only has to list the calls it wants to fail.
VkResult resultOf(const std::map<std::string, VkResult>& results, const std::string& key) {
    const auto found = results.find(key);
    return found == results.end() ? VK_SUCCESS : found->second;
}

// The result of this call of `command`: by its number first, then by name.
VkResult callResult(const std::string& command) {
    // Post-increment: the first call of a command gets number 0; every call is counted, whether or
    // not anything was injected for it.
    const std::uint32_t call = state.calls[command]++;
    // A per-call entry beats the by-name one; for example `results_by_call["vkDeviceWaitIdle"] =
    // {{1, VK_ERROR_DEVICE_LOST}}` fails only the second wait, while `results["vkDeviceWaitIdle"]`
    // would fail every wait.
    if (const auto numbered = state.results_by_call.find(command); numbered != state.results_by_call.end()) {
        if (const auto found = numbered->second.find(call); found != numbered->second.end()) return found->second;
    }
    return resultOf(state.results, command);
}

// A device's result for one call of a list query: "formats/count" before "formats".
VkResult listQueryResult(const PhysicalDevice& gpu, const std::string& query, const void* array) {
    // A null array means the first, counting call of the pair, so it gets "/count"; the filling
    // call gets "/fill".
    const std::string narrowed = query + (array == nullptr ? "/count" : "/fill");
    // The `contains` check is needed because `resultOf` reports success for an absent key, which
    // would hide a result set under the plain query name.
    if (gpu.results.contains(narrowed)) return resultOf(gpu.results, narrowed);
    return resultOf(gpu.results, query);
}

// Pre-increment, one counter per kind, so numbers start at 1 and kinds count apart; callers ask
// for a number only after the injected result is success, so a failed create uses none.
std::uint32_t nextNumber(const std::string& kind) { return ++state.made_count[kind]; }

// None of the fake's creates or destroys accept allocation callbacks.
void noAllocationCallbacks(const VkAllocationCallbacks* callbacks) {
    if (callbacks != nullptr) ADD_FAILURE() << "allocation callbacks were passed";
}

// Logs the creation event and marks the object as live for the destroy and tear-down checks.
void made(const std::string& event, const std::string& object) {
    state.events.push_back(event);
    state.live.insert(object);
}

// The `before_destroy` hook runs before the event is logged and the object leaves the live set, so
// a test can look at the state as it is just before each destruction.
void destroyed(std::string_view command, const std::string& object) {
    if (state.before_destroy) state.before_destroy();
    state.events.push_back(std::string(command) + " " + object);
    // An erase that removes nothing means the object was destroyed twice or never made.
    if (state.live.erase(object) == 0) ADD_FAILURE() << object << " destroyed but not live";
}

// Vulkan's two-call list protocol over `items`; an injected result wins,
// except that a success code still delivers the records.
template <class T> VkResult handOut(const std::vector<T>& items, std::uint32_t* count, T* out, VkResult injected) {
    // Negative `VkResult` values are errors: they return before `count` or `out` is touched, so
    // the caller gets no data at all.
    if (injected < 0) return injected;
    const auto available = static_cast<std::uint32_t>(items.size());
    // The counting call reports every item and returns the injected code, which is success unless
    // a positive code such as `VK_INCOMPLETE` was set.
    if (out == nullptr) {
        *count = available;
        return injected;
    }
    // The filling call writes no more than the caller's capacity; for example 3 items with `*count
    // == 2` copies 2, sets `*count` to 2 and returns `VK_INCOMPLETE`.
    const std::uint32_t written = std::min(*count, available);
    std::copy_n(items.begin(), written, out);
    *count = written;
    // A positive injected code is returned after the records are written, in place of the computed
    // success or incomplete.
    if (injected != VK_SUCCESS) return injected;
    return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

// Builds the records fresh on every call from the configured names; every extension reports
// version 1.
std::vector<VkExtensionProperties> extensionRecords(const std::vector<std::string>& names) {
    std::vector<VkExtensionProperties> records;
    for (const std::string& name : names) {
        // Value-initialised, so a name shorter than the field is followed by NUL bytes.
        VkExtensionProperties record{};
        // A 256-byte name fills the field without a NUL.
        std::memcpy(record.extensionName, name.data(), std::min<std::size_t>(name.size(), VK_MAX_EXTENSION_NAME_SIZE));
        record.specVersion = 1;
        records.push_back(record);
    }
    return records;
}

// Gives keys such as "vkEnumeratePhysicalDevices/count" and "/fill" for the list calls whose
// results are set in the global map; unlike `listQueryResult` there is no fallback to the plain
// name.
std::string listKey(std::string_view command, const void* array) {
    return std::string(command) + (array == nullptr ? "/count" : "/fill");
}

// Base.

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* callbacks,
                                              VkInstance* instance) {
    // The request is recorded before the result is checked, so a test can inspect what was asked
    // for even when creation is made to fail.
    noAllocationCallbacks(callbacks);
    InstanceRequest request{};
    request.type = info->sType;
    request.next = info->pNext;
    request.flags = info->flags;
    request.layer_count = info->enabledLayerCount;
    if (const VkApplicationInfo* app = info->pApplicationInfo; app != nullptr) {
        request.application_info_type = app->sType;
        request.application_info_next = app->pNext;
        // A null name is stored as "(null)", so a test can tell it from an empty name by plain
        // string comparison.
        request.application_name = app->pApplicationName != nullptr ? app->pApplicationName : "(null)";
        request.engine_name = app->pEngineName != nullptr ? app->pEngineName : "(null)";
        request.application_version = app->applicationVersion;
        request.engine_version = app->engineVersion;
        request.api_version = app->apiVersion;
    }
    // The enabled extension names are copied into owned strings, so the record stays readable
    // after the call returns.
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    }
    state.instance_request = request;
    // On an injected failure neither `*instance` is written nor the instance marked live, so there
    // is nothing to destroy.
    const VkResult result = resultOf(state.results, "vkCreateInstance");
    if (result != VK_SUCCESS) return result;
    *instance = makeHandle<VkInstance>(instance_value);
    made("vkCreateInstance", "instance");
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerateInstanceExtensionProperties(const char* layer, std::uint32_t* count,
                                                                    VkExtensionProperties* records) {
    // Instance extensions are served only for the implementation itself, never for a layer.
    if (layer != nullptr) ADD_FAILURE() << "instance extensions asked for a layer";
    // Injected results live under "vkEnumerateInstanceExtensionProperties/count" and "/fill" in
    // the global map.
    return handOut(extensionRecords(state.instance_extensions), count, records,
                   resultOf(state.results, listKey("vkEnumerateInstanceExtensionProperties", records)));
}

// Instance.

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    // Only the fake's own instance may be destroyed; the object is still logged and removed so the
    // live set stays consistent.
    if (valueOf(instance) != instance_value) ADD_FAILURE() << "not the fake's instance";
    destroyed("vkDestroyInstance", "instance");
}

VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance, std::uint32_t* count, VkPhysicalDevice* devices) {
    // Hands out every configured device in index order, each as `physicalDevice(i)`.
    std::vector<VkPhysicalDevice> handles;
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        handles.push_back(physicalDevice(i));
    return handOut(handles, count, devices, resultOf(state.results, listKey("vkEnumeratePhysicalDevices", devices)));
}

// Declared ahead because `getDeviceProcAddr` needs it, while its table has to come after every
// entry point it names, including `getDeviceProcAddr`.
PFN_vkVoidFunction lookup(std::string_view name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name) {
    if (valueOf(device) != device_value) ADD_FAILURE() << "device lookup on another device";
    // Every requested name is logged before it is resolved, including the one made missing, so
    // `device_lookups` shows the exact order the loader asked in.
    state.device_lookups.emplace_back(name);
    return lookup(name);
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceProperties(VkPhysicalDevice device,
                                                       VkPhysicalDeviceProperties* properties) {
    // Every device reports Vulkan 1.3; only its type, uniform buffer offset alignment and name
    // come from the configured device, the rest stays zero.
    const PhysicalDevice& gpu = state.devices[deviceIndex(device)];
    *properties = {};
    properties->apiVersion = VK_API_VERSION_1_3;
    properties->deviceType = gpu.type;
    properties->limits.minUniformBufferOffsetAlignment = gpu.min_uniform_buffer_offset_alignment;
    // A name longer than the field is cut to the field's size.
    std::memcpy(properties->deviceName, gpu.name.data(),
                std::min<std::size_t>(gpu.name.size(), VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice device, std::uint32_t* count,
                                                                  VkQueueFamilyProperties* families) {
    std::vector<VkQueueFamilyProperties> records;
    // Each configured family becomes one record with its flags and a queue count of 1.
    for (const QueueFamily& family : state.devices[deviceIndex(device)].queue_families) {
        VkQueueFamilyProperties record{};
        record.queueFlags = family.flags;
        record.queueCount = 1;
        records.push_back(record);
    }
    (void)handOut(records, count, families, VK_SUCCESS);
}

VKAPI_ATTR void VKAPI_CALL getPhysicalDeviceMemoryProperties(VkPhysicalDevice device,
                                                             VkPhysicalDeviceMemoryProperties* properties) {
    const PhysicalDevice& gpu = state.devices[deviceIndex(device)];
    *properties = {};
    // Only the property flags of each memory type are set, so every type's heap index is 0,
    // pointing at the single heap of `1 << 30` bytes.
    properties->memoryTypeCount = static_cast<std::uint32_t>(gpu.memory_types.size());
    for (std::size_t i = 0; i < gpu.memory_types.size(); ++i)
        properties->memoryTypes[i].propertyFlags = gpu.memory_types[i];
    properties->memoryHeapCount = 1;
    properties->memoryHeaps[0].size = 1 << 30;
}

VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* callbacks, VkDevice* device) {
    noAllocationCallbacks(callbacks);
    DeviceRequest request{};
    // The whole create info is recorded before the injected result is applied, as with the
    // instance.
    request.physical_device = deviceIndex(physical_device);
    request.flags = info->flags;
    for (std::uint32_t i = 0; i < info->queueCreateInfoCount; ++i) {
        const VkDeviceQueueCreateInfo& queue = info->pQueueCreateInfos[i];
        // Only the first queue priority is kept, and -1 marks a queue entry that asked for no
        // queues.
        request.queues.push_back({queue.sType, queue.pNext, queue.flags, queue.queueFamilyIndex, queue.queueCount,
                                  queue.queueCount > 0 ? queue.pQueuePriorities[0] : -1.0f});
    }
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    }
    request.layer_count = info->enabledLayerCount;
    // Records only whether a core feature struct was passed, not its contents.
    request.core_features = info->pEnabledFeatures != nullptr;
    // Walks the whole `pNext` chain, recording every structure type in order, and reads
    // `dynamicRendering` from each dynamic rendering features struct found, so the last one in the
    // chain wins.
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
    // Per-device results are looked up only under "extensions/count" or "extensions/fill", in that
    // device's own result map.
    return handOut(extensionRecords(gpu.extensions), count, records,
                   resultOf(gpu.results, listKey("extensions", records)));
}

VKAPI_ATTR void VKAPI_CALL destroySurface(VkInstance instance, VkSurfaceKHR surface,
                                          const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    // A mismatched instance fails the test, but the surface is still removed from the live set.
    if (valueOf(instance) != instance_value) ADD_FAILURE() << "surface destroyed on another instance";
    destroyed("vkDestroySurfaceKHR", surfaceName(surface));
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceSupport(VkPhysicalDevice device, std::uint32_t family, VkSurfaceKHR surface,
                                                 VkBool32* supported) {
    const std::size_t index = deviceIndex(device);
    // Logged before the injected "support" result is applied, so a failed query still appears in
    // the event log.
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
    // The "formats" result can be split into "formats/count" and "formats/fill" through
    // `listQueryResult`.
    return handOut(gpu.formats, count, formats, listQueryResult(gpu, "formats", formats));
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfacePresentModes(VkPhysicalDevice device, VkSurfaceKHR surface,
                                                      std::uint32_t* count, VkPresentModeKHR* modes) {
    const std::size_t index = deviceIndex(device);
    state.events.push_back("vkGetPhysicalDeviceSurfacePresentModesKHR " + numbered("gpu", index) + " " +
                           surfaceName(surface));
    const PhysicalDevice& gpu = state.devices[index];
    // Present modes follow the same rule as formats, under "present_modes".
    return handOut(gpu.present_modes, count, modes, listQueryResult(gpu, "present_modes", modes));
}

VKAPI_ATTR VkResult VKAPI_CALL getSurfaceCapabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                                                      VkSurfaceCapabilitiesKHR* capabilities) {
    const std::size_t index = deviceIndex(device);
    state.events.push_back("vkGetPhysicalDeviceSurfaceCapabilitiesKHR " + numbered("gpu", index) + " " +
                           surfaceName(surface));
    // The result is per device, but the capabilities returned are one shared value in
    // `state.capabilities` for every device and surface.
    const VkResult result = resultOf(state.devices[index].results, "capabilities");
    if (result != VK_SUCCESS) return result;
    *capabilities = state.capabilities;
    return VK_SUCCESS;
}

// Device.

VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks* callbacks) {
    noAllocationCallbacks(callbacks);
    // A mismatched device fails the test, but "device" is still taken out of the live set.
    if (valueOf(device) != device_value) ADD_FAILURE() << "not the fake's device";
    destroyed("vkDestroyDevice", "device");
}

VKAPI_ATTR void VKAPI_CALL getDeviceQueue(VkDevice, std::uint32_t family, std::uint32_t index, VkQueue* queue) {
    // The queue index is logged but not used: every queue of a family is the same handle.
    state.events.push_back("vkGetDeviceQueue family " + std::to_string(family) + " index " + std::to_string(index));
    *queue = fake::queue(family);
}

VKAPI_ATTR VkResult VKAPI_CALL queueWaitIdle(VkQueue queue) {
    // The queue's number is its family index, since `queue` adds the family to the base.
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
    // A null swapchain is accepted and logged as "vkDestroySwapchainKHR null" without touching the
    // live set, because there is no object to remove.
    if (swapchain == VK_NULL_HANDLE) {
        state.events.emplace_back("vkDestroySwapchainKHR null");
        return;
    }
    destroyed("vkDestroySwapchainKHR", numbered("swapchain", valueOf(swapchain) - swapchain_base));
}

// Shared check for device-level commands; a wrong device fails the test but the command still
// runs.
void onTheDevice(VkDevice device) {
    if (valueOf(device) != device_value) ADD_FAILURE() << "a device command on another device";
}

VKAPI_ATTR VkResult VKAPI_CALL deviceWaitIdle(VkDevice device) {
    onTheDevice(device);
    state.events.emplace_back("vkDeviceWaitIdle");
    // Uses `callResult`, so a test can fail one particular wait by its call number.
    return callResult("vkDeviceWaitIdle");
}

VKAPI_ATTR VkResult VKAPI_CALL createSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                               const VkAllocationCallbacks* callbacks, VkSwapchainKHR* swapchain) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // Keeps a copy of the create info; two queue family indices are read only when the caller
    // passed the index array.
    SwapchainRequest request{*info, std::nullopt};
    if (info->pQueueFamilyIndices != nullptr) {
        request.families = {info->pQueueFamilyIndices[0], info->pQueueFamilyIndices[1]};
    }
    // The stored copy drops the caller's index pointer, so the record does not point at the
    // caller's array after the call returns.
    request.info.pQueueFamilyIndices = nullptr;
    state.swapchain_requests.push_back(request);
    // Per-call results let a test fail, for example, only the swapchain made on a recreate.
    const VkResult result = callResult("vkCreateSwapchainKHR");
    if (result != VK_SUCCESS) return result;
    *swapchain = fake::swapchain(nextNumber("swapchain"));
    const std::string name = numbered("swapchain", valueOf(*swapchain) - swapchain_base);
    made("vkCreateSwapchainKHR " + name, name);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL getSwapchainImages(VkDevice device, VkSwapchainKHR swapchain, std::uint32_t* count,
                                                  VkImage* images) {
    onTheDevice(device);
    // Recovers the swapchain number from the handle so its images can be named after it.
    const auto number = static_cast<std::uint32_t>(valueOf(swapchain) - swapchain_base);
    // Asking for images of a swapchain that is not live fails the test but still answers.
    if (!state.live.contains(numbered("swapchain", number))) ADD_FAILURE() << "images of a swapchain that is not live";
    std::vector<VkImage> handles;
    // Every swapchain has `swapchain_image_count` images, named "image#<swapchain>.<i>" through
    // `swapchainImage`.
    for (std::uint32_t i = 0; i < state.swapchain_image_count; ++i)
        handles.push_back(swapchainImage(number, i));
    // The count and fill calls are counted apart under "vkGetSwapchainImagesKHR/count" and
    // "/fill", so call numbers for each start at 0.
    return handOut(handles, count, images, callResult(listKey("vkGetSwapchainImagesKHR", images)));
}

VKAPI_ATTR VkResult VKAPI_CALL createImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                               const VkAllocationCallbacks* callbacks, VkImageView* view) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The whole create info is stored as given, including its pointers.
    state.view_requests.push_back(*info);
    const VkResult result = callResult("vkCreateImageView");
    if (result != VK_SUCCESS) return result;
    *view = fake::view(nextNumber("view"));
    const std::string name = nameOf(*view);
    made("vkCreateImageView " + name, name);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createSemaphore(VkDevice device, const VkSemaphoreCreateInfo* info,
                                               const VkAllocationCallbacks* callbacks, VkSemaphore* semaphore) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // Only a bare create info is accepted; its flags are recorded for the test.
    if (info->sType != VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO || info->pNext != nullptr) {
        ADD_FAILURE() << "not a plain semaphore create info";
    }
    state.semaphore_flags.push_back(info->flags);
    const VkResult result = callResult("vkCreateSemaphore");
    if (result != VK_SUCCESS) return result;
    *semaphore = makeHandle<VkSemaphore>(semaphore_base + nextNumber("semaphore"));
    const std::string name = nameOf(*semaphore);
    made("vkCreateSemaphore " + name, name);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroySemaphore(VkDevice device, VkSemaphore semaphore,
                                            const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroySemaphore", nameOf(semaphore));
}

VKAPI_ATTR VkResult VKAPI_CALL createFence(VkDevice device, const VkFenceCreateInfo* info,
                                           const VkAllocationCallbacks* callbacks, VkFence* fence) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The same bare-struct rule as for semaphores, here for fences.
    if (info->sType != VK_STRUCTURE_TYPE_FENCE_CREATE_INFO || info->pNext != nullptr) {
        ADD_FAILURE() << "not a plain fence create info";
    }
    state.fence_flags.push_back(info->flags);
    const VkResult result = callResult("vkCreateFence");
    if (result != VK_SUCCESS) return result;
    *fence = makeHandle<VkFence>(fence_base + nextNumber("fence"));
    const std::string name = nameOf(*fence);
    made("vkCreateFence " + name, name);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyFence(VkDevice device, VkFence fence, const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyFence", nameOf(fence));
}

// Pool names come from the handle, so create, allocate, free and destroy events all name the same
// pool the same way.
std::string commandPoolName(VkCommandPool pool) { return numbered("commandpool", valueOf(pool) - command_pool_base); }

VKAPI_ATTR VkResult VKAPI_CALL createCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* callbacks, VkCommandPool* pool) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // Recorded before the injected result, so failed creates are also in `command_pool_requests`.
    state.command_pool_requests.push_back(*info);
    const VkResult result = callResult("vkCreateCommandPool");
    if (result != VK_SUCCESS) return result;
    *pool = makeHandle<VkCommandPool>(command_pool_base + nextNumber("commandpool"));
    made("vkCreateCommandPool " + commandPoolName(*pool), commandPoolName(*pool));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyCommandPool(VkDevice device, VkCommandPool pool,
                                              const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyCommandPool", commandPoolName(pool));
}

VKAPI_ATTR VkResult VKAPI_CALL allocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
                                                      VkCommandBuffer* buffers) {
    onTheDevice(device);
    // The event is logged before the result, with the pool and the number of buffers asked for.
    state.command_buffer_requests.push_back(*info);
    state.events.push_back("vkAllocateCommandBuffers " + commandPoolName(info->commandPool) + " " +
                           std::to_string(info->commandBufferCount));
    const VkResult result = callResult("vkAllocateCommandBuffers");
    if (result != VK_SUCCESS) return result;
    // Each allocated buffer joins the live set without its own creation event;
    // `freeCommandBuffers` takes it out again.
    for (std::uint32_t i = 0; i < info->commandBufferCount; ++i) {
        buffers[i] = makeHandle<VkCommandBuffer>(command_buffer_base + nextNumber("commandbuffer"));
        state.live.insert(nameOf(buffers[i]));
    }
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL freeCommandBuffers(VkDevice device, VkCommandPool pool, std::uint32_t count,
                                              const VkCommandBuffer* buffers) {
    onTheDevice(device);
    // One event lists the pool, the count and every buffer freed, in the caller's order.
    std::string event = "vkFreeCommandBuffers " + commandPoolName(pool) + " " + std::to_string(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = nameOf(buffers[i]);
        event += " " + name;
        // A buffer freed but never allocated, or freed twice, fails the test.
        if (state.live.erase(name) == 0) ADD_FAILURE() << name << " freed but not live";
    }
    state.events.push_back(event);
}

std::string memoryName(VkDeviceMemory memory) { return numbered("memory", valueOf(memory) - memory_base); }

VKAPI_ATTR VkResult VKAPI_CALL createBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                            const VkAllocationCallbacks* callbacks, VkBuffer* buffer) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // Only these fields of the create info are kept, not its pointers.
    state.buffer_requests.push_back(
        {info->flags, info->size, info->usage, info->sharingMode, info->queueFamilyIndexCount});
    const VkResult result = callResult("vkCreateBuffer");
    if (result != VK_SUCCESS) return result;
    *buffer = fake::buffer(nextNumber("buffer"));
    made("vkCreateBuffer " + nameOf(*buffer), nameOf(*buffer));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyBuffer", nameOf(buffer));
}

VKAPI_ATTR void VKAPI_CALL getBufferMemoryRequirements(VkDevice device, VkBuffer buffer,
                                                       VkMemoryRequirements* requirements) {
    onTheDevice(device);
    // Recovers the buffer number, starting at 1, from the handle.
    const auto number = static_cast<std::size_t>(valueOf(buffer) - buffer_base);
    *requirements = state.buffer_requirements;
    // With no size configured, buffer number n reports the size of the n-th recorded buffer
    // request; for example, a first `vkCreateBuffer` of 256 bytes gives "buffer#1", which reports
    // 256.
    if (requirements->size == 0 && number >= 1 && number <= state.buffer_requests.size()) {
        requirements->size = state.buffer_requests[number - 1].size;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL allocateMemory(VkDevice device, const VkMemoryAllocateInfo* info,
                                              const VkAllocationCallbacks* callbacks, VkDeviceMemory* memory) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The whole allocate info is recorded before the injected result.
    state.memory_requests.push_back(*info);
    const VkResult result = callResult("vkAllocateMemory");
    if (result != VK_SUCCESS) return result;
    *memory = makeHandle<VkDeviceMemory>(memory_base + nextNumber("memory"));
    made("vkAllocateMemory " + memoryName(*memory), memoryName(*memory));
    // The memory gets real backing bytes of `allocationSize`, each set to the same fixed value, so
    // `mapMemory` can hand out a usable pointer and tests can read what was written.
    state.memory_contents[memoryName(*memory)].assign(static_cast<std::size_t>(info->allocationSize), 0xAA);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL freeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkFreeMemory", memoryName(memory));
}

VKAPI_ATTR VkResult VKAPI_CALL bindBufferMemory(VkDevice device, VkBuffer buffer, VkDeviceMemory memory,
                                                VkDeviceSize offset) {
    onTheDevice(device);
    // Logs the buffer, the memory and the offset it was bound at.
    state.events.push_back("vkBindBufferMemory " + nameOf(buffer) + " " + memoryName(memory) + " at " +
                           std::to_string(offset));
    return callResult("vkBindBufferMemory");
}

VKAPI_ATTR VkResult VKAPI_CALL mapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size,
                                         VkMemoryMapFlags flags, void** data) {
    onTheDevice(device);
    const std::string name = memoryName(memory);
    // The event reads, for example, "vkMapMemory memory#1 at 0 whole flags 0", or "size N" when a
    // size other than `VK_WHOLE_SIZE` is asked for.
    state.events.push_back("vkMapMemory " + name + " at " + std::to_string(offset) +
                           (size == VK_WHOLE_SIZE ? std::string(" whole") : " size " + std::to_string(size)) +
                           " flags " + std::to_string(flags));
    const VkResult result = callResult("vkMapMemory");
    if (result != VK_SUCCESS) return result;
    *data = state.memory_contents[name].data();
    // A mapping is tracked as a live object, so a map without its unmap is left in the live set
    // for the tear-down check.
    state.live.insert("mapping of " + name);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL unmapMemory(VkDevice device, VkDeviceMemory memory) {
    onTheDevice(device);
    // Unmapping removes the "mapping of" entry and fails the test if the memory was not mapped.
    destroyed("vkUnmapMemory", "mapping of " + memoryName(memory));
}

VKAPI_ATTR VkResult VKAPI_CALL createDescriptorSetLayout(VkDevice device, const VkDescriptorSetLayoutCreateInfo* info,
                                                         const VkAllocationCallbacks* callbacks,
                                                         VkDescriptorSetLayout* layout) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // Bindings go into one flat list across every layout created, in call order.
    state.set_layout_requests.push_back(*info);
    for (std::uint32_t i = 0; i < info->bindingCount; ++i)
        state.set_layout_bindings.push_back(info->pBindings[i]);
    // The stored create info drops its binding pointer, since the bindings were copied out.
    state.set_layout_requests.back().pBindings = nullptr;
    const VkResult result = callResult("vkCreateDescriptorSetLayout");
    if (result != VK_SUCCESS) return result;
    *layout = makeHandle<VkDescriptorSetLayout>(set_layout_base + nextNumber("setlayout"));
    made("vkCreateDescriptorSetLayout " + nameOf(*layout), nameOf(*layout));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyDescriptorSetLayout(VkDevice device, VkDescriptorSetLayout layout,
                                                      const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyDescriptorSetLayout", nameOf(layout));
}

std::string pipelineLayoutName(VkPipelineLayout layout) {
    return numbered("pipelinelayout", valueOf(layout) - pipeline_layout_base);
}

VKAPI_ATTR VkResult VKAPI_CALL createPipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo* info,
                                                    const VkAllocationCallbacks* callbacks, VkPipelineLayout* layout) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The stored info drops its set layout pointer, and the set layouts are recorded by name in a
    // list parallel to the requests.
    state.pipeline_layout_requests.push_back(*info);
    state.pipeline_layout_requests.back().pSetLayouts = nullptr;
    std::vector<std::string> sets;
    for (std::uint32_t i = 0; i < info->setLayoutCount; ++i)
        sets.push_back(nameOf(info->pSetLayouts[i]));
    state.pipeline_layout_sets.push_back(sets);
    const VkResult result = callResult("vkCreatePipelineLayout");
    if (result != VK_SUCCESS) return result;
    *layout = makeHandle<VkPipelineLayout>(pipeline_layout_base + nextNumber("pipelinelayout"));
    made("vkCreatePipelineLayout " + pipelineLayoutName(*layout), pipelineLayoutName(*layout));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyPipelineLayout(VkDevice device, VkPipelineLayout layout,
                                                 const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyPipelineLayout", pipelineLayoutName(layout));
}

std::string descriptorPoolName(VkDescriptorPool pool) {
    return numbered("descriptorpool", valueOf(pool) - descriptor_pool_base);
}

VKAPI_ATTR VkResult VKAPI_CALL createDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
                                                    const VkAllocationCallbacks* callbacks, VkDescriptorPool* pool) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The pool sizes are copied out as values, and the stored info drops its pointer to them.
    state.descriptor_pool_requests.push_back(*info);
    state.descriptor_pool_requests.back().pPoolSizes = nullptr;
    state.descriptor_pool_sizes.emplace_back(info->pPoolSizes, info->pPoolSizes + info->poolSizeCount);
    const VkResult result = callResult("vkCreateDescriptorPool");
    if (result != VK_SUCCESS) return result;
    *pool = makeHandle<VkDescriptorPool>(descriptor_pool_base + nextNumber("descriptorpool"));
    made("vkCreateDescriptorPool " + descriptorPoolName(*pool), descriptorPoolName(*pool));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyDescriptorPool(VkDevice device, VkDescriptorPool pool,
                                                 const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyDescriptorPool", descriptorPoolName(pool));
}

VKAPI_ATTR VkResult VKAPI_CALL allocateDescriptorSets(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                                      VkDescriptorSet* sets) {
    onTheDevice(device);
    // Only a bare allocate info is accepted.
    if (info->sType != VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO || info->pNext != nullptr) {
        ADD_FAILURE() << "not a plain descriptor set allocate info";
    }
    std::vector<std::string> layouts;
    // The layouts of each allocation are recorded by name, "null" where a layout handle is null.
    for (std::uint32_t i = 0; i < info->descriptorSetCount; ++i)
        layouts.push_back(nameOf(info->pSetLayouts[i]));
    state.descriptor_set_layouts_allocated.push_back(layouts);
    // Logged before the result, with the pool and the number of sets asked for.
    state.events.push_back("vkAllocateDescriptorSets " + descriptorPoolName(info->descriptorPool) + " " +
                           std::to_string(info->descriptorSetCount));
    const VkResult result = callResult("vkAllocateDescriptorSets");
    if (result != VK_SUCCESS) return result;
    // The sets go with their pool, so they are not tracked as live.
    for (std::uint32_t i = 0; i < info->descriptorSetCount; ++i)
        sets[i] = makeHandle<VkDescriptorSet>(descriptor_set_base + nextNumber("set"));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL updateDescriptorSets(VkDevice device, std::uint32_t write_count,
                                                const VkWriteDescriptorSet* writes, std::uint32_t copy_count,
                                                const VkCopyDescriptorSet* copies) {
    onTheDevice(device);
    // Only writes are served; any copy fails the test.
    if (copy_count != 0 || copies != nullptr) ADD_FAILURE() << "descriptor copies";
    for (std::uint32_t i = 0; i < write_count; ++i) {
        const VkWriteDescriptorSet& write = writes[i];
        // The buffer name stays empty and the offset and range 0 unless the write carries buffer
        // info.
        DescriptorWrite seen{write.sType,
                             write.pNext,
                             nameOf(write.dstSet),
                             write.dstBinding,
                             write.dstArrayElement,
                             write.descriptorCount,
                             write.descriptorType,
                             "",
                             0,
                             0};
        if (write.pBufferInfo != nullptr) {
            seen.buffer = nameOf(write.pBufferInfo->buffer);
            seen.offset = write.pBufferInfo->offset;
            seen.range = write.pBufferInfo->range;
        }
        state.descriptor_writes.push_back(seen);
        // One event per write, naming the set written and the buffer, if any.
        state.events.push_back("vkUpdateDescriptorSets " + seen.set + " " + seen.buffer);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL createShaderModule(VkDevice device, const VkShaderModuleCreateInfo* info,
                                                  const VkAllocationCallbacks* callbacks, VkShaderModule* module) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    // The SPIR-V pointer is kept as given; the code bytes themselves are not copied.
    state.shader_module_requests.push_back({info->sType, info->pNext, info->flags, info->codeSize, info->pCode});
    const VkResult result = callResult("vkCreateShaderModule");
    if (result != VK_SUCCESS) return result;
    *module = makeHandle<VkShaderModule>(shader_module_base + nextNumber("shadermodule"));
    made("vkCreateShaderModule " + nameOf(*module), nameOf(*module));
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyShaderModule(VkDevice device, VkShaderModule module,
                                               const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyShaderModule", nameOf(module));
}

// Copies one optional record, giving `nullopt` for a null pointer.
template <class T> std::optional<T> copyOf(const T* record) {
    if (record == nullptr) return std::nullopt;
    return *record;
}

// Copies an array of `count` records; a null pointer gives an empty list whatever the count.
template <class T> std::vector<T> copyOf(const T* records, std::uint32_t count) {
    if (records == nullptr) return {};
    return {records, records + count};
}

PipelineRequest pipelineRequest(VkPipelineCache cache, std::uint32_t count, const VkGraphicsPipelineCreateInfo& info) {
    // Turns one pipeline create info into a record that holds no pointers into the caller's
    // structures that tests read through.
    PipelineRequest request{};
    request.cache = cache;
    request.create_info_count = count;
    request.info = info;
    for (std::uint32_t i = 0; i < info.stageCount; ++i) {
        const VkPipelineShaderStageCreateInfo& stage = info.pStages[i];
        // Each stage is kept with its module's name and entry point, "(null)" where no entry point
        // name was given.
        request.stages.push_back({stage.sType, stage.pNext, stage.flags, stage.stage, nameOf(stage.module),
                                  stage.pName != nullptr ? stage.pName : "(null)", stage.pSpecializationInfo});
    }
    request.vertex_input = copyOf(info.pVertexInputState);
    // Vertex bindings and attributes are copied only when a vertex input state was passed.
    if (request.vertex_input) {
        request.vertex_bindings = copyOf(request.vertex_input->pVertexBindingDescriptions,
                                         request.vertex_input->vertexBindingDescriptionCount);
        request.vertex_attributes = copyOf(request.vertex_input->pVertexAttributeDescriptions,
                                           request.vertex_input->vertexAttributeDescriptionCount);
    }
    request.input_assembly = copyOf(info.pInputAssemblyState);
    request.viewport = copyOf(info.pViewportState);
    request.rasterization = copyOf(info.pRasterizationState);
    request.multisample = copyOf(info.pMultisampleState);
    request.color_blend = copyOf(info.pColorBlendState);
    // Blend attachments and dynamic states are copied only when their parent state is present.
    if (request.color_blend) {
        request.blend_attachments = copyOf(request.color_blend->pAttachments, request.color_blend->attachmentCount);
    }
    request.dynamic = copyOf(info.pDynamicState);
    if (request.dynamic) {
        request.dynamic_states = copyOf(request.dynamic->pDynamicStates, request.dynamic->dynamicStateCount);
    }
    // Only the first structure in the `pNext` chain is checked for the rendering info, and its
    // color formats are copied when it is found.
    const auto* next = static_cast<const VkBaseInStructure*>(info.pNext);
    if (next != nullptr && next->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO) {
        request.rendering = *reinterpret_cast<const VkPipelineRenderingCreateInfo*>(next);
        request.color_formats =
            copyOf(request.rendering->pColorAttachmentFormats, request.rendering->colorAttachmentCount);
    }
    return request;
}

VKAPI_ATTR VkResult VKAPI_CALL createGraphicsPipelines(VkDevice device, VkPipelineCache cache, std::uint32_t count,
                                                       const VkGraphicsPipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* callbacks, VkPipeline* pipelines) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    std::string event = "vkCreateGraphicsPipelines";
    // Every create info is recorded before the result is known, and the event lists each stage's
    // module in order.
    for (std::uint32_t i = 0; i < count; ++i) {
        state.pipeline_requests.push_back(pipelineRequest(cache, count, infos[i]));
        for (const ShaderStageRequest& stage : state.pipeline_requests.back().stages) {
            event += " " + stage.module;
            // Each shader module must still be live when the pipelines are made.
            if (!state.live.contains(stage.module)) ADD_FAILURE() << stage.module << " is not live";
        }
    }
    state.events.push_back(event);
    // A per-call result lets a test fail one chosen pipeline creation.
    const VkResult result = callResult("vkCreateGraphicsPipelines");
    if (result != VK_SUCCESS) {
        // As Vulkan requires of a failed creation.
        for (std::uint32_t i = 0; i < count; ++i)
            pipelines[i] = VK_NULL_HANDLE;
        return result;
    }
    // Each pipeline gets its own number and its own creation event, in the order of the create
    // infos.
    for (std::uint32_t i = 0; i < count; ++i) {
        pipelines[i] = makeHandle<VkPipeline>(pipeline_base + nextNumber("pipeline"));
        made("vkCreateGraphicsPipelines " + nameOf(pipelines[i]), nameOf(pipelines[i]));
    }
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyPipeline(VkDevice device, VkPipeline pipeline,
                                           const VkAllocationCallbacks* callbacks) {
    onTheDevice(device);
    noAllocationCallbacks(callbacks);
    destroyed("vkDestroyPipeline", nameOf(pipeline));
}

// Stands in for every entry point that these tests never expect to be called.
void unservedEntryPoint() { ADD_FAILURE() << "an entry point that the fake does not serve was called"; }

// Casts any entry point to the generic function pointer type that proc-address lookups return.
template <class Function> PFN_vkVoidFunction entry(Function function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

PFN_vkVoidFunction lookup(std::string_view name) {
    // The name made missing by a test resolves to null before the table is consulted, which is how
    // a test takes away one served entry point.
    if (name == state.missing) return nullptr;
    // Built once on the first lookup; the keys view string literals that last for the whole
    // program.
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
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", entry(&getSurfaceCapabilities)},
        {"vkDeviceWaitIdle", entry(&deviceWaitIdle)},
        {"vkCreateSwapchainKHR", entry(&createSwapchain)},
        {"vkGetSwapchainImagesKHR", entry(&getSwapchainImages)},
        {"vkCreateImageView", entry(&createImageView)},
        {"vkCreateSemaphore", entry(&createSemaphore)},
        {"vkDestroySemaphore", entry(&destroySemaphore)},
        {"vkCreateFence", entry(&createFence)},
        {"vkDestroyFence", entry(&destroyFence)},
        {"vkCreateCommandPool", entry(&createCommandPool)},
        {"vkDestroyCommandPool", entry(&destroyCommandPool)},
        {"vkAllocateCommandBuffers", entry(&allocateCommandBuffers)},
        {"vkFreeCommandBuffers", entry(&freeCommandBuffers)},
        {"vkCreateBuffer", entry(&createBuffer)},
        {"vkDestroyBuffer", entry(&destroyBuffer)},
        {"vkGetBufferMemoryRequirements", entry(&getBufferMemoryRequirements)},
        {"vkAllocateMemory", entry(&allocateMemory)},
        {"vkFreeMemory", entry(&freeMemory)},
        {"vkBindBufferMemory", entry(&bindBufferMemory)},
        {"vkMapMemory", entry(&mapMemory)},
        {"vkUnmapMemory", entry(&unmapMemory)},
        {"vkCreateDescriptorSetLayout", entry(&createDescriptorSetLayout)},
        {"vkDestroyDescriptorSetLayout", entry(&destroyDescriptorSetLayout)},
        {"vkCreatePipelineLayout", entry(&createPipelineLayout)},
        {"vkDestroyPipelineLayout", entry(&destroyPipelineLayout)},
        {"vkCreateDescriptorPool", entry(&createDescriptorPool)},
        {"vkDestroyDescriptorPool", entry(&destroyDescriptorPool)},
        {"vkAllocateDescriptorSets", entry(&allocateDescriptorSets)},
        {"vkUpdateDescriptorSets", entry(&updateDescriptorSets)},
        {"vkCreateShaderModule", entry(&createShaderModule)},
        {"vkDestroyShaderModule", entry(&destroyShaderModule)},
        {"vkCreateGraphicsPipelines", entry(&createGraphicsPipelines)},
        {"vkDestroyPipeline", entry(&destroyPipeline)},
    };
    if (const auto found = served.find(name); found != served.end()) return found->second;
    const auto listed = [&](const auto& commands) { return std::ranges::find(commands, name) != commands.end(); };
    // A name in one of the three command lists that has no fake gets a function that fails the
    // test if it is ever called, so a table can still load all of its slots.
    if (listed(base_commands) || listed(instance_commands) || listed(device_commands)) return &unservedEntryPoint;
    // Any name outside the three command lists is unknown and resolves to null.
    return nullptr;
}

// GLFW.

PFN_vkVoidFunction getInstanceProcAddress(VkInstance instance, const char* name) {
    // A null instance marks a base-level lookup; the two logs are what the dispatch tests compare
    // against `base_commands` and `instance_commands`.
    if (instance == VK_NULL_HANDLE) {
        state.base_lookups.emplace_back(name);
    } else {
        if (valueOf(instance) != instance_value) ADD_FAILURE() << "lookup on another instance";
        state.instance_lookups.emplace_back(name);
    }
    return lookup(name);
}

const char** getRequiredInstanceExtensions(std::uint32_t* count) {
    // Without configured extensions GLFW's call reports none and returns null.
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
    // Every attempt is counted, failed ones included, and surfaces are numbered by attempt; for
    // example, if the first attempt fails, the next surface made is "surface#2".
    const std::size_t call = state.surfaces_made++;
    // Results are given per attempt in order; attempts beyond the list succeed.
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

void getFramebufferSize(GLFWwindow*, int* width, int* height) {
    // Asking with no sizes queued fails the test and reports 0 by 0.
    if (state.framebuffer_sizes.empty()) {
        ADD_FAILURE() << "no framebuffer size to report";
        *width = *height = 0;
        return;
    }
    // The front size is used and dropped unless it is the last one, which then repeats; for
    // example, queued 0x0 then 800x600 gives 0x0 once and 800x600 on every later call.
    std::tie(*width, *height) = state.framebuffer_sizes.front();
    if (state.framebuffer_sizes.size() > 1) state.framebuffer_sizes.erase(state.framebuffer_sizes.begin());
    state.events.push_back("glfwGetFramebufferSize " + std::to_string(*width) + "x" + std::to_string(*height));
}

// Only logs, so tests can see where the renderer waited for window events.
void waitEvents() { state.events.emplace_back("glfwWaitEvents"); }

} // namespace

// Lets tests set up and inspect the shared state.
Driver& driver() { return state; }
// Replaces every field, including the live set and all counters, with a default-constructed
// `Driver`.
void reset() { state = Driver{}; }

GlfwVulkan glfw() {
    // Bundles the fake GLFW Vulkan calls in the shape the renderer takes them.
    return {
        .get_instance_proc_address = &getInstanceProcAddress,
        .get_required_instance_extensions = &getRequiredInstanceExtensions,
        .create_window_surface = &createWindowSurface,
        .get_error = &getError,
    };
}

GlfwWindowEvents windowEvents() {
    // The window calls a renderer uses while waiting for a usable framebuffer.
    return {
        .get_framebuffer_size = &getFramebufferSize,
        .wait_events = &waitEvents,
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
// Image i of swapchain s is image number `s * 16 + i`; for example, swapchain 2, image 3 is number
// 35, which `nameOf` turns back into "image#2.3".
VkImage swapchainImage(std::uint32_t swapchain_number, std::uint32_t i) {
    return image(swapchain_number * images_per_swapchain + i);
}
VkBuffer buffer(std::uint32_t number) { return makeHandle<VkBuffer>(buffer_base + number); }

std::string nameOf(VkSemaphore handle) { return numbered("semaphore", valueOf(handle) - semaphore_base); }
std::string nameOf(VkFence handle) { return numbered("fence", valueOf(handle) - fence_base); }
std::string nameOf(VkDescriptorSet handle) {
    // Null handles of these kinds are named "null", so records of unset handles stay readable.
    if (handle == VK_NULL_HANDLE) return "null";
    return numbered("set", valueOf(handle) - descriptor_set_base);
}
std::string nameOf(VkDescriptorSetLayout handle) {
    if (handle == VK_NULL_HANDLE) return "null";
    return numbered("setlayout", valueOf(handle) - set_layout_base);
}
std::string nameOf(VkCommandBuffer handle) { return numbered("commandbuffer", valueOf(handle) - command_buffer_base); }
std::string nameOf(VkImageView handle) { return numbered("view", valueOf(handle) - view_base); }
std::string nameOf(VkImage handle) {
    const std::uintptr_t number = valueOf(handle) - image_base;
    return "image#" + std::to_string(number / images_per_swapchain) + "." +
           std::to_string(number % images_per_swapchain);
}
std::string nameOf(VkBuffer handle) { return numbered("buffer", valueOf(handle) - buffer_base); }
std::string nameOf(VkShaderModule handle) {
    if (handle == VK_NULL_HANDLE) return "null";
    return numbered("shadermodule", valueOf(handle) - shader_module_base);
}
std::string nameOf(VkPipeline handle) {
    if (handle == VK_NULL_HANDLE) return "null";
    return numbered("pipeline", valueOf(handle) - pipeline_base);
}

InstanceDispatchTable instanceTable() {
    // Loads an instance table through the fake, as loading code would after instance creation.
    auto table = loadInstanceDispatch(instance(), &getInstanceProcAddress);
    if (!table) ADD_FAILURE() << "the fake's instance table did not load";
    // The lookups made by this load are cleared, so a test sees only its own lookups.
    state.instance_lookups.clear();
    // On a failed load the test has already failed, and a default table is returned.
    return table.value_or(InstanceDispatchTable{});
}

std::vector<std::string> eventsStartingWith(std::string_view prefix) {
    // Keeps the matching events in the order they happened.
    std::vector<std::string> matching;
    for (const std::string& event : state.events) {
        if (event.starts_with(prefix)) matching.push_back(event);
    }
    return matching;
}

// The allocator interface is three functions that each receive the allocator object as their state
// pointer.
const AllocatorVTable TestAllocator::vtable = {&TestAllocator::allocate, &TestAllocator::resize, &TestAllocator::free};

void* TestAllocator::allocate(void* state_pointer, std::size_t length, std::size_t alignment) {
    auto& self = *static_cast<TestAllocator*>(state_pointer);
    // `allocations` counts every call, refused ones included, and the call whose zero-based count
    // equals `refuse_allocation` gets null; for example, a value of 2 refuses the third
    // allocation.
    if (self.refuse_allocation == self.allocations++) return nullptr;
    return self.gpa_.allocator().rawAllocate(length, alignment);
}

bool TestAllocator::resize(void* state_pointer, void* block, std::size_t length, std::size_t alignment,
                           std::size_t new_length) {
    // Resizes pass straight to the underlying allocator and are never refused.
    return static_cast<TestAllocator*>(state_pointer)->gpa_.allocator().rawResize(block, length, alignment, new_length);
}

void TestAllocator::free(void* state_pointer, void* block, std::size_t length, std::size_t alignment) {
    // Frees are logged with their length in the shared event log, so tests can check the order of
    // releases among driver calls.
    state.events.push_back("free " + std::to_string(length));
    static_cast<TestAllocator*>(state_pointer)->gpa_.allocator().rawFree(block, length, alignment);
}

} // namespace ostrel::fake

namespace ostrel::fake {

void FakeRendererTest::SetUp() {
    FakeVulkanTest::SetUp();
    // The frame fields are reset before the renderer is built, so no test starts with values left
    // by an earlier test.
    framesInFlight = 0;
    currentFrame = 0;
    imageAvailableSemaphores.fill(VK_NULL_HANDLE);
    renderFinishedSemaphores = {};
    inFlightFences.fill(VK_NULL_HANDLE);

    // The renderer record itself comes from the test allocator, so it counts toward that
    // allocator's allocations.
    auto record = allocator().create<Renderer>();
    ASSERT_TRUE(record.has_value());
    // Standard error is captured while the renderer is set up and restored before any result is
    // checked.
    testing::StderrCapture using_device_line;
    // The fake GLFW functions shown here ignore their window argument, so any non-null value
    // serves.
    const auto ready = initRenderer(**record, allocator(), "Ostrel", reinterpret_cast<GLFWwindow*>(0x9000), glfw());
    using_device_line.restore();
    // On failure the record is destroyed before `FAIL`, which returns from `SetUp`; `record_`
    // stays null, so `TearDown` skips the renderer.
    if (!ready) {
        allocator().destroy(*record);
        FAIL() << "the renderer did not set up: " << errorName(ready.error());
    }
    record_ = *record;
    // Set-up events are cleared, so each test sees only the calls it causes.
    state.events.clear();
}

void FakeRendererTest::TearDown() {
    // Runs only when set-up produced a renderer.
    if (record_ != nullptr) {
        // The renderer is released and its record freed before the live set is checked, so
        // anything still live is an object the renderer made and did not destroy.
        deinitRenderer(*record_);
        allocator().destroy(record_);
        std::string still_live;
        // Lists every object still live in the failure message.
        for (const std::string& object : state.live)
            still_live += " " + object;
        EXPECT_TRUE(state.live.empty()) << "live after the tear-down:" << still_live;
    }
    // The base tear-down runs last, after the checks on the renderer.
    FakeVulkanTest::TearDown();
}

} // namespace ostrel::fake
