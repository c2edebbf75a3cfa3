/*
 * Turns GLFW's callbacks into program state and console text. An Escape press sets the window's
 * close flag, and a framebuffer size change raises framebufferResized for the frame loop. GLFW
 * errors are mapped to the program's Error values by their offset from GLFW's first error code.
 */
#include "runtime/glfw_callbacks.hpp"

#include "core/messages.hpp"

#include <GLFW/glfw3.h>

#include <array>

namespace ostrel {

bool framebufferResized = false;

namespace {

// GLFW 3.4's codes in order from 0x10001; matched by value so that the table
// is complete even with older headers.
constexpr int first_glfw_error_code = 0x10001;
// Index i stands for code 0x10001 + i; for example, 0x10005 gives index 4, OutOfMemory. The order
// must follow GLFW's numbering.
constexpr std::array glfw_errors{
    Error::NotInitialized,       Error::NoCurrentContext,    Error::InvalidEnum,        Error::InvalidValue,
    Error::OutOfMemory,          Error::APIUnavailable,      Error::VersionUnavailable, Error::PlatformError,
    Error::FormatUnavailable,    Error::NoWindowContext,     Error::CursorUnavailable,  Error::FeatureUnavailable,
    Error::FeatureUnimplemented, Error::PlatformUnavailable,
};

} // namespace

std::optional<Error> glfwError(int code) {
    const int index = code - first_glfw_error_code;
    // A code below 0x10001, including 0, or one past the 14 entries gives no value.
    if (index < 0 || index >= static_cast<int>(glfw_errors.size())) return std::nullopt;
    return glfw_errors[static_cast<std::size_t>(index)];
}

void keyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
    // Only presses count; repeats and releases are ignored.
    if (action != GLFW_PRESS) return;
    if (key == GLFW_KEY_ESCAPE) {
        messages::printQuitting();
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

// The new size is dropped; the flag alone tells the frame loop to rebuild the swapchain.
void framebufferSizeCallback(GLFWwindow* /*window*/, int /*width*/, int /*height*/) { framebufferResized = true; }

void glfwErrorCallback(int code, const char* description) {
    if (code == GLFW_NO_ERROR) return;
    // A null description is logged as empty text.
    const std::string_view text = description != nullptr ? description : "";
    if (const auto error = glfwError(code)) {
        messages::logErrGlfw(*error, text);
    } else {
        // Codes outside the table are logged with their raw number.
        messages::logErrGlfwUnknownCode(static_cast<unsigned>(code), text);
    }
}

} // namespace ostrel
