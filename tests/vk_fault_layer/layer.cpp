// The fault layer's plumbing: configuration at load, the chains to the next
// layer per instance and per device, the interception of every listed
// command, and the entry points the loader asks for.

#include "commands.hpp"
#include "log.hpp"
#include "rules.hpp"
#include "shapes.hpp"

#include <vulkan/vk_layer.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace fault_layer {

namespace {

constexpr std::size_t index(Command command) { return static_cast<std::size_t>(command); }

// A misconfigured run must not pass for a tested one: say what is wrong and
// end the process at once.
[[noreturn]] void fatal(const std::string& what) {
    const std::string text = "VK_LAYER_OSTREL_fault: " + what + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(3);
}

// --- Configuration, read once when the loader loads the layer ---------------

std::vector<Rule> loadRules() {
    const char* text = std::getenv("OSTREL_FAULT");
    if (text == nullptr) return {};
    auto rules = parseRules(text);
    if (!rules) fatal("OSTREL_FAULT: " + rules.error());
    return *rules;
}

bool openLogFromEnvironment() {
    const char* path = std::getenv("OSTREL_FAULT_LOG");
    if (path == nullptr || *path == '\0') return false;
    if (!openLog(path)) fatal(std::string("OSTREL_FAULT_LOG: cannot open ") + path);
    return true;
}

// Both are read before the loader can make any call of the layer.
const std::vector<Rule> rules = loadRules();
[[maybe_unused]] const bool log_opened = openLogFromEnvironment();
std::array<std::atomic<std::uint64_t>, command_count> calls{};

// Counts the call and gives the result a rule forces on it, if any. Every
// call that reaches the layer counts, including those of layers above it:
// the tests load this layer nearest the program, so there are none.
std::optional<VkResult> forcedResult(Command command) {
    const std::uint64_t call = calls[index(command)].fetch_add(1) + 1;
    for (const Rule& rule : rules) {
        if (rule.command == command && rule.covers(call)) return rule.result;
    }
    return std::nullopt;
}

// --- Chains to the next layer ------------------------------------------------

// What lies below the layer for one instance or one device.
struct Chain {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    // The next layer's entry of each command of this chain's level.
    std::array<PFN_vkVoidFunction, command_count> next{};
};

// Dispatchable handles start with the loader's dispatch table pointer, shared
// by an instance and its physical devices, and by a device, its queues and
// its command buffers: the standard key to find the chain of any of them.
template <class Handle> void* dispatchKey(Handle handle) { return *reinterpret_cast<void* const*>(handle); }

std::mutex chains_mutex;
std::unordered_map<void*, std::unique_ptr<Chain>> instance_chains;
std::unordered_map<void*, std::unique_ptr<Chain>> device_chains;

std::unordered_map<void*, std::unique_ptr<Chain>>& chainsOf(Level level) {
    return level == Level::Instance ? instance_chains : device_chains;
}

template <class Handle> const Chain* findChain(Level level, Handle handle) {
    const std::scoped_lock lock(chains_mutex);
    const auto& chains = chainsOf(level);
    const auto found = chains.find(dispatchKey(handle));
    return found == chains.end() ? nullptr : found->second.get();
}

template <class Handle> const Chain& chainOf(Level level, Handle handle) {
    const Chain* chain = findChain(level, handle);
    if (chain == nullptr) fatal("a call on a handle of no known instance or device");
    return *chain;
}

void addChain(Level level, void* key, std::unique_ptr<Chain> chain) {
    const std::scoped_lock lock(chains_mutex);
    chainsOf(level)[key] = std::move(chain);
}

void registerInstance(VkInstance instance, PFN_vkGetInstanceProcAddr next_gipa) {
    auto chain = std::make_unique<Chain>();
    chain->instance = instance;
    chain->get_instance_proc_addr = next_gipa;
    for (std::size_t i = 0; i < command_count; ++i) {
        if (commands[i].level == Level::Instance) chain->next[i] = next_gipa(instance, commands[i].name.data());
    }
    addChain(Level::Instance, dispatchKey(instance), std::move(chain));
}

void registerDevice(VkDevice device, PFN_vkGetDeviceProcAddr next_gdpa) {
    auto chain = std::make_unique<Chain>();
    chain->get_device_proc_addr = next_gdpa;
    for (std::size_t i = 0; i < command_count; ++i) {
        if (commands[i].level == Level::Device) chain->next[i] = next_gdpa(device, commands[i].name.data());
    }
    addChain(Level::Device, dispatchKey(device), std::move(chain));
}

// --- Interception ------------------------------------------------------------

// One intercepted call: the forced result or the next layer's, and its line.
template <Command C, class Shape, class R, class... A>
R intercept(R(VKAPI_PTR* next)(A...), std::type_identity_t<A>... args) {
    LogLine line(C);
    if constexpr (std::is_void_v<R>) {
        Shape::released(line, args...);
        line.write();
        next(args...);
        Shape::forget(args...);
    } else {
        const std::optional<VkResult> forced = forcedResult(C);
        if (forced && !Shape::callsThrough(*forced)) {
            Shape::replaced(args...);
            line.injected(*forced);
            line.write();
            return *forced;
        }
        VkResult result = next(args...);
        // A real failure outranks a forced code that was to follow the work.
        if (forced && result >= 0) {
            Shape::forcedAfterCall(*forced, args...);
            result = *forced;
            line.injected(result);
        } else {
            line.result(result);
        }
        if (result >= 0) Shape::created(line, args...);
        line.write();
        return result;
    }
}

template <Command C, class Shape, class Pfn> struct Wrapper;

template <Command C, class Shape, class R, class... A> struct Wrapper<C, Shape, R(VKAPI_PTR*)(A...)> {
    static VKAPI_ATTR R VKAPI_CALL call(A... args) {
        const Chain& chain = chainOf(info(C).level, std::get<0>(std::tie(args...)));
        return intercept<C, Shape>(reinterpret_cast<R(VKAPI_PTR*)(A...)>(chain.next[index(C)]), args...);
    }
};

// The loader's link for this layer in a create info's chain.
template <class LayerInfo> LayerInfo* findLinkInfo(const void* next, VkStructureType type) {
    for (auto* info = static_cast<LayerInfo*>(const_cast<void*>(next)); info != nullptr;
         info = static_cast<LayerInfo*>(const_cast<void*>(info->pNext))) {
        if (info->sType == type && info->function == VK_LAYER_LINK_INFO) return info;
    }
    return nullptr;
}

template <> struct Wrapper<Command::vkCreateInstance, Creates<2>, PFN_vkCreateInstance> {
    static VKAPI_ATTR VkResult VKAPI_CALL call(const VkInstanceCreateInfo* create_info,
                                               const VkAllocationCallbacks* allocator, VkInstance* instance) {
        auto* link_info =
            findLinkInfo<VkLayerInstanceCreateInfo>(create_info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
        if (link_info == nullptr || link_info->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
        const PFN_vkGetInstanceProcAddr next_gipa = link_info->u.pLayerInfo->pfnNextGetInstanceProcAddr;
        // The layers below find their own link next.
        link_info->u.pLayerInfo = link_info->u.pLayerInfo->pNext;
        const auto next_create = reinterpret_cast<PFN_vkCreateInstance>(next_gipa(VK_NULL_HANDLE, "vkCreateInstance"));

        const VkResult result =
            intercept<Command::vkCreateInstance, Creates<2>>(next_create, create_info, allocator, instance);
        if (result == VK_SUCCESS) registerInstance(*instance, next_gipa);
        return result;
    }
};

template <> struct Wrapper<Command::vkCreateDevice, Creates<3>, PFN_vkCreateDevice> {
    static VKAPI_ATTR VkResult VKAPI_CALL call(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* create_info,
                                               const VkAllocationCallbacks* allocator, VkDevice* device) {
        auto* link_info =
            findLinkInfo<VkLayerDeviceCreateInfo>(create_info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
        if (link_info == nullptr || link_info->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
        const PFN_vkGetInstanceProcAddr next_gipa = link_info->u.pLayerInfo->pfnNextGetInstanceProcAddr;
        const PFN_vkGetDeviceProcAddr next_gdpa = link_info->u.pLayerInfo->pfnNextGetDeviceProcAddr;
        link_info->u.pLayerInfo = link_info->u.pLayerInfo->pNext;
        const VkInstance instance = chainOf(Level::Instance, physical_device).instance;
        const auto next_create = reinterpret_cast<PFN_vkCreateDevice>(next_gipa(instance, "vkCreateDevice"));

        const VkResult result = intercept<Command::vkCreateDevice, Creates<3>>(next_create, physical_device,
                                                                               create_info, allocator, device);
        if (result == VK_SUCCESS) registerDevice(*device, next_gdpa);
        return result;
    }
};

#define FAULT_WRAPPER(name, ...)                                                                                       \
    reinterpret_cast<PFN_vkVoidFunction>(&Wrapper<Command::name, __VA_ARGS__, PFN_##name>::call),
const std::array<PFN_vkVoidFunction, command_count> wrappers{FAULT_INSTANCE_COMMANDS(FAULT_WRAPPER)
                                                                 FAULT_DEVICE_COMMANDS(FAULT_WRAPPER)};
#undef FAULT_WRAPPER

std::optional<Command> findCommand(std::string_view name) {
    for (std::size_t i = 0; i < command_count; ++i) {
        if (commands[i].name == name) return static_cast<Command>(i);
    }
    return std::nullopt;
}

// --- Entry points ------------------------------------------------------------

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance instance, const char* name) {
    const std::string_view wanted = name;
    if (wanted == "vkGetInstanceProcAddr") return reinterpret_cast<PFN_vkVoidFunction>(&getInstanceProcAddr);
    if (wanted == "vkGetDeviceProcAddr") return reinterpret_cast<PFN_vkVoidFunction>(&getDeviceProcAddr);
    if (wanted == "vkCreateInstance") return wrappers[index(Command::vkCreateInstance)];
    if (instance == VK_NULL_HANDLE) return nullptr;
    const Chain* chain = findChain(Level::Instance, instance);
    if (chain == nullptr) return nullptr;
    const PFN_vkVoidFunction next = chain->get_instance_proc_addr(instance, name);
    // What the next layer does not offer, the layer does not offer either.
    if (const auto command = findCommand(wanted); command && next != nullptr) return wrappers[index(*command)];
    return next;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name) {
    const std::string_view wanted = name;
    if (wanted == "vkGetDeviceProcAddr") return reinterpret_cast<PFN_vkVoidFunction>(&getDeviceProcAddr);
    const Chain* chain = findChain(Level::Device, device);
    if (chain == nullptr) return nullptr;
    if (const auto command = findCommand(wanted); command && info(*command).level == Level::Device) {
        return chain->next[index(*command)] != nullptr ? wrappers[index(*command)] : nullptr;
    }
    return chain->get_device_proc_addr(device, name);
}

} // namespace

void forgetInstance(VkInstance instance) {
    const std::scoped_lock lock(chains_mutex);
    instance_chains.erase(dispatchKey(instance));
}

void forgetDevice(VkDevice device) {
    const std::scoped_lock lock(chains_mutex);
    device_chains.erase(dispatchKey(device));
}

} // namespace fault_layer

// The loader finds these three by name. vk_layer.h stopped defining an export
// macro in the 1.4 headers, so the layer says it itself.
#define LAYER_EXPORT __attribute__((visibility("default")))

extern "C" {

LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiation) {
    if (negotiation == nullptr || negotiation->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (negotiation->loaderLayerInterfaceVersion > CURRENT_LOADER_LAYER_INTERFACE_VERSION) {
        negotiation->loaderLayerInterfaceVersion = CURRENT_LOADER_LAYER_INTERFACE_VERSION;
    }
    if (negotiation->loaderLayerInterfaceVersion >= 2) {
        negotiation->pfnGetInstanceProcAddr = &fault_layer::getInstanceProcAddr;
        negotiation->pfnGetDeviceProcAddr = &fault_layer::getDeviceProcAddr;
        // No physical-device commands of unknown extensions are intercepted.
        negotiation->pfnGetPhysicalDeviceProcAddr = nullptr;
    }
    return VK_SUCCESS;
}

// For loaders that look the two up by name; the negotiation hands out the
// layer's own functions, which no other library's symbols can stand in for.
LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    return fault_layer::getInstanceProcAddr(instance, name);
}

LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    return fault_layer::getDeviceProcAddr(device, name);
}

} // extern "C"
