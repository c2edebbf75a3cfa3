#include "runtime/x_errors.hpp"

#include <X11/Xlib.h>

namespace ostrel {

namespace {

XErrorHandler replacedHandler = nullptr;

int ignoreProtocolError(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

} // namespace

void ignoreXProtocolErrors() {
    const XErrorHandler previous = XSetErrorHandler(&ignoreProtocolError);
    if (previous != &ignoreProtocolError) replacedHandler = previous;
}

void restoreXErrorHandler() {
    if (replacedHandler == nullptr) return;
    XSetErrorHandler(replacedHandler);
    replacedHandler = nullptr;
}

} // namespace ostrel
