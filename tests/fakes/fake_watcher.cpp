/*
 * Gives tests the desktop side of a tray icon on a private bus. BusDaemon writes a session config
 * into a scratch directory and runs dbus-daemon as a child process, and private_session_bus starts
 * one per process and exports its address. FakeWatcher serves the status-notifier watcher from a
 * virtual object on its own named connection and thread. Panel reads an item's properties,
 * tooltip, pixmaps and menu over a connection of its own, spinning a local event loop while it
 * waits. An empty bus address leaves both unconnected.
 */
#include "fakes/fake_watcher.h"

#include "fakes/child.h"
#include "fakes/scratch.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <string>

namespace tellvane_test {

namespace {

const QString WATCHER = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");
const QString ITEM = QStringLiteral("org.kde.StatusNotifierItem");
const QString ITEM_PATH = QStringLiteral("/StatusNotifierItem");

// One counter serves every prefix, so each connection in the process gets a distinct name, e.g.
// fake-watcher-1 and then panel-2; the atomic keeps this true across threads.
QString unique_name(const char* prefix) {
    static std::atomic<int> n{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++n);
}

// Waits for an answer while the event loop runs, so objects of this thread
// can answer calls meanwhile.
QDBusMessage call_and_spin(QDBusConnection& bus, const QDBusMessage& call) {
    // A call that gets no answer ends as an error reply after 5000 ms rather than hanging the
    // test; when the answer is already in, the loop is skipped.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 5000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    return watcher.reply();
}

// Takes the single variant out of a Properties.Get reply; an error reply or one without arguments
// gives an invalid QVariant.
QVariant unwrap(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// Reads an a(iiay) array of width, height and bytes structures from the current position and
// leaves arg just past it; tool_tip calls it in the middle of a structure, icon_pixmap on a whole
// property.
std::vector<Panel::Pixmap> read_pixmaps(const QDBusArgument& arg) {
    std::vector<Panel::Pixmap> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Panel::Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.bytes;
        arg.endStructure();
        out.push_back(p);
    }
    arg.endArray();
    return out;
}

} // namespace

BusDaemon::BusDaemon() {
    // The config makes the bus listen on a unix socket in the scratch directory, and its default
    // policy lets any connection own any name and send anywhere.
    const std::string config = dir_.path() + "/bus.conf";
    {
        // No service files: nothing on this bus is started on demand.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << dir_.path()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    std::string address;
    // dbus-daemon runs in the foreground under Child, and --print-address=1 has it write its
    // address to stdout; address_ is built from the string handed to Child.
    daemon_ =
        std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--config-file=" + config,
                                                         "--nofork", "--print-address=1"},
                                &address);
    address_ = QString::fromStdString(address);
}

BusDaemon::~BusDaemon() = default;

QString private_session_bus() {
    // The lambda runs only on the first call, so one daemon, kept in a function-local static until
    // exit, serves every test. The environment is changed only when the daemon gave an address, so
    // a failed start leaves DBUS_SESSION_BUS_ADDRESS as it was and every call returns an empty
    // string.
    static const QString address = [] {
        static BusDaemon daemon;
        if (!daemon.address().isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().toUtf8());
        return daemon.address();
    }();
    return address;
}

// Answers the watcher's methods and Properties calls by hand; items_ is under a mutex because
// handleMessage runs on the watcher's thread while items() is called from the test's.
class FakeWatcher::Object : public QDBusVirtualObject {
public:
    explicit Object(Host host) : host_(host) {}

