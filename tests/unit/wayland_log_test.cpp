#include "runtime/wayland_log.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrel {
namespace {

// The environment of a process with no runtime directory and no Wayland
// session, for the lifetime of the object.
class NoRuntimeDirectory {
public:
    NoRuntimeDirectory() {
        for (Saved& variable : saved_) {
            if (const char* value = std::getenv(variable.name)) variable.value = value;
            unsetenv(variable.name);
        }
    }
    ~NoRuntimeDirectory() {
        for (const Saved& variable : saved_)
            if (variable.value) setenv(variable.name, variable.value->c_str(), 1);
    }
    NoRuntimeDirectory(const NoRuntimeDirectory&) = delete;
    NoRuntimeDirectory& operator=(const NoRuntimeDirectory&) = delete;

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    Saved saved_[3] = {{"XDG_RUNTIME_DIR", {}}, {"WAYLAND_DISPLAY", {}}, {"WAYLAND_SOCKET", {}}};
};

// What GLFW's probe does: asks the real libwayland-client for a connection,
// which it cannot make without a runtime directory, and which it reports
// through its log.
void probeForWayland() {
    void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "wl_display_connect"));
    const auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "wl_display_disconnect"));
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(disconnect, nullptr);
    void* display = connect(nullptr);
    if (display != nullptr) disconnect(display);
    dlclose(library);
    EXPECT_EQ(display, nullptr);
}

// libwayland's report of the probe reaches standard error only if the run
// goes on with Wayland, and only once the choice is made; after it, reports
// are written as they come, whichever platform was chosen.
TEST(WaylandLog, ProbeReportIsWrittenOnlyWhenWaylandIsChosen) {
    const NoRuntimeDirectory environment;
    for (const bool wayland_chosen : {false, true}) {
        SCOPED_TRACE(wayland_chosen ? "Wayland chosen" : "another platform chosen");
        testing::StderrCapture captured;
        ASSERT_TRUE(holdWaylandLog());
        probeForWayland();
        EXPECT_EQ(captured.text(), "") << "written before the platform was chosen";

        settleWaylandLog(wayland_chosen);
        const std::string settled = captured.text();
        if (wayland_chosen) {
            EXPECT_TRUE(settled.starts_with("error: XDG_RUNTIME_DIR ")) << settled;
            EXPECT_TRUE(settled.ends_with("\n")) << settled;
        } else {
            EXPECT_EQ(settled, "");
        }

        probeForWayland();
        const std::string later = captured.text().substr(settled.size());
        EXPECT_TRUE(later.starts_with("error: XDG_RUNTIME_DIR ")) << later;
        releaseWaylandLog();
    }
}

} // namespace
} // namespace ostrel
