#pragma once
// The desktop around a whole program under test: a keyring on the test's
// bus, a panel's clicks on the program's tray menu, a user's clicks and keys
// on its window through the display server, and a display server or a
// compositor a test can take away.

#include "fakes/child.h"
#include "fakes/scratch.h"

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tellvane_test {

// A keyring daemon on the bus at `address`, serving secrets unlocked; none
// when it did not take the secrets name within 10 s.
std::unique_ptr<Child> start_keyring(const QString& address);

// Clicks the item with that label in the tray menu of the program with that
// process id, the way a panel does; false when no such item showed in 10 s.
bool click_tray_item(qint64 pid, const QString& label);

// The tools below work on `display`, or on the suite's when it is empty.

// A tool run to its end (10 s at most): whether it exited with 0, and what
// it printed.
struct Ran {
    bool ok = false;
    QString out;
};
Ran run_tool(const QString& tool, const QStringList& args, const QString& display = {});

// The program's top-level windows by their title, by their X11 ids: every
// one, or only those that show.
QStringList windows_of(qint64 pid, bool shown_only, const QString& display = {});

// The program's window as it shows on the display; empty while none of that
// process shows.
QString shown_window(qint64 pid, const QString& display = {});

// Where an item of the program's window is, as a probe inside the program
// tells it: its centre, in display pixels from the window's corner; nothing
// while it does not show.
using Locate = std::function<std::optional<QPoint>()>;

// Clicks an item of the program's window as a user does: once the window
// shows and the item shows, and neither has moved for a while (a window the
// window manager is still placing, a card sliding in or a row laid out again
// would take the click elsewhere). False when that did not come within the
// limit, with what was seen last in `why`.
bool click_item(qint64 pid, const Locate& locate, std::chrono::milliseconds limit,
                std::string* why = nullptr, const QString& display = {});

// Types as a user does, once `focused` says the item that takes the keys has
// the keyboard (a click gives it only when the program has handled it);
// false, typing nothing, when it did not within the limit.
bool type_keys(const std::function<bool()>& focused, const QString& text,
               std::chrono::milliseconds limit, const QString& display = {});

// Opens a connection to the display and talks to it every few milliseconds
// from a thread of its own, as the toolkit's render thread does through
// Xlib, until the connection breaks; false when it could not connect.
bool keep_talking_to(const QString& display);

// A display server of the test's own, for a program whose display goes away
// while the suite's stays.
class OwnServer {
public:
    OwnServer() = default;
    virtual ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    // Its DISPLAY or WAYLAND_DISPLAY value; "" when it did not start.
    const QString& name() const { return name_; }
    // Each start that failed: how, and what the server said.
    const std::string& why() const { return why_; }
    // As when a session ends and its display server goes first.
    void end();

protected:
    TempDir dir_;
    std::unique_ptr<QProcess> server_;
    QString name_;
    std::string why_;
};

// A virtual X display without a window manager. Like the suite's, it is
// waited for and started once more when it does not come up.
class OwnDisplay : public OwnServer {
public:
    OwnDisplay();
};

// A headless Wayland compositor in a runtime folder of its own; its name is
// the socket's whole path.
class OwnCompositor : public OwnServer {
public:
    OwnCompositor();
};

} // namespace tellvane_test
