/*
 * Runs a stored callback ahead of the previously installed Xlib I/O error handler when the X
 * connection breaks.
 */
#include "x11_errors.h"

#include <X11/Xlib.h>
#include <atomic>

namespace x11 {

namespace {

std::atomic<void (*)()> first{nullptr};
XIOErrorHandler toolkit_handler = nullptr;

int on_io_error(Display* display) {
    if (auto* met = first.load())
        met();
    return toolkit_handler ? toolkit_handler(display) : 0;
}

} // namespace

void on_broken_connection(void (*met)()) {
    first.store(met);
    // A repeated call gets on_io_error back, and keeping that would make the handler call itself.
    if (XIOErrorHandler before = XSetIOErrorHandler(on_io_error); before != on_io_error)
        toolkit_handler = before;
}

} // namespace x11
