/*
 * Fills the three dispatch tables by name. Each loader wraps its lookup so it takes only a name,
 * and loadTable walks every entry of a zeroed table through visitEntries, casting each address it
 * finds to that slot's pointer type. The && chain stops at the first entry whose lookup returns
 * null, and loadTable turns that into CommandLoadFailure instead of returning a partly filled
 * table.
 */
#include "renderer/dispatch.hpp"

#include <type_traits>

namespace ostrel {

namespace {

// Hands each entry of a table to `visit` with its name, in slot order, and
// stops as soon as `visit` says no.
#define OSTREL_VISIT_ENTRY(name) visit(#name, table.name)&&

template <class Visit> bool visitEntries(BaseDispatchTable& table, Visit&& visit) {
    return OSTREL_BASE_COMMANDS(OSTREL_VISIT_ENTRY) true;
}

template <class Visit> bool visitEntries(InstanceDispatchTable& table, Visit&& visit) {
    return OSTREL_INSTANCE_COMMANDS(OSTREL_VISIT_ENTRY) true;
}

template <class Visit> bool visitEntries(DeviceDispatchTable& table, Visit&& visit) {
    return OSTREL_DEVICE_COMMANDS(OSTREL_VISIT_ENTRY) true;
}

#undef OSTREL_VISIT_ENTRY

template <class Table, class Lookup> Result<Table> loadTable(Lookup lookup) {
    Table table{};
    const bool complete = visitEntries(table, [&](const char* name, auto& entry) {
        const PFN_vkVoidFunction address = lookup(name);
        if (address == nullptr) return false;
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
        return true;
    });
    if (!complete) return fail(Error::CommandLoadFailure);
    return table;
}

} // namespace

Result<BaseDispatchTable> loadBaseDispatch(PFN_vkGetInstanceProcAddr lookup) {
    // Base entry points are looked up with a null instance, as Vulkan requires for the commands
    // that exist before an instance.
    return loadTable<BaseDispatchTable>([&](const char* name) { return lookup(VK_NULL_HANDLE, name); });
}

Result<InstanceDispatchTable> loadInstanceDispatch(VkInstance instance, PFN_vkGetInstanceProcAddr lookup) {
    return loadTable<InstanceDispatchTable>([&](const char* name) { return lookup(instance, name); });
}

Result<DeviceDispatchTable> loadDeviceDispatch(VkDevice device, PFN_vkGetDeviceProcAddr lookup) {
    return loadTable<DeviceDispatchTable>([&](const char* name) { return lookup(device, name); });
}

} // namespace ostrel
