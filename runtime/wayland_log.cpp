#include "runtime/wayland_log.hpp"

#include "core/console.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace ostrel {

namespace {

// libwayland-client's log handler and the call that installs it, as its
// headers declare them; the library is opened at run time, like GLFW does.
using WaylandLogHandler = void (*)(const char* format, va_list arguments);
using SetWaylandLogHandler = void (*)(WaylandLogHandler handler);

constexpr const char* wayland_client_library = "libwayland-client.so.0";

// libwayland's messages are single lines; a longer one is cut, never split.
constexpr std::size_t message_capacity = 1024;
// What the probe may report before GLFW has chosen: a few lines at most.
// Anything beyond this is dropped whole, never cut.
constexpr std::size_t held_capacity = 4096;

// libwayland may log from any thread that uses a connection (the Vulkan
// driver's presentation among them), so the state has its own lock; the
// console takes stderrMutex inside it.
std::mutex logMutex;
void* library = nullptr;
bool holding = false;
char held[held_capacity];
std::size_t heldLength = 0;

void writeOrHold(const char* format, va_list arguments) {
    char message[message_capacity];
    const int length = std::vsnprintf(message, sizeof message, format, arguments);
    if (length <= 0) return;
    const std::string_view text(message, std::min(static_cast<std::size_t>(length), sizeof message - 1));

    const std::lock_guard lock(logMutex);
    if (!holding) {
        debugPrint("{s}", text);
        return;
    }
    if (text.size() > held_capacity - heldLength) return;
    text.copy(held + heldLength, text.size());
    heldLength += text.size();
}

} // namespace

bool holdWaylandLog() {
    void* opened = dlopen(wayland_client_library, RTLD_LAZY | RTLD_LOCAL);
    if (opened == nullptr) return false;
    const auto set_handler = reinterpret_cast<SetWaylandLogHandler>(dlsym(opened, "wl_log_set_handler_client"));
    if (set_handler == nullptr) {
        dlclose(opened);
        return false;
    }
    {
        const std::lock_guard lock(logMutex);
        library = opened;
        holding = true;
        heldLength = 0;
    }
    set_handler(&writeOrHold);
    return true;
}

void settleWaylandLog(bool wayland_chosen) {
    const std::lock_guard lock(logMutex);
    if (!holding) return;
    if (wayland_chosen && heldLength > 0) debugPrint("{s}", std::string_view(held, heldLength));
    holding = false;
    heldLength = 0;
}

void releaseWaylandLog() {
    const std::lock_guard lock(logMutex);
    if (library == nullptr) return;
    holding = false;
    heldLength = 0;
    dlclose(library);
    library = nullptr;
}

} // namespace ostrel
