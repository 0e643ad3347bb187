#pragma once
// The desktop around a whole program under test: a keyring on the test's
// bus, a panel's clicks on the program's tray menu, and a display server a
// test can take away.

#include "fakes/child.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace tellvane_test {

// A keyring daemon on the bus at `address`, serving secrets unlocked; none
// when it did not take the secrets name within 10 s.
std::unique_ptr<Child> start_keyring(const QString& address);

// Clicks the item with that label in the tray menu of the program with that
// process id, the way a panel does; false when no such item showed in 10 s.
bool click_tray_item(qint64 pid, const QString& label);

// Opens a connection to the display and talks to it every few milliseconds
// from a thread of its own, as the toolkit's render thread does through
// Xlib, until the connection breaks; false when it could not connect.
bool keep_talking_to(const QString& display);

// A virtual display of the test's own, without a window manager, for a
// program whose display goes away while the suite's stays.
class OwnDisplay {
public:
    OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // Its DISPLAY value; "" when it did not start.
    const QString& name() const { return name_; }
    // As when a session ends and its display server goes first.
    void end() { server_.reset(); }

private:
    std::unique_ptr<Child> server_;
    QString name_;
};

} // namespace tellvane_test
