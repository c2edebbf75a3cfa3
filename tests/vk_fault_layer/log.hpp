#pragma once

// The call log of OSTREL_FAULT_LOG: one line per intercepted call, appended
// with a single write so that lines never interleave.

#include "commands.hpp"

#include <cstdint>
#include <string>
#include <type_traits>

namespace fault_layer {

// Opens `path` for appending; false if it cannot be opened. Without a call
// the lines go nowhere.
bool openLog(const char* path);

// One line: `command [INJECTED] [RESULT] [0xHANDLE ...]`.
class LogLine {
public:
    explicit LogLine(Command command);

    // A result the driver reported, or the one a rule forced.
    void result(VkResult result);
    void injected(VkResult result);

    template <class Handle> void handle(Handle handle) {
        if constexpr (std::is_pointer_v<Handle>) {
            appendHandle(reinterpret_cast<std::uintptr_t>(handle));
        } else {
            appendHandle(static_cast<std::uint64_t>(handle));
        }
    }

    void write();

private:
    void appendHandle(std::uint64_t value);

    std::string text_;
};

} // namespace fault_layer
