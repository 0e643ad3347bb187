// The tray icon on a session bus of the test's own, read and clicked the way
// a desktop panel does. The tray is built once per process, and CTest runs
// every test in a process of its own.
#include "fakes/fake_watcher.h"
#include "tray.h"
#include "window.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tellvane_test::FakeWatcher;
using tellvane_test::Panel;
using tellvane_test::spin_until;

namespace {

// Each test gets its own AppWindow and a command receiver. Clicks on the tray then show up either
// in window.brought_up() or as commands read back through sent().
class TrayBus : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty address means the test could not get a bus of its own, and every test here
        // needs one.
        ASSERT_FALSE(tellvane_test::private_session_bus().isEmpty()) << "no dbus-daemon";
    }

    void start() {
        // The receiving end stays in the fixture while the sender moves into the tray, so commands
        // sent by later clicks wait there for sent() to read.
        auto [sender, receiver] = async::channel<desk::Command>();
        commands = std::move(receiver);
        tray::start(Ui(&window), std::move(sender));
    }

    // Builds the tray and waits until the watcher knows it.
    QString start_with(FakeWatcher& watcher) {
        // When no item reaches the watcher within spin_until's default wait, this returns an empty
        // string, and the caller's own checks then fail.
        start();
        if (!spin_until([&] { return !watcher.items().isEmpty(); }))
            return {};
        return watcher.items().front();
    }

    // What the tray sent on the command channel.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        // The loop ends once try_recv() holds no value. Each command is taken off the channel as
        // it is read, so it is reported only once, and the tests can compare click by click.
        while (auto c = commands.try_recv().value) {
            // Only two kinds of command are named; any other still appears, as "another command",
            // so an unexpected send fails the comparison.
            if (std::holds_alternative<desk::command::OpenDialPad>(*c))
                out.push_back("OpenDialPad");
            else if (std::holds_alternative<desk::command::SignOut>(*c))
                out.push_back("SignOut");
            else
                out.push_back("another command");
        }
        return out;
    }

    AppWindow window;
    async::Receiver<desk::Command> commands;
};

// The expected bus name is the fixed prefix, this process's id, then 1. For example, pid 4242
// gives org.kde.StatusNotifierItem-4242-1.
QString item_service() {
    return QStringLiteral("org.kde.StatusNotifierItem-%1-1")
        .arg(QCoreApplication::applicationPid());
}

// The tray must register again with every watcher that appears, not only with the first.
TEST_F(TrayBus, RegistersWithEachWatcherThatAppears) {
    start();
    // Built with no watcher on the bus, as at a login before the panel.
    ASSERT_TRUE(spin_until([] {
        // The name is on the bus before any watcher exists, so registering with a watcher is not
        // what puts it there.
        return QDBusConnection::sessionBus()
            .interface()
            ->isServiceRegistered(item_service())
            .value();
    }));
    {
        // Scoped, so this watcher leaves the bus before the second one starts.
        FakeWatcher first;
        ASSERT_TRUE(first.running());
        ASSERT_TRUE(spin_until([&] { return !first.items().isEmpty(); }));
        EXPECT_EQ(first.items(), QStringList{item_service()});
    }
    // The panel restarts.
    FakeWatcher second;
    ASSERT_TRUE(second.running());
    ASSERT_TRUE(spin_until([&] { return !second.items().isEmpty(); }));
    EXPECT_EQ(second.items(), QStringList{item_service()});
}

