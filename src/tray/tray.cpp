/*
 * Builds the tray on the UI thread and feeds it status changes from any thread. start and
 * set_status queue their work on the application object's event loop. build publishes a Tray,
 * which exports the item and menu objects, takes a unique bus name and registers with the
 * status-notifier watcher, then replays the newest status that arrived before it. TRAY and LAST
 * hold the tray and that pending look and are used on the UI thread only. visible asks about a
 * host on a separate connection and thread, so the UI waits no longer than PROBE_WAIT.
 */
#include "tray.h"

#include "logging.h"
#include "tray/item.h"
#include "tray/menu.h"
#include "tray/wire.h"
#include "window.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tray {

namespace {

// How long visible waits for the probe; the probe's own call timeout is twice this.
constexpr auto PROBE_WAIT = std::chrono::milliseconds(500);

} // namespace

// The built tray: the item and its menu on the session bus.
class Tray : public QObject {
    Q_OBJECT

public:
    // item_ and menu_ are declared before the adaptor pointers, so they already exist when the
    // adaptors are created with them as parents. The callbacks capture this, and the adaptors are
    // destroyed with item_ and menu_ inside this object, so they never outlive it.
    Tray(Ui ui, async::Sender<desk::Command> commands)
        : ui_(std::move(ui)), commands_(std::move(commands)), bus_(QDBusConnection::sessionBus()),
          item_adaptor_(new ItemAdaptor(&item_)), menu_adaptor_(new MenuAdaptor(&menu_)) {
        item_adaptor_->on_activate = [this] {
            bring_up();
        };
        menu_adaptor_->on_clicked = [this](std::string_view id) {
            clicked(id);
        };
    }

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The order matters. Types are registered before any object can be read, and the picture is
    // set so the first read finds the plain logo. The objects are exported before the bus name is
    // taken, so a host that sees the name can reach them.
    Status publish() {
        if (!bus_.isConnected())
            return Error("no session bus", {bus_.lastError().message().toStdString()});
        bus::register_types();
        if (auto st = item_adaptor_->set_icon(icon(std::nullopt)); !st)
            return st;
        if (!bus_.registerObject(bus::ITEM_PATH, &item_, QDBusConnection::ExportAdaptors))
            return Error("can't publish the tray item", {bus_.lastError().message().toStdString()});
        if (!bus_.registerObject(bus::MENU_PATH, &menu_, QDBusConnection::ExportAdaptors))
            return Error("can't publish the tray menu", {bus_.lastError().message().toStdString()});
        // The name combines the pid with a per-process counter: pid 4242 and the first tray give
        // "...-4242-1". That way two trays never ask for the same name.
        static std::atomic<int> instance{0};
        service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                       .arg(QCoreApplication::applicationPid())
                       .arg(++instance);
        if (!bus_.registerService(service_))
            return Error("can't take the tray item's bus name",
                         {bus_.lastError().message().toStdString()});

        // Panels come and go (a login that starts us before the panel, a
        // panel restart): register with each watcher that appears.
        watcher_ = std::make_unique<QDBusServiceWatcher>(bus::WATCHER_SERVICE, bus_,
                                                         QDBusServiceWatcher::WatchForRegistration);
        connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this,
                [this] { register_with_watcher(); });
        // Handles a watcher that was already running before the service watcher was created.
        register_with_watcher();
        return {};
    }

    // For the Available look, this draws a green dot, sets the tooltip to the title, " · " and
    // "Available", and sets the menu's status line to "Available".
    void apply(const Look& look) {
        // A failure to change the picture leaves the old one; the text still changes.
        (void)item_adaptor_->set_icon(icon(look.colour));
        item_adaptor_->set_tooltip(QString::fromUtf8(TOOLTIP) + QString::fromUtf8(" · ") +
                                   QString::fromStdString(look.label));
        menu_adaptor_->set_status_label(QString::fromStdString(look.label));
    }

