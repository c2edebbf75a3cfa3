#pragma once

// GLFW's X connection: its protocol errors and its loss. Xlib's own handlers
// print a line of their own and end the process at once, past the release
// chain. GLFW swaps in a protocol-error handler of its own only around a few
// calls (window creation among them) and puts the one it found back
// afterwards, so outside those calls the handlers here are the ones that
// answer. Both are process-wide settings of libX11; GLFW, whether it links
// libX11 or opens it at run time, gets the one copy the program links, so
// the handlers set here are the ones GLFW's connection uses. On Wayland
// there is no X connection and neither handler is ever called.

namespace ostrel {

// Installs both handlers; called once the window exists: some GLFW versions
// put Xlib's default back after window creation instead of the handler they
// found.
// - Protocol errors become non-fatal: they are ignored, and what they mean
//   reaches the program through Vulkan's results and GLFW's state. A window
//   destroyed by another client, say, turns the next request that names it
//   (the cursor restore on the way out) into such an error.
// - A lost connection (the X server gone, or the program's client killed)
//   prints the run's error line with the name GLFW gives a failing platform,
//   "error: PlatformError", and ends the process at once with exit code 1.
void installXErrorHandlers();

// Puts back the handlers that installXErrorHandlers replaced. Called after
// glfwTerminate: closing the connection still delivers the errors of the
// requests made before it (the destroyed window's last ones among them), and
// the connection can still be found lost while it closes.
void restoreXErrorHandlers();

} // namespace ostrel