TEST_F(TrayBus, PanelSeesTooltipIconAndMenu) {
    FakeWatcher watcher;
    const QString service = start_with(watcher);
    ASSERT_EQ(service, item_service());
    // Panel reads the item over the bus by its service name, as a desktop panel would.
    Panel panel(service);

    const auto tip = panel.tool_tip();
    EXPECT_EQ(tip.title, QStringLiteral("Quelbrin Tellvane"));
    // No status has been set yet, so the title carries no status and the text is empty.
    EXPECT_EQ(tip.text, QString());

    const auto pixmaps = panel.icon_pixmap();
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 64);
    EXPECT_EQ(pixmaps[0].height, 64);
    // The logo without a dot, converted as the tray converts it, so the bytes must match exactly:
    // 64 × 64 × 4 = 16384 of them.
    const auto logo = tray::to_argb32(tray::icon(std::nullopt));
    EXPECT_EQ(pixmaps[0].bytes, QByteArray(reinterpret_cast<const char*>(logo.data()),
                                           static_cast<qsizetype>(logo.size())));

    struct Shown {
        QString label;
        bool enabled;
        bool separator;
    };
    // The rows in order: the status line comes first and is disabled, and separators carry no
    // label.
    const std::vector<Shown> expected = {
        {QStringLiteral("Connecting…"), false, false},
        {{}, true, true},
        {QStringLiteral("Show Tellvane"), true, false},
        {QStringLiteral("New call"), true, false},
        {{}, true, true},
        {QStringLiteral("Sign out of this computer"), true, false},
        {QStringLiteral("Quit Tellvane"), true, false},
    };
    const auto menu = panel.menu();
    ASSERT_EQ(menu.size(), expected.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        const auto& props = menu[i].properties;
        SCOPED_TRACE(i);
        // A separator is told apart only by its type "separator", and a plain item must leave type
        // out, so both sides are checked.
        if (expected[i].separator) {
            EXPECT_EQ(props.value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
            EXPECT_FALSE(props.contains(QStringLiteral("label")));
        } else {
            EXPECT_FALSE(props.contains(QStringLiteral("type")));
            EXPECT_EQ(props.value(QStringLiteral("label")).toString(), expected[i].label);
            // An absent "enabled" means enabled to a panel.
            EXPECT_EQ(props.value(QStringLiteral("enabled"), true).toBool(), expected[i].enabled);
        }
    }

    // The introspection declares what a panel reads.
    const QString item_xml = panel.introspect(QStringLiteral("/StatusNotifierItem"));
    // IconPixmap is an array of (width, height, bytes). ToolTip is (icon name, pixmaps, title,
    // text).
    EXPECT_TRUE(item_xml.contains(QStringLiteral("name=\"IconPixmap\" type=\"a(iiay)\"")));
    EXPECT_TRUE(item_xml.contains(QStringLiteral("name=\"ToolTip\" type=\"(sa(iiay)ss)\"")));
    const QString menu_xml = panel.introspect(QStringLiteral("/MenuBar"));
    EXPECT_TRUE(menu_xml.contains(QStringLiteral("<method name=\"GetLayout\">")));
}

