/*
 * Matches extension names against the property records Vulkan reports, reading each record's
 * fixed-size name field through strnlen bounded by VK_MAX_EXTENSION_NAME_SIZE. Both the membership
 * test and the appending of optional names go through that one reading.
 */
#include "renderer/extensions.hpp"

#include <cstring>

namespace ostrel {

std::string_view extensionName(const VkExtensionProperties& record) {
    return {record.extensionName, strnlen(record.extensionName, VK_MAX_EXTENSION_NAME_SIZE)};
}

bool offersExtension(std::span<const VkExtensionProperties> offered, std::string_view name) {
    for (const VkExtensionProperties& record : offered) {
        if (extensionName(record) == name) return true;
    }
    return false;
}

Result<void> appendOfferedExtensions(List<const char*>& names, std::span<const VkExtensionProperties> offered,
                                     std::span<const char* const> optional) {
    for (const char* name : optional) {
        for (const VkExtensionProperties& record : offered) {
            if (extensionName(record) != name) continue;
            // If an append fails, the error returns at once and any names already appended stay in
            // the list.
            if (auto appended = names.append(name); !appended) return appended;
        }
    }
    return {};
}

} // namespace ostrel
