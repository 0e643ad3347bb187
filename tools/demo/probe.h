#pragma once
// For tests of the whole demo: with TELLVANE_DEMO_PROBE set, the demo tells
// on standard error which screen its window shows, where in the window the
// buttons (and the notice and the reconnecting banner) of that screen are,
// in display pixels from the window's corner, and which named item has the
// keyboard while the window has it, each time that changes:
//   probe: screen=ringing accept_button=272,703 decline_button=... focus=...
// Places in the window hold while the window manager moves the window.

#include <QString>
#include <QTimer>

namespace demo {

inline constexpr const char* PROBE_VARIABLE = "TELLVANE_DEMO_PROBE";

// Watches the application's window from the UI thread; made once the
// application object exists, it stops when the application is about to quit.
class Probe {
public:
    Probe();

private:
    QTimer timer_;
    QString last_;
};

} // namespace demo