TEST_F(TrayBus, StatusChangesTooltipIconAndStatusLine) {
    FakeWatcher watcher;
    Panel panel(start_with(watcher));
    struct Case {
        const char* status;
        bool connected;
        const char* label;
        tray::Rgb colour;
    };
    // Each status is paired with the label and colour it should show, and the icon must equal
    // tray::icon of that colour. The second row shows that not being connected outranks the
    // status.
    const Case cases[] = {
        {"AVAILABLE", true, "Available", {52, 211, 153}},
        {"AVAILABLE", false, "Connecting…", {107, 114, 128}},
        {"RINGING", true, "On a call", {96, 165, 250}},
        {"OFFLINE", true, "Offline", {107, 114, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The bus is updated later, so the tooltip title is polled first; the menu and icon are
        // expected to match by then.
        tray::set_status(c.status, c.connected);
        // The title is the name, a middle dot, then the label, e.g. "Quelbrin Tellvane · On a
        // call".
        const QString tip = QStringLiteral("Quelbrin Tellvane · ") + QString::fromUtf8(c.label);
        ASSERT_TRUE(spin_until([&] { return panel.tool_tip().title == tip; }));
        EXPECT_EQ(panel.menu().at(0).properties.value(QStringLiteral("label")).toString(),
                  QString::fromUtf8(c.label));
        const auto pixmaps = panel.icon_pixmap();
        ASSERT_EQ(pixmaps.size(), 1u);
        const auto argb = tray::to_argb32(tray::icon(c.colour));
        EXPECT_EQ(pixmaps[0].bytes, QByteArray(reinterpret_cast<const char*>(argb.data()),
                                               static_cast<qsizetype>(argb.size())));
    }
}

// Records the menu's property updates as a panel listening on the bus gets them.
class MenuUpdates : public QObject {
    Q_OBJECT
public:
    // One entry for each changed item, in the order the signals arrive. An item without a label
    // adds an empty string.
    std::vector<QString> labels;
public Q_SLOTS:
    void updated(const QDBusMessage& message) {
        // The first argument of ItemsPropertiesUpdated is an array of (id, properties) structures;
        // the argument after it is not read.
        const QDBusArgument changed = message.arguments().at(0).value<QDBusArgument>();
        changed.beginArray();
        while (!changed.atEnd()) {
            int id = 0;
            QVariantMap properties;
            changed.beginStructure();
            changed >> id >> properties;
            changed.endStructure();
            labels.push_back(properties.value(QStringLiteral("label")).toString());
        }
        changed.endArray();
    }
};

TEST_F(TrayBus, PanelsHearTheStatusLineChangeOncePerChange) {
    FakeWatcher watcher;
    const QString service = start_with(watcher);
    ASSERT_FALSE(service.isEmpty());
    MenuUpdates updates;
    // Listens for the signal from the tray's own service on /MenuBar. connect() returns false if
    // it cannot subscribe.
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(
        service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
        QStringLiteral("ItemsPropertiesUpdated"), &updates, SLOT(updated(QDBusMessage))));
    tray::set_status("AVAILABLE", true);
    ASSERT_TRUE(spin_until([&] { return !updates.labels.empty(); }));
    // The same status again, as every render while callers wait sends it.
    tray::set_status("AVAILABLE", true);
    tray::set_status("AWAY", true);
    ASSERT_TRUE(spin_until([&] { return updates.labels.size() >= 2; }));
    // The predicate never holds, so this only runs the event loop for 200ms. That gives a third,
    // duplicate signal time to arrive before the labels are compared.
    spin_until([] { return false; }, 200ms);
    EXPECT_EQ(updates.labels, (std::vector<QString>{"Available", "Away"}));
}

// Statuses set before the tray is built are kept, and only the last one, WRAP_UP, shows.
TEST_F(TrayBus, OnlyTheLastStatusBeforeTheBuildShows) {
    tray::set_status("AWAY", true);
    tray::set_status("WRAP_UP", true);
    FakeWatcher watcher;
    Panel panel(start_with(watcher));
    EXPECT_EQ(panel.tool_tip().title, QStringLiteral("Quelbrin Tellvane · Wrapping up"));
    EXPECT_EQ(panel.menu().at(0).properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Wrapping up"));
}

TEST_F(TrayBus, MenuItemsSendAndBringUp) {
    FakeWatcher watcher;
    Panel panel(start_with(watcher));
    const auto menu = panel.menu();
    ASSERT_EQ(menu.size(), 7u);
    struct Case {
        std::size_t row;
        std::vector<std::string> sent;
        bool brought_up;
    };
    // Rows 4 and 6 are left out. Row 4 is a separator, and row 6 is Quit, which ends the event
    // loop and has a test of its own.
    const Case cases[] = {
        {0, {}, false}, // the status line is disabled
        {1, {}, false}, // a separator
        {2, {}, true},  {3, {"OpenDialPad"}, true}, {5, {"SignOut"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // brought_up() keeps counting across the cases, so each case compares it with its value
        // before the click.
        const int before = window.brought_up();
        // Even the disabled row and the separator must answer with a normal reply.
        const auto reply = panel.click(menu[c.row].id);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        // Runs the event loop for 50ms, so whatever the click queued has happened before it is
        // counted.
        spin_until([] { return false; }, 50ms);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(window.brought_up() - before, c.brought_up ? 1 : 0);
    }
}

TEST_F(TrayBus, ClickOnTheIconBringsUpTheWindow) {
    FakeWatcher watcher;
    Panel panel(start_with(watcher));
    const QString item = QStringLiteral("org.kde.StatusNotifierItem");
    const QString path = QStringLiteral("/StatusNotifierItem");
    // A right click and a middle click ask nothing of the program.
    panel.call(path, item, QStringLiteral("ContextMenu"), {3, 4});
    panel.call(path, item, QStringLiteral("SecondaryActivate"), {3, 4});
    panel.call(path, item, QStringLiteral("Scroll"), {1, QStringLiteral("vertical")});
    spin_until([] { return false; }, 50ms);
    EXPECT_EQ(window.brought_up(), 0);

    const auto reply = panel.call(path, item, QStringLiteral("Activate"), {3, 4});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    // The window may come up after the reply, so it is polled. The further 50ms would then reveal
    // a second, unwanted bring-up.
    ASSERT_TRUE(spin_until([&] { return window.brought_up() == 1; }));
    spin_until([] { return false; }, 50ms);
    EXPECT_EQ(window.brought_up(), 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(TrayBus, QuitEndsTheEventLoop) {
    FakeWatcher watcher;
    Panel panel(start_with(watcher));
    // Row 6 is Quit.
    const int quit_id = panel.menu().at(6).id;
    // The click is queued so that it runs only once exec() has started the loop it should end.
    QTimer::singleShot(0, [&] { panel.click(quit_id); });
    // Should the quit not come, the loop ends with another status.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    const auto begun = std::chrono::steady_clock::now();
    // A quit returns 0, while 7 would mean only the fallback timer ended the loop. Taking under 2s
    // shows the loop did not wait for that timer.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(window.brought_up(), 0);
}

// tray::start is never called in this test. So although the desktop has a tray host, visible()
// must answer false within 50ms.
TEST_F(TrayBus, VisibleWithoutATrayIsFalseAtOnce) {
    FakeWatcher watcher(FakeWatcher::Host::Registered);
    ASSERT_TRUE(watcher.running());
    ASSERT_TRUE(tray::desktop_has_tray());
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(tray::visible());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 50ms);
}

TEST_F(TrayBus, VisibleAsksTheWatcher) {
    {
        // Builds the tray and then drops its watcher, so each case below meets a tray that has
        // been built, with a fresh watcher or with none.
        FakeWatcher watcher;
        start_with(watcher);
    }
    struct Case {
        const char* name;
        std::optional<FakeWatcher::Host> host; // none: no watcher at all
        bool answer;
    };
    const Case cases[] = {
        {"host registered", FakeWatcher::Host::Registered, true},
        {"no host", FakeWatcher::Host::Absent, false},
        {"no watcher", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty for the "no watcher" case, so nothing answers on the bus.
        std::optional<FakeWatcher> watcher;
        if (c.host) {
            watcher.emplace(*c.host);
            ASSERT_TRUE(watcher->running());
        }
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(tray::visible(), c.answer);
        // Each answer must come well inside the 500ms after which a silent watcher is given up on.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 450ms);
    }
}

TEST_F(TrayBus, VisibleGivesUpOnASilentWatcherAfter500ms) {
    {
        FakeWatcher watcher;
        start_with(watcher);
    }
    FakeWatcher silent(FakeWatcher::Host::Silent);
    ASSERT_TRUE(silent.running());
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(tray::visible());
    const auto waited = std::chrono::steady_clock::now() - begun;
    // The lower bound shows the full wait was kept; the upper bound leaves room for a slow
    // machine.
    EXPECT_GE(waited, 490ms);
    EXPECT_LT(waited, 800ms);
}

} // namespace

#include "test_tray_bus.moc"
