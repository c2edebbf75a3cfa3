#pragma once

// libwayland-client's log. GLFW 3.4 and later try Wayland first while they
// initialise, also in an X11 session, and libwayland-client reports what it
// finds wrong through a process-wide log handler that writes to standard
// error by itself: with no usable runtime directory (containers, su,
// services), an X11 run that goes on well would start with libwayland's
// "error: XDG_RUNTIME_DIR is invalid or not set in the environment."
//
// The handler here sends libwayland's messages through the console instead.
// What the probe reports is held until GLFW has chosen its platform: written
// if it chose Wayland, dropped if it chose another, since the report was
// about a platform the run does not use. From then on every message is
// written as it comes: it then concerns the connection the window lives on.
//
// The handler goes into the copy of libwayland-client that GLFW opens: the
// library is loaded once per process, whoever opens it first.

namespace ostrel {

// Before glfwInit: opens libwayland-client, installs the handler and starts
// holding messages. False when the library cannot be opened; GLFW then
// cannot use Wayland either, and there is nothing to hold.
bool holdWaylandLog();

// After glfwInit, whether it succeeded or not: writes what was held when
// GLFW chose Wayland and drops it otherwise; later messages are written as
// they come.
void settleWaylandLog(bool wayland_chosen);

// After glfwTerminate: closes the library. Should another user keep it
// loaded, the handler stays and goes on writing through the console.
// Nothing happens when holdWaylandLog did not open it.
void releaseWaylandLog();

} // namespace ostrel
