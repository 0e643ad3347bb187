#pragma once
// Xlib's answer to a broken connection to the X server: on whichever thread
// meets it, the handler in place runs and the process ends with exit(). The
// toolkit's GL calls meet it on the render thread, often before the event
// loop's own exit().

namespace x11 {

// Has `met` run first on a thread that meets a broken connection; when it
// returns, the handler that was in place runs as before. Call it once the
// application object exists, since the toolkit puts its handler in place
// while that is made.
void on_broken_connection(void (*met)());

} // namespace x11
