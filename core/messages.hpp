#pragma once

// Every console text of the program has exactly one writer, here, so the
// runtime and the renderer print the same bytes for the same event.

#include "core/console.hpp"

#include <optional>
#include <string_view>

namespace ostrel::messages {

using OptionalText = std::optional<std::string_view>;

inline void logErrGlfw(Error error, std::string_view description) { logError("glfw: {}: {s}\n", error, description); }
inline void logErrGlfwUnknownCode(unsigned code, std::string_view description) {
    logError("glfw: unknown error 0x{x}: {s}\n", code, description);
}
inline void logErrGlfwInitFailed(OptionalText description) { logError("failed to initialize GLFW: {?s}", description); }
inline void logErrWindowCreateFailed(OptionalText description) {
    logError("failed to create GLFW window: {?s}", description);
}
inline void logErrNoPrimaryMonitor(OptionalText description) {
    logError("failed to find the primary monitor: {?s}", description);
}
inline void logErrTooManyFramesInFlight(std::uint32_t frames, std::uint32_t supported) {
    logError("too many framesInFlight {} max supported {}", frames, supported);
}
inline void logErrInstanceExtensionsFailed(std::string_view description) {
    logError("failed to get required vulkan instance extensions: error={s}", description);
}
inline void logErrMainFailed(Error error) { logError("{s}", errorName(error)); }

inline void printQuitting() { debugPrint("Quitting\n"); }
inline void printUsingDevice(OptionalText name) { debugPrint("Using device: {?s}\n", name); }
inline void printResizing() { debugPrint("resizing\n"); }
inline void printCantWaitOnQueueIdle() { debugPrint("Can't wait on queue idle\n"); }
inline void printFailedToCreateWindowSurface() { debugPrint("Failed to create window surface\n"); }
inline void printFailedToCreateSyncObjects() { debugPrint("failed to create synchronization objects for a frame!\n"); }
inline void printFailedToAcquireImage() { debugPrint("Failed to acquire swap chain image!\n"); }
inline void printFailedToPresentImage() { debugPrint("Failed to present image!\n"); }
inline void printGraphicsQueueCannotPresent() {
    debugPrint("The graphics queue cannot present to the window surface\n");
}
// A Vulkan failure's name on a line of its own ("DeviceLost\n", "OutOfDateKHR\n", ...).
inline void printResultName(std::string_view name) { debugPrint("{s}\n", name); }
inline void printResultName(Error error) { printResultName(errorName(error)); }
// An error value on a line of its own ("error.Unknown\n").
inline void printErrorValue(Error error) { debugPrint("{}\n", error); }

} // namespace ostrel::messages
