#pragma once

// The GPU objects behind the runtime's handle records. Only the `vulkan`
// variant is ever made; the `none` variant exists so that a record that was
// never filled can be told from one that was. Reading a record that holds
// `none` is a programming error and stops the process.

#include "core/console.hpp"

#include <cstdint>
#include <type_traits>

namespace ostrel {

enum class BackendTag : std::uint8_t { vulkan = 0, none = 1 };

struct NoBackend {};

template <class Vulkan> struct Backend {
    static_assert(std::is_trivially_copyable_v<Vulkan>);

    BackendTag tag = BackendTag::none;
    union {
        NoBackend none{};
        Vulkan vulkan;
    };
};

template <class Vulkan> Backend<Vulkan> vulkanBackend(const Vulkan& objects) {
    Backend<Vulkan> backend;
    backend.tag = BackendTag::vulkan;
    backend.vulkan = objects;
    return backend;
}

// The Vulkan objects of a record; `what` names the record in the diagnostic.
template <class Vulkan> const Vulkan& vulkanOf(const Backend<Vulkan>& backend, std::string_view what) {
    check(backend.tag == BackendTag::vulkan, what);
    return backend.vulkan;
}

} // namespace ostrel
