#pragma once
// The desktop side of a tray icon, for tests: a session bus of the test's own,
// a status-notifier watcher on it, and a panel that reads an item over the bus
// the way a desktop panel does.

#include "fakes/child.h"
#include "fakes/scratch.h"
#include "fakes/wait.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace tellvane_test {

// A dbus-daemon of the test's own, with nothing started on demand; it lives
// as long as the object.
class BusDaemon {
public:
    BusDaemon();
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    // "" when it did not start.
    const QString& address() const { return address_; }

private:
    TempDir dir_;
    std::unique_ptr<Child> daemon_;
    QString address_;
};

// Starts a dbus-daemon of this process's own (once) and points
// DBUS_SESSION_BUS_ADDRESS at it. Returns its address, or "" when it failed.
QString private_session_bus();

// Bus tests wait for answers with the shared helper.
using fake::spin_until;

// org.kde.StatusNotifierWatcher on its own connection and thread, so it
// answers while the UI thread blocks.
class FakeWatcher {
public:
    enum class Host {
        Registered, // a panel shows items
        Absent,     // no panel
        Silent,     // never answers a property read
    };

    explicit FakeWatcher(Host host = Host::Registered);
    ~FakeWatcher();
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;

    // Whether it owns the watcher's bus name.
    bool running() const { return running_; }
    // The item services registered with this watcher, in order.
    QStringList items() const;

    class Object;

private:
    QString connection_name_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<Object> object_;
    bool running_ = false;
};

// A panel's view of one status-notifier item.
class Panel {
public:
    // On the test's own bus, or on the bus at that address.
    explicit Panel(QString service);
    Panel(QString service, const QString& bus_address);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    struct Pixmap {
        int width = 0;
        int height = 0;
        QByteArray bytes;
    };
    struct ToolTip {
        QString icon_name;
        std::vector<Pixmap> pixmaps;
        QString title;
        QString text;
    };
    struct MenuItem {
        int id = 0;
        QVariantMap properties;
    };

    // A method call on the item's service, answered while the event loop runs.
    QDBusMessage call(const QString& path, const QString& interface, const QString& member,
                      const QList<QVariant>& args = {});
    QVariant item_property(const QString& name);
    ToolTip tool_tip();
    std::vector<Pixmap> icon_pixmap();
    // The menu's root children as GetLayout gives them.
    std::vector<MenuItem> menu();
    // A click on a menu item.
    QDBusMessage click(int id);
    // The item's introspection text.
    QString introspect(const QString& path);

private:
    QString service_;
    QString connection_name_;
    QDBusConnection bus_;
};

} // namespace tellvane_test