    QStringList items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "  <interface name=\"org.kde.StatusNotifierWatcher\">\n"
            "    <method name=\"RegisterStatusNotifierItem\">\n"
            "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
            "    </method>\n"
            "    <method name=\"RegisterStatusNotifierHost\">\n"
            "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
            "    </method>\n"
            "    <property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>\n"
            "    <property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>\n"
            "    <property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>\n"
            "    <signal name=\"StatusNotifierItemRegistered\">\n"
            "      <arg type=\"s\"/>\n"
            "    </signal>\n"
            "    <signal name=\"StatusNotifierItemUnregistered\">\n"
            "      <arg type=\"s\"/>\n"
            "    </signal>\n"
            "    <signal name=\"StatusNotifierHostRegistered\"/>\n"
            "  </interface>\n"
            "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
            "    <method name=\"Get\">\n"
            "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
            "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
            "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
            "    </method>\n"
            "    <method name=\"GetAll\">\n"
            "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
            "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
            "    </method>\n"
            "  </interface>\n");
    }

    // An item that sends "/StatusNotifierItem" from the unique name ":1.5" is recorded as
    // ":1.5/StatusNotifierItem"; the reply goes out before the Registered signal, and a message
    // matching none of the branches below is left unhandled.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
        QDBusConnection bus = connection;
        const auto args = m.arguments();
        if (m.interface() == WATCHER && m.member() == QLatin1String("RegisterStatusNotifierItem") &&
            args.size() == 1) {
            QString service = args.front().toString();
            // An item may give its object path instead of a bus name.
            if (service.startsWith(QLatin1Char('/')))
                service = m.service() + service;
            {
                std::lock_guard lock(mutex_);
                items_.push_back(service);
            }
            bus.send(m.createReply());
            auto signal = QDBusMessage::createSignal(
                WATCHER_PATH, WATCHER, QStringLiteral("StatusNotifierItemRegistered"));
            signal << service;
            bus.send(signal);
            return true;
        }
        // Host registration is answered but not recorded; IsStatusNotifierHostRegistered depends
        // only on the Host given at construction.
        if (m.interface() == WATCHER && m.member() == QLatin1String("RegisterStatusNotifierHost")) {
            bus.send(m.createReply());
            return true;
        }
        if (m.interface() == PROPERTIES && m.member() == QLatin1String("Get") && args.size() == 2) {
            // Because true is returned without a reply, the caller waits out its own call timeout.
            if (host_ == Host::Silent)
                return true; // taken, never answered
            const QVariantMap all = properties();
            const QString name = args.at(1).toString();
            // A property of another interface or an unknown name gets InvalidArgs carrying that
            // name; Get(WATCHER, "ProtocolVersion") answers 0, while Get(WATCHER, "Foo") fails.
            if (args.at(0).toString() != WATCHER || !all.contains(name)) {
                bus.send(m.createErrorReply(QDBusError::InvalidArgs, name));
                return true;
            }
            // The value is wrapped in a QDBusVariant so that it goes out with type v, as the Get
            // signature requires.
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            return true;
        }
        if (m.interface() == PROPERTIES && m.member() == QLatin1String("GetAll")) {
            if (host_ == Host::Silent)
                return true;
            bus.send(m.createReply(properties()));
            return true;
        }
        return false;
    }

private:
    // A snapshot taken under the lock; ProtocolVersion is always 0, and the host flag is true only
    // for Host::Registered.
    QVariantMap properties() const {
        std::lock_guard lock(mutex_);
        return {{QStringLiteral("RegisteredStatusNotifierItems"), items_},
                {QStringLiteral("IsStatusNotifierHostRegistered"), host_ == Host::Registered},
                {QStringLiteral("ProtocolVersion"), 0}};
    }

    const Host host_;
    mutable std::mutex mutex_;
    QStringList items_;
};

// Each step returns early on failure and leaves running_ false: no bus address, no connection, or
// a failed path or name registration.
FakeWatcher::FakeWatcher(Host host)
    : connection_name_(unique_name("fake-watcher")), thread_(std::make_unique<QThread>()),
      object_(std::make_unique<Object>(host)) {
    const QString address = private_session_bus();
    if (address.isEmpty())
        return;
    thread_->start();
    // The object is moved to the started thread before it is registered, so its handleMessage runs
    // there and answers while the test's thread blocks.
    object_->moveToThread(thread_.get());
    auto bus = QDBusConnection::connectToBus(address, connection_name_);
    if (!bus.isConnected())
        return;
    // Properties go through handleMessage too, so a silent watcher stays silent.
    if (!bus.registerVirtualObject(WATCHER_PATH, object_.get()))
        return;
    // running() reflects only whether the watcher's bus name was claimed.
    running_ = bus.registerService(WATCHER);
}