private:
    // Sends this item's bus name without waiting for a reply or reading one.
    void register_with_watcher() {
        auto call = QDBusMessage::createMethodCall(bus::WATCHER_SERVICE, bus::WATCHER_PATH,
                                                   bus::WATCHER_SERVICE,
                                                   QStringLiteral("RegisterStatusNotifierItem"));
        call << service_;
        // No watcher yet is fine: the service watcher calls again when one comes.
        bus_.call(call, QDBus::NoBlock);
    }

    void bring_up() {
        // The window is raised through ui rather than touched directly from here.
        ui_.update([](AppWindow& window) { ui::bring_up(window); });
    }

    // A closed channel is ignored.
    void send(desk::Command command) { (void)commands_.send(std::move(command)); }

    // Actions that start something also raise the window. "status" is disabled in the menu and
    // never arrives here, and unknown ids are ignored.
    void clicked(std::string_view id) {
        if (id == "show") {
            bring_up();
        } else if (id == "new-call") {
            send(desk::command::OpenDialPad{});
            bring_up();
        } else if (id == "sign-out") {
            send(desk::command::SignOut{});
            bring_up();
        } else if (id == "quit") {
            // exit, not quit: quit would first send close events to the
            // windows, and the window turns a close into hiding.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                Qt::QueuedConnection);
        }
    }

    Ui ui_;
    async::Sender<desk::Command> commands_;
    // The process's shared session connection, which holds both exported objects and the bus name.
    QDBusConnection bus_;
    QObject item_;
    QObject menu_;
    ItemAdaptor* item_adaptor_; // owned by item_
    MenuAdaptor* menu_adaptor_; // owned by menu_
    // Set by publish and empty before it; it is the name each watcher registration sends.
    QString service_;
    // Destroyed along with the tray, which ends the re-registration with newly appearing watchers.
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

namespace {

// UI thread only. The tray lives as long as the application object.
QPointer<Tray> TRAY;
// Holds only the newest look waiting for the tray; each new one overwrites the last.
std::optional<Look> LAST;

// While there is no tray yet, or none after a failed build, the look is kept in LAST instead.
void apply(Look look) {
    if (TRAY.isNull()) {
        LAST = std::move(look);
        return;
    }
    TRAY->apply(look);
}

// On failure the unique_ptr deletes the tray, TRAY stays null, and later looks keep collecting in
// LAST.
void build(Ui ui, async::Sender<desk::Command> commands) {
    auto tray = std::make_unique<Tray>(std::move(ui), std::move(commands));
    if (auto st = tray->publish(); !st) {
        logging::warn(logging::target::tray, "no tray icon: " + st.error().text());
        return;
    }
    // From here the application object deletes the tray, and the QPointer becomes null when it
    // does.
    tray->setParent(QCoreApplication::instance());
    TRAY = tray.release(); // owned by the application object from here
    // LAST is cleared before apply, so the replayed look is shown rather than stored again.
    if (LAST) {
        auto last = std::move(*LAST);
        LAST.reset();
        apply(std::move(last));
    }
}

} // namespace

void TrayStatus::set_status(std::string_view status, bool connected) {
    tray::set_status(status, connected);
}

// Queued, so the build runs once the event loop does. With no application object nothing happens
// and the arguments are dropped.
void start(Ui ui, async::Sender<desk::Command> commands) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [ui = std::move(ui), commands = std::move(commands)]() mutable {
            build(std::move(ui), std::move(commands));
        },
        Qt::QueuedConnection);
}

// The look is worked out on the calling thread, and only the resulting Look crosses to the UI
// thread.
void set_status(std::string_view status, bool connected) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app, [shown = look(status, connected)]() mutable { apply(std::move(shown)); },
        Qt::QueuedConnection);
}

// Opens a private connection under a fresh name for each probe, so it can run on a worker thread
// apart from the shared session connection. The answer is true only for a single-argument reply
// that holds a true bool.
bool desktop_has_tray() {
    static std::atomic<int> probes{0};
    const QString name = QStringLiteral("tellvane-tray-probe-%1").arg(++probes);
    bool answer = false;
    {
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            auto call = QDBusMessage::createMethodCall(
                bus::WATCHER_SERVICE, bus::WATCHER_PATH,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            call << bus::WATCHER_SERVICE << QStringLiteral("IsStatusNotifierHostRegistered");
            // The UI waits only PROBE_WAIT; the thread gives up a little later.
            auto reply = bus.call(call, QDBus::Block, static_cast<int>(2 * PROBE_WAIT.count()));
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
                const QVariant v = reply.arguments().front().value<QDBusVariant>().variant();
                answer = v.typeId() == QMetaType::Bool && v.toBool();
            }
        }
    }
    // Runs only after the connection object above has gone out of scope, and releases the named
    // connection.
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

// The answer is shared so it outlives this call when the wait times out; the detached probe then
// writes into it and no one reads it. If the thread cannot be started, the result is false.
bool visible() {
    if (TRAY.isNull())
        return false;
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<bool> value;
    };
    auto answer = std::make_shared<Answer>();
    try {
        std::thread([answer] {
            const bool has = desktop_has_tray();
            std::lock_guard lock(answer->mutex);
            answer->value = has;
            answer->ready.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(answer->mutex);
    // The predicate covers a notify that lands before the wait begins and any spurious wakeup. On
    // timeout the value is still empty, so false is returned.
    answer->ready.wait_for(lock, PROBE_WAIT, [&] { return answer->value.has_value(); });
    return answer->value.value_or(false);
}

} // namespace tray

#include "tray.moc"
