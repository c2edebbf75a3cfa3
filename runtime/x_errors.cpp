#include "runtime/x_errors.hpp"

#include "core/error.hpp"
#include "core/messages.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace ostrel {

namespace {

XErrorHandler replacedHandler = nullptr;
XIOErrorHandler replacedIOHandler = nullptr;

int ignoreProtocolError(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

// Xlib calls this once it finds the connection gone, from inside whichever
// call found it. It must not return: Xlib would then end the process itself.
// The release chain cannot run here: the window, the cursor restore, the
// swapchain's presentation and glfwTerminate all talk to the dead
// connection, and Xlib would call this again from inside them. So the run's
// error line is written and the process ends at once, as a failed window
// creation does.
int endOnLostConnection(Display* /*display*/) {
    messages::logErrMainFailed(Error::PlatformError);
    std::_Exit(EXIT_FAILURE);
}

} // namespace

void installXErrorHandlers() {
    const XErrorHandler previous = XSetErrorHandler(&ignoreProtocolError);
    if (previous != &ignoreProtocolError) replacedHandler = previous;
    const XIOErrorHandler previous_io = XSetIOErrorHandler(&endOnLostConnection);
    if (previous_io != &endOnLostConnection) replacedIOHandler = previous_io;
}

void restoreXErrorHandlers() {
    if (replacedHandler != nullptr) XSetErrorHandler(replacedHandler);
    replacedHandler = nullptr;
    if (replacedIOHandler != nullptr) XSetIOErrorHandler(replacedIOHandler);
    replacedIOHandler = nullptr;
}

} // namespace ostrel