FakeWatcher::~FakeWatcher() {
    {
        // A QDBusConnection made by name refers to the constructor's connection, and it is
        // connected only if the constructor got that far.
        auto bus = QDBusConnection(connection_name_);
        if (bus.isConnected()) {
            bus.unregisterService(WATCHER);
            bus.unregisterObject(WATCHER_PATH);
        }
    }
    QDBusConnection::disconnectFromBus(connection_name_);
    // The thread stops only after the bus connection is closed; object_ is destroyed afterwards,
    // with the other members.
    thread_->quit();
    thread_->wait();
}

QStringList FakeWatcher::items() const {
    return object_->items();
}

// Uses the process's private bus, starting it if no test has done so yet.
Panel::Panel(QString service) : Panel(std::move(service), private_session_bus()) {}

// Each Panel has its own uniquely named connection, so two panels never share one and each
// destructor closes only its own.
Panel::Panel(QString service, const QString& bus_address)
    : service_(std::move(service)), connection_name_(unique_name("panel")),
      bus_(QDBusConnection::connectToBus(bus_address, connection_name_)) {}

Panel::~Panel() {
    QDBusConnection::disconnectFromBus(connection_name_);
}

QDBusMessage Panel::call(const QString& path, const QString& interface, const QString& member,
                         const QList<QVariant>& args) {
    auto m = QDBusMessage::createMethodCall(service_, path, interface, member);
    m.setArguments(args);
    return call_and_spin(bus_, m);
}

QVariant Panel::item_property(const QString& name) {
    // The item's path and interface are fixed; the result is invalid when the call failed.
    return unwrap(call(ITEM_PATH, PROPERTIES, QStringLiteral("Get"), {ITEM, name}));
}

Panel::ToolTip Panel::tool_tip() {
    ToolTip t;
    // A failed read or a ToolTip of any other signature leaves every field empty.
    const auto arg = item_property(QStringLiteral("ToolTip")).value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("(sa(iiay)ss)"))
        return t;
    arg.beginStructure();
    arg >> t.icon_name;
    t.pixmaps = read_pixmaps(arg);
    arg >> t.title >> t.text;
    arg.endStructure();
    return t;
}

std::vector<Panel::Pixmap> Panel::icon_pixmap() {
    // Returns an empty list unless the property carries exactly an a(iiay) array.
    const auto arg = item_property(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(iiay)"))
        return {};
    return read_pixmaps(arg);
}

// Finds the menu object from the item's Menu property and asks GetLayout for parent 0 with depth
// -1 and no property filter; the reply is the revision and then the (ia{sv}av) root layout.
std::vector<Panel::MenuItem> Panel::menu() {
    const auto path = item_property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    const auto reply = call(path, QStringLiteral("com.canonical.dbusmenu"),
                            QStringLiteral("GetLayout"), {0, -1, QStringList()});
    std::vector<MenuItem> out;
    // An error reply, or a reply with any other argument count, gives an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return out;
    const auto layout = reply.arguments().at(1).value<QDBusArgument>();
    int root = -1;
    QVariantMap root_props;
    layout.beginStructure();
    layout >> root >> root_props;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant v;
        layout >> v;
        const auto child = v.variant().value<QDBusArgument>();
        MenuItem item;
        child.beginStructure();
        child >> item.id >> item.properties;
        child.beginArray();
        // Each child's own children are read and thrown away so the stream stays aligned for the
        // next sibling; only the root's direct children are kept.
        while (!child.atEnd()) {
            QDBusVariant grandchild;
            child >> grandchild;
        }
        child.endArray();
        child.endStructure();
        out.push_back(item);
    }
    layout.endArray();
    layout.endStructure();
    return out;
}

// The menu path is read again on each click, then the dbusmenu Event call is sent with the id,
// event name "clicked", a variant holding 0 and timestamp 0; the reply is returned so a test can
// check it for an error.
QDBusMessage Panel::click(int id) {
    const auto path = item_property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    return call(path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
}

QString Panel::introspect(const QString& path) {
    const auto reply = call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                            QStringLiteral("Introspect"));
    // A failed call, or one without arguments, gives an empty string.
    return reply.arguments().isEmpty() ? QString() : reply.arguments().front().toString();
}

} // namespace tellvane_test
