#pragma once

// Protocol errors on GLFW's X connection. Xlib's own handler prints such an
// error and ends the process at once, past the release chain: a window
// destroyed by another client turns the next request that names it (the
// cursor restore on the way out, say) into that end. GLFW swaps in a handler
// of its own only around a few calls (window creation among them) and puts
// the one it found back afterwards, so outside those calls the handler here
// is the one that answers. A dead X connection is Xlib's fatal I/O path,
// which this leaves alone.

namespace ostrel {

// Makes protocol errors non-fatal: they are ignored, and what they mean
// reaches the program through Vulkan's results and GLFW's state. Called once
// the window exists: some GLFW versions put Xlib's default back after window
// creation instead of the handler they found.
void ignoreXProtocolErrors();

// Puts back the handler that ignoreXProtocolErrors replaced. Called after
// glfwTerminate: closing the connection still delivers the errors of the
// requests made before it (the destroyed window's last ones among them).
void restoreXErrorHandler();

} // namespace ostrel
