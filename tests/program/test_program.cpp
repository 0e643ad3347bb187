// The whole program as a user meets it: started as a process on a virtual
// display with a window manager, against a fake engine on 127.0.0.1, on a
// session bus of the test's own with an unlocked keyring. Windows are found,
// closed and inspected the way the desktop does it, through X11 tools; the
// tray menu is clicked the way a panel clicks it.

#include "app.h"
#include "auth.h"
#include "cases.h"
#include "fakes/child.h"
#include "fakes/desktop.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_watcher.h"
#include "fakes/scratch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tellvane_test::spin_until;
using tellvane_test::TempDir;

const QString ALREADY_RUNNING = QStringLiteral("Tellvane is already running; showing its window");

// ---------------------------------------------------------------- the desktop

// The test's own bus, with a keyring on it that serves secrets unlocked.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
            << "run under tests/program/run-desktop";
        const QString address = tellvane_test::private_session_bus();
        ASSERT_FALSE(address.isEmpty());
        keyring_ = tellvane_test::start_keyring(address);
        ASSERT_TRUE(keyring_) << "no keyring on the test's bus";
    }
    void TearDown() override { keyring_.reset(); }

    // Ends the keyring as a crash or a session restart does; true once its
    // name has left the bus.
    bool stop_keyring() {
        auto bus = QDBusConnection::sessionBus();
        const auto pid = bus.interface()->servicePid(SECRETS);
        if (!pid.isValid() || ::kill(static_cast<pid_t>(pid.value()), SIGTERM) != 0)
            return false;
        keyring_.reset();
        return spin_until([&] { return !bus.interface()->isServiceRegistered(SECRETS); }, 10s);
    }
    bool start_keyring() {
        keyring_ = tellvane_test::start_keyring(tellvane_test::private_session_bus());
        return keyring_ != nullptr;
    }

private:
    static inline const QString SECRETS = QStringLiteral("org.freedesktop.secrets");
    std::unique_ptr<tellvane_test::Child> keyring_;
};

auto* const desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

// The keyring away for a while; back at the end whatever happens.
class KeyringAway {
public:
    KeyringAway() { EXPECT_TRUE(desktop->stop_keyring()) << "the keyring did not stop"; }
    ~KeyringAway() { back(); }
    void back() {
        if (back_)
            return;
        back_ = true;
        EXPECT_TRUE(desktop->start_keyring()) << "the keyring did not come back";
    }

private:
    bool back_ = false;
};

// The refresh token of the record in the vault, as another client sees it.
std::optional<std::string> stored_refresh() {
    const auto got = tellvane_test::run_tool(
        QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("quelbrin-tellvane"),
         QStringLiteral("username"), QStringLiteral("device")});
    const auto record = auth::from_vault_text(got.out.toStdString());
    if (!record)
        return std::nullopt;
    return record->refresh_token;
}

using tellvane_test::windows_of;

// The output of a tool run to its end (10 s at most).
QString capture(const QString& tool, const QStringList& args) {
    return tellvane_test::run_tool(tool, args).out;
}

// "Normal", "Iconic", "Withdrawn", or "" without the property.
QString wm_state(const QString& window) {
    const QString out = capture(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
    const qsizetype at = out.indexOf(QStringLiteral("window state: "));
    return at < 0 ? QString() : out.mid(at + 14).section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool viewable(const QString& window) {
    return capture(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
        .contains(QStringLiteral("Map State: IsViewable"));
}

// Where a window and its frame stand on the display, in display pixels.
struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
};

int field(const QString& text, const QString& name) {
    const qsizetype at = text.indexOf(name);
    return at < 0 ? -1
                  : text.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
}

std::optional<Placed> placed(const QString& window) {
    const QString info = capture(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const QString frame = capture(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                            QStringLiteral("_NET_FRAME_EXTENTS")});
    const qsizetype equals = frame.indexOf(QLatin1Char('='));
    if (equals < 0)
        return std::nullopt;
    const QStringList extents = frame.mid(equals + 1).split(QLatin1Char(','));
    if (extents.size() != 4)
        return std::nullopt;
    Placed p{field(info, QStringLiteral("Absolute upper-left X:")),
             field(info, QStringLiteral("Absolute upper-left Y:")),
             field(info, QStringLiteral("Width:")),
             field(info, QStringLiteral("Height:")),
             extents[0].trimmed().toInt(),
             extents[1].trimmed().toInt(),
             extents[2].trimmed().toInt(),
             extents[3].trimmed().toInt()};
    return p;
}

QSize display_size() {
    const QString info = capture(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    return {field(info, QStringLiteral("Width:")), field(info, QStringLiteral("Height:"))};
}

// As a user closes a window with its title bar's button: the window manager
// is asked to close it, and asks the program. (A key the window manager
// binds can be lost here: the first key sent on a new display makes the
// display server send a new keyboard map, and the window manager lets its
// key bindings go while it takes them anew.)
void press_close(const QString& window) {
    EXPECT_TRUE(tellvane_test::run_tool(QStringLiteral("wmctrl"),
                                        {QStringLiteral("-i"), QStringLiteral("-c"), window})
                    .ok)
        << "the window manager was not asked";
}

// ---------------------------------------------------------------- the program

// One person's computer: a home, its folders and a user name of its own, so
// the instance socket, the entries and the vault are this test's.
class Computer {
public:
    Computer()
        : user_("tellvane-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
        for (const char* dir : {"home", "config", "data", "cache"})
            std::filesystem::create_directories(dir_ / dir);
    }

    // Where the program remembers a sign-out it could not finish.
    std::string marker() const { return dir_ / "home/.local/state/tellvane/sign-out-owed.json"; }

    QProcessEnvironment environment(const std::optional<std::string>& engine_url) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("TELLVANE_PREVIEW"));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir_ / "home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir_ / "config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dir_ / "data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(dir_ / "cache"));
        env.insert(QStringLiteral("USER"), QString::fromStdString(user_));
        if (engine_url)
            env.insert(QStringLiteral("QB_ENGINE_URL"), QString::fromStdString(*engine_url));
        else
            env.remove(QStringLiteral("QB_ENGINE_URL"));
        return env;
    }

private:
    static inline int count_ = 0;
    TempDir dir_;
    std::string user_;
};

class Launched {
public:
    Launched(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        // As a terminal starts it: a shell that runs the tests in the
        // background leaves Ctrl+C's signals ignored, and the program keeps
        // a signal it was told to ignore.
        process_.setChildProcessModifier([] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGQUIT, SIG_DFL);
        });
        process_.start(program, args);
        started_ = process_.waitForStarted(5000);
    }
    ~Launched() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }

    bool started() const { return started_; }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

    QString err() {
        read();
        return err_;
    }
    QString out() {
        read();
        return out_;
    }

    bool wait_for_log(const QString& text, std::chrono::milliseconds limit = 10s) {
        return spin_until([&] { return err().contains(text); }, limit);
    }

    // The exit status of a normal exit within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 10s) {
        if (process_.state() != QProcess::NotRunning &&
            !process_.waitForFinished(static_cast<int>(limit.count())))
            return std::nullopt;
        read();
        if (process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }

    // Whether the process has ended within the limit, however it ended.
    bool wait_for_end(std::chrono::milliseconds limit) {
        return process_.state() == QProcess::NotRunning ||
               process_.waitForFinished(static_cast<int>(limit.count()));
    }
    bool killed() const { return process_.exitStatus() == QProcess::CrashExit; }

    // The program's one window, once it exists.
    QString window(std::chrono::milliseconds limit = 10s) {
        QString found;
        spin_until(
            [&] {
                const QStringList all = windows_of(pid(), false);
                if (!all.isEmpty())
                    found = all.front();
                return !found.isEmpty();
            },
            limit);
        return found;
    }

private:
    void read() {
        err_ += QString::fromUtf8(process_.readAllStandardError());
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
    }

    QProcess process_;
    bool started_ = false;
    QString err_;
    QString out_;
};

// A fake engine that pairs with PAIRING_CODE, serves a desk and a lobby, and
// answers one outgoing call, c_2, with its room.
const std::string PAIRING_CODE = "123456";

void serve_desk(fake::FakeEngine& engine) {
    engine.pair_with(PAIRING_CODE);
    engine.rotate_tokens(3600);
    engine.answer("GET", "/v1/agent/me", fake::Answer::file(200, "desk.json"));
    engine.answer(
        "POST", "/v1/agent/lobby-token",
        fake::Answer::ok(R"({"url":"wss://127.0.0.1:1","room":"lobby-ag_1","token":"lobby-t"})"));
    engine.answer(
        "POST", "/v1/agent/calls/c_2/join",
        fake::Answer::ok(R"({"url":"wss://127.0.0.1:1","room":"call-c_2","token":"call-t"})"));
    engine.answer("POST", "/v1/agent/calls/c_2/hangup", fake::Answer::ok("null"));
}

std::string pairing_link(const std::string& code, const std::string& host) {
    return "quelbrin-agent://pair?code=" + code +
           "&host=" + QUrl::toPercentEncoding(QString::fromStdString(host)).toStdString();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // The session's one vault item outlives each test: one an earlier test
        // paired against a port this test's engine has been given again
        // would count as this engine's record.
        tellvane_test::run_tool(QStringLiteral("secret-tool"),
                                {QStringLiteral("clear"), QStringLiteral("service"),
                                 QStringLiteral("quelbrin-tellvane"), QStringLiteral("username"),
                                 QStringLiteral("device")});
        ASSERT_EQ(stored_refresh(), std::nullopt) << "the vault kept an earlier test's record";
        serve_desk(engine);
    }

    // The program with scripted rooms, against this test's engine unless told.
    std::unique_ptr<Launched> start(const QStringList& args = {},
                                    const std::optional<std::string>& url = std::nullopt) {
        return std::make_unique<Launched>(QStringLiteral(TELLVANE_SCRIPTED), args,
                                          computer.environment(url.value_or(engine.url())));
    }

    // Pairs this computer through a start-up link and waits for the desk.
    std::unique_ptr<Launched> start_paired(const QStringList& more = {}) {
        auto first = start(
            QStringList{QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))} + more);
        EXPECT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > 0; }, 15s))
            << first->err().toStdString();
        return first;
    }

    // Paired with access tokens of 90 s, never fresh enough: every request
    // exchanges, and each exchange rotates the refresh token.
    std::unique_ptr<Launched> start_paired_rotating() {
        engine.answer(
            "POST", "/v1/agent/pair",
            fake::Answer::json(200, fake::tokens_body("device-1", "access-0", 90, "refresh-0")));
        engine.rotate_tokens(90);
        engine.answer("GET", "/v1/agent/search?digits=", fake::Answer::ok("[]"));
        return start_paired();
    }

    // Opens the dial pad, whose search needs a token, so an exchange runs;
    // gives the refresh token it made, none if the search never went out.
    std::optional<std::string> exchange_by_searching(Launched& program) {
        if (!click_tray(program, QStringLiteral("New call")) ||
            !spin_until([&] { return engine.count("GET", "/v1/agent/search?digits=") > 0; }, 15s))
            return std::nullopt;
        return "refresh-" + std::to_string(engine.count("POST", "/v1/agent/token"));
    }

    // The program started again over the record a first, paired start left in
    // the vault: no pairing screen shows, so nothing raises the window late
    // (the pairing screen's raise is a posting that a slow start can run after
    // a test has already closed the window).
    std::unique_ptr<Launched> start_from_the_vault() {
        {
            auto first = start_paired();
            EXPECT_TRUE(click_tray(*first, QStringLiteral("Quit Tellvane")));
            EXPECT_EQ(first->wait_for_exit(), 0);
        }
        const std::size_t fetched = engine.count("GET", "/v1/agent/me");
        auto program = start();
        EXPECT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > fetched; }, 15s))
            << program->err().toStdString();
        return program;
    }

    // The program with a pairing request that never gets its answer, so its
    // session cannot end; none when the request did not come.
    std::unique_ptr<Launched> start_stuck_in_pairing() {
        fake::Answer stalled = fake::Answer::json(200, "{}");
        stalled.stall = true;
        engine.answer("POST", "/v1/agent/pair", stalled);
        auto program = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
        if (!spin_until([&] { return engine.count("POST", "/v1/agent/pair") == 1; }, 10s)) {
            ADD_FAILURE() << "no pairing request: " << program->err().toStdString();
            return nullptr;
        }
        return program;
    }

    // The program in a call it placed, c_2, once it has joined its room;
    // none when the call did not come.
    std::unique_ptr<Launched> start_in_a_call(QProcessEnvironment env) {
        const std::string lobby = scripts / "lobby";
        tellvane_test::write_text(lobby, "300 " + fixture("signal_outgoing.json") + "\n300 " +
                                             fixture("signal_call_answered.json") + "\n");
        env.insert(QStringLiteral("TELLVANE_TEST_LOBBY"), QString::fromStdString(lobby));
        auto program = std::make_unique<Launched>(
            QStringLiteral(TELLVANE_SCRIPTED),
            QStringList{QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))}, env);
        if (!program->wait_for_log(QStringLiteral("in call room call-c_2, mic on"), 20s)) {
            ADD_FAILURE() << "no call: " << program->err().toStdString();
            return nullptr;
        }
        EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/join"), 1u);
        EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/hangup"), 0u);
        return program;
    }

    // Clicks an item of the program's tray menu as a panel does.
    bool click_tray(Launched& program, const QString& label) {
        return tellvane_test::click_tray_item(program.pid(), label);
    }

    fake::FakeEngine engine;
    Computer computer;
    tellvane_test::TempDir scripts;
};

// ---------------------------------------------------------------- one-shot modes

TEST_F(Program, TheSelfTestNeedsNoDisplayAndRunsAlone) {
    auto running = start();
    ASSERT_FALSE(running->window().isEmpty()) << running->err().toStdString();

    const std::vector<QStringList> cases = {
        {QStringLiteral("--self-test")},
        {QStringLiteral("--background"), QStringLiteral("--self-test"),
         QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = computer.environment(engine.url());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        Launched self_test(QStringLiteral(TELLVANE_PROGRAM), args, env);
        ASSERT_EQ(self_test.wait_for_exit(20s), 0) << self_test.err().toStdString();
        const QStringList lines = self_test.out().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << self_test.out().toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("self-test ok: ")))
            << lines[0].toStdString();
        EXPECT_FALSE(self_test.err().contains(ALREADY_RUNNING)) << "no instance claim";
    }
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 0u) << "the link was not handed over";
    EXPECT_TRUE(running->running());
}

struct NoDisplay {
    std::string name;
    std::optional<QString> display;
};

class WithoutADisplay : public Program, public ::testing::WithParamInterface<NoDisplay> {};

TEST_P(WithoutADisplay, StartUpFailsWithItsErrorLine) {
    QProcessEnvironment env = computer.environment(engine.url());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (GetParam().display)
        env.insert(QStringLiteral("DISPLAY"), *GetParam().display);
    else
        env.remove(QStringLiteral("DISPLAY"));
    Launched program(QStringLiteral(TELLVANE_PROGRAM), {}, env);
    const std::optional<int> status = program.wait_for_exit();
    ASSERT_TRUE(status) << "ended by a signal: " << program.err().toStdString();
    EXPECT_EQ(*status, 1);
    const QStringList lines = program.err().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().startsWith(QStringLiteral("Error: the window can't be created: ")))
        << program.err().toStdString();
    EXPECT_TRUE(program.out().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutADisplay,
                         ::testing::Values(NoDisplay{"unset", std::nullopt},
                                           NoDisplay{"no_server", QStringLiteral(":97")}),
                         case_name<NoDisplay>);

// 0.0.0.0 is not a loopback address, yet Linux connects to it on the
// loopback device: whatever the program sent would reach this test's engine,
// and nothing could leave the computer.
TEST_F(Program, PlainHttpToAnotherComputerIsRefusedBeforeAnythingIsSent) {
    const std::string url = "http://0.0.0.0:" + std::to_string(engine.port());
    auto program = start({QString::fromStdString(pairing_link(PAIRING_CODE, url))}, url);
    const std::optional<int> status = program->wait_for_exit();
    const std::vector<fake::Request> sent = engine.requests();
    EXPECT_TRUE(sent.empty()) << sent.size() << " requests, the first " << sent.front().method
                              << " " << sent.front().target;
    ASSERT_TRUE(status) << "still running: " << program->err().toStdString();
    EXPECT_EQ(*status, 1);
    const QStringList lines = program->err().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.back().startsWith(QString::fromStdString(
        "Error: the engine URL " + url + " is plain http:// to another computer")))
        << program->err().toStdString();
}

// ---------------------------------------------------------------- the window

// The window tests start at the desk: on the way there, the pairing screen
// brings the window up once the vault has answered, which may be after the
// test's close on a busy machine. At the desk nothing raises the window.

TEST_F(Program, ACloseWithoutATrayHostMinimisesAndASecondStartBringsItBack) {
    auto first = start_from_the_vault();
    const QString window = first->window();
    ASSERT_FALSE(window.isEmpty()) << first->err().toStdString();
    ASSERT_TRUE(spin_until([&] { return viewable(window); }));

    press_close(window);
    EXPECT_TRUE(spin_until([&] { return wm_state(window) == QStringLiteral("Iconic"); }));
    QThread::msleep(500);
    EXPECT_TRUE(first->running()) << "a close never quits";
    EXPECT_EQ(wm_state(window), QStringLiteral("Iconic"));

    auto second = start();
    EXPECT_EQ(second->wait_for_exit(), 0);
    EXPECT_TRUE(second->err().contains(ALREADY_RUNNING)) << second->err().toStdString();
    EXPECT_TRUE(spin_until([&] {
        const QStringList shown = windows_of(first->pid(), true);
        return !shown.isEmpty() && wm_state(shown.front()) == QStringLiteral("Normal");
    })) << "the first instance brought its window back";
    EXPECT_TRUE(first->running());
}

TEST_F(Program, ACloseWithATrayHostHidesAndShowBringsItBack) {
    tellvane_test::FakeWatcher watcher(tellvane_test::FakeWatcher::Host::Registered);
    ASSERT_TRUE(watcher.running());
    auto program = start_from_the_vault();
    const QString window = program->window();
    ASSERT_FALSE(window.isEmpty()) << program->err().toStdString();
    ASSERT_TRUE(spin_until([&] { return !watcher.items().isEmpty(); })) << "the tray registered";
    ASSERT_TRUE(spin_until([&] { return viewable(window); }));

    press_close(window);
    EXPECT_TRUE(spin_until([&] { return windows_of(program->pid(), true).isEmpty(); }));
    EXPECT_NE(wm_state(window), QStringLiteral("Iconic")) << "hidden, not minimised";
    EXPECT_TRUE(program->running());

    ASSERT_TRUE(click_tray(*program, QStringLiteral("Show Tellvane")));
    EXPECT_TRUE(spin_until([&] { return !windows_of(program->pid(), true).isEmpty(); }));
}

TEST_F(Program, StartedAtLoginTheWindowStaysHiddenUntilASecondStart) {
    {
        auto first = start_paired();
        ASSERT_TRUE(click_tray(*first, QStringLiteral("Quit Tellvane")));
        ASSERT_EQ(first->wait_for_exit(), 0);
    }
    const std::size_t fetched = engine.count("GET", "/v1/agent/me");
    auto program = start({QStringLiteral("--background")});
    ASSERT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > fetched; }, 15s))
        << "the desk is up: " << program->err().toStdString();
    QThread::msleep(1000);
    EXPECT_TRUE(windows_of(program->pid(), true).isEmpty()) << "nothing raised it";

    auto second = start();
    EXPECT_EQ(second->wait_for_exit(), 0);
    EXPECT_TRUE(spin_until([&] { return !windows_of(program->pid(), true).isEmpty(); }));
}

// The window at the display's scale on a 1280x1024 display: never larger
// than the display's free area, and as large as it prefers where that fits.
struct Scale {
    std::string name;
    double factor = 1;
};

class AtAScale : public Program, public ::testing::WithParamInterface<Scale> {};

TEST_P(AtAScale, TheWindowOpensInsideTheAvailableArea) {
    const double factor = GetParam().factor;
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(factor));
    Launched program(QStringLiteral(TELLVANE_PROGRAM), {}, env);
    const QString window = program.window();
    ASSERT_FALSE(window.isEmpty()) << program.err().toStdString();
    const QSize display = display_size();
    ASSERT_EQ(display, QSize(1280, 1024));
    std::optional<Placed> at;
    // The frame is known once the window shows; the window fits it in then.
    const bool inside = spin_until([&] {
        at = viewable(window) ? placed(window) : std::nullopt;
        return at && at->x - at->left >= 0 && at->y - at->top >= 0 &&
               at->x + at->width + at->right <= display.width() &&
               at->y + at->height + at->bottom <= display.height();
    });
    ASSERT_TRUE(at) << "no frame on the window";
    EXPECT_TRUE(inside) << at->width << "x" << at->height << " at " << at->x << "," << at->y
                        << " in a frame of " << at->left << "," << at->right << "," << at->top
                        << "," << at->bottom;
    const long width =
        std::min(std::lround(540 * factor), long{display.width() - at->left - at->right});
    const long height =
        std::min(std::lround(820 * factor), long{display.height() - at->top - at->bottom});
    EXPECT_NEAR(at->width, width, 2);
    EXPECT_NEAR(at->height, height, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtAScale,
                         ::testing::Values(Scale{"one", 1.0}, Scale{"one_and_a_half", 1.5},
                                           Scale{"two", 2.0}),
                         case_name<Scale>);

// ---------------------------------------------------------------- the demo

// The first line of a sanitizer's report in a program's error output, or
// nothing: a sanitized build reports there and goes on, or ends with a
// status of its own.
std::string sanitizer_report(const QString& err) {
    static const QStringList marks = {
        QStringLiteral("ERROR: AddressSanitizer"),  QStringLiteral("ERROR: LeakSanitizer"),
        QStringLiteral("WARNING: ThreadSanitizer"), QStringLiteral("ERROR: ThreadSanitizer"),
        QStringLiteral("runtime error:"),           QStringLiteral("SUMMARY: "),
    };
    for (const QString& line : err.split(QLatin1Char('\n')))
        for (const QString& mark : marks)
            if (line.contains(mark))
                return line.toStdString();
    return {};
}

// The demo as a user tries it: its probe says which screen shows and where
// its buttons are, and the test clicks and types on the display.
class Demo {
public:
    Demo(const Computer& computer, const QStringList& args) {
        QProcessEnvironment env = computer.environment(std::nullopt);
        env.insert(QStringLiteral("TELLVANE_DEMO_PROBE"), QStringLiteral("1"));
        program_ = std::make_unique<Launched>(QStringLiteral(TELLVANE_DEMO), args, env);
    }

    Launched& program() { return *program_; }

    // The screen and its buttons as the probe last told them.
    QString screen() { return last().value(QStringLiteral("screen")); }

    bool shows(const QString& screen, std::chrono::milliseconds limit = 20s) {
        return spin_until([&] { return this->screen() == screen; }, limit);
    }

    bool offers(const QString& name, std::chrono::milliseconds limit = 10s) {
        return spin_until([&] { return last().contains(name); }, limit);
    }

    // Clicks the named button once the screen shows it and it has stopped
    // moving.
    bool press(const QString& name, std::chrono::milliseconds limit = 10s) {
        std::string why;
        const bool clicked = tellvane_test::click_item(
            program_->pid(),
            [&]() -> std::optional<QPoint> {
                const QStringList xy = last().value(name).split(QLatin1Char(','));
                if (xy.size() != 2)
                    return std::nullopt;
                return QPoint(xy[0].toInt(), xy[1].toInt());
            },
            limit, &why);
        if (!clicked)
            ADD_FAILURE() << "can't press " << name.toStdString() << ": " << why;
        return clicked;
    }

    // Types once the named item has the keyboard.
    bool type(const QString& name, const QString& text) {
        const bool typed = tellvane_test::type_keys(
            [&] { return last().value(QStringLiteral("focus")) == name; }, text, 10s);
        if (!typed)
            ADD_FAILURE() << name.toStdString() << " never had the keyboard";
        return typed;
    }

    bool pair() {
        return shows(QStringLiteral("pairing")) && press(QStringLiteral("pairing_code_field")) &&
               type(QStringLiteral("pairing_code_field"), QStringLiteral("123456")) &&
               press(QStringLiteral("connect_touch"));
    }

    std::string log() { return program_->err().toStdString(); }

    // Ends the demo as a log-out does: it exits by itself with status 0,
    // and no sanitizer has reported anything on the way.
    void ends_cleanly_on_sigterm() {
        ASSERT_EQ(::kill(static_cast<pid_t>(program_->pid()), SIGTERM), 0);
        EXPECT_EQ(program_->wait_for_exit(15s), 0) << log();
        EXPECT_EQ(sanitizer_report(program_->err()), "") << log();
    }

private:
    QMap<QString, QString> last() {
        const QString err = program_->err();
        const QString mark = QStringLiteral("probe: ");
        const qsizetype at = err.lastIndexOf(mark);
        QMap<QString, QString> seen;
        if (at < 0)
            return seen;
        const QString line = err.mid(at + mark.size()).section(QLatin1Char('\n'), 0, 0);
        for (const QString& pair : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            seen.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        return seen;
    }

    std::unique_ptr<Launched> program_;
};

TEST_F(Program, TheDemoRingsIsAnsweredIsHungUpOnAndCallsOut) {
    Demo demo(computer, {});
    ASSERT_TRUE(demo.pair()) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();

    // A call rings a few seconds after the desk shows.
    ASSERT_TRUE(demo.shows(QStringLiteral("ringing"))) << demo.log();
    ASSERT_TRUE(demo.press(QStringLiteral("accept_button"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("in-call"))) << demo.log();
    EXPECT_TRUE(demo.program().wait_for_log(QStringLiteral("hearing sip_+255754000111")))
        << demo.log();

    // The caller hangs up after a while.
    ASSERT_TRUE(demo.program().wait_for_log(QStringLiteral("the caller hung up"), 60s))
        << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();

    // A number from the dial pad, which search knows, rings back and is answered.
    ASSERT_TRUE(demo.press(QStringLiteral("new_call_touch"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("dialpad"))) << demo.log();
    ASSERT_TRUE(demo.type(QStringLiteral("dial_key_scope"), QStringLiteral("0754111333")))
        << demo.log();
    EXPECT_TRUE(demo.offers(QStringLiteral("result_touch"))) << "search found the number";
    ASSERT_TRUE(demo.press(QStringLiteral("call_button"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("dialing"))) << demo.log();
    EXPECT_TRUE(demo.program().wait_for_log(QStringLiteral("calling Rehema Ally"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("in-call"))) << demo.log();
    ASSERT_TRUE(demo.press(QStringLiteral("hang_up_button"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();
    demo.ends_cleanly_on_sigterm();
}

TEST_F(Program, TheDemoStationWaitsForItsShiftAndEndsIt) {
    Demo demo(computer, {QStringLiteral("--station")});
    ASSERT_TRUE(demo.pair()) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("station"))) << demo.log();
    // Somebody starts a shift on the dashboard a few seconds later.
    ASSERT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();
    ASSERT_TRUE(demo.press(QStringLiteral("end_shift_touch"))) << demo.log();
    ASSERT_TRUE(demo.shows(QStringLiteral("station"))) << demo.log();
    demo.ends_cleanly_on_sigterm();
}

// A window that moves after it shows, as one the window manager places late
// or a user drags: the clicks wait until it stands still and land on what
// they were meant for.
struct Move {
    std::string name;
    int steps = 1; // moves: the first before the clicks, the others while they wait
};

class AMovedWindow : public Program, public ::testing::WithParamInterface<Move> {};

TEST_P(AMovedWindow, TakesTheDemosClicksWhereItsItemsAre) {
    Demo demo(computer, {});
    ASSERT_TRUE(demo.shows(QStringLiteral("pairing"))) << demo.log();
    QString window;
    std::optional<Placed> at;
    ASSERT_TRUE(spin_until([&] {
        window = tellvane_test::shown_window(demo.program().pid());
        at = window.isEmpty() ? std::nullopt : placed(window);
        return at.has_value();
    })) << demo.log();
    // Far enough that no item stays where it was.
    const int x = at->x < 370 ? 700 : 20;
    const auto move = [&window](int to_x, int to_y) {
        return "xdotool windowmove --sync " + window.toStdString() + " " + std::to_string(to_x) +
               " " + std::to_string(to_y);
    };
    std::string moves = move(x, 60);
    for (int step = 1; step < GetParam().steps; ++step)
        moves += " && sleep 0.1 && " + move(step % 2 ? 20 : 700, 40 + 10 * step);
    std::unique_ptr<tellvane_test::Child> mover;
    if (GetParam().steps == 1) {
        ASSERT_EQ(tellvane_test::run({"sh", "-c", moves}), 0);
    } else {
        mover = std::make_unique<tellvane_test::Child>(std::vector<std::string>{"sh", "-c", moves});
    }
    ASSERT_TRUE(spin_until([&] {
        const std::optional<Placed> now = placed(window);
        return now && now->x != at->x;
    })) << "the window moved";

    ASSERT_TRUE(demo.pair()) << demo.log();
    EXPECT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, AMovedWindow,
                         ::testing::Values(Move{"once", 1}, Move{"while_dragged", 8}),
                         case_name<Move>);

// A window manager that lags, as on a busy machine: it holds the click on
// the code field for two seconds, and the keys wait until the field has them.
TEST_F(Program, TheDemosCodeWaitsForTheFieldWhileTheWindowManagerLags) {
    const QString wm = qEnvironmentVariable("TELLVANE_TEST_WINDOW_MANAGER");
    ASSERT_FALSE(wm.isEmpty()) << "run under tests/program/run-desktop";
    Demo demo(computer, {});
    ASSERT_TRUE(demo.shows(QStringLiteral("pairing"))) << demo.log();
    ASSERT_TRUE(demo.offers(QStringLiteral("pairing_code_field"))) << demo.log();
    ASSERT_TRUE(
        spin_until([&] { return !tellvane_test::shown_window(demo.program().pid()).isEmpty(); }));
    // Going on again on every path.
    struct Stopped {
        pid_t pid;
        ~Stopped() { ::kill(pid, SIGCONT); }
    } stopped{static_cast<pid_t>(wm.toInt())};
    ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
    tellvane_test::Child lag({"sh", "-c", "sleep 2; kill -CONT " + wm.toStdString()});
    ASSERT_TRUE(demo.pair()) << demo.log();
    EXPECT_TRUE(demo.shows(QStringLiteral("idle"))) << demo.log();
}

// ---------------------------------------------------------------- second starts with links

TEST_F(Program, ASecondStartsLinkPairsOnlyOnThePairingScreen) {
    // Slashes at the end of the engine URL do not make the link another service's.
    // The first start's own link, with a wrong code, is used once the pairing
    // screen shows; only then do the second starts come.
    auto first =
        start({QString::fromStdString(pairing_link("111111", engine.url()))}, engine.url() + "//");
    ASSERT_FALSE(first->window().isEmpty()) << first->err().toStdString();
    ASSERT_TRUE(spin_until([&] { return engine.count("POST", "/v1/agent/pair") == 1; }, 15s))
        << "the pairing screen shows: " << first->err().toStdString();

    auto other =
        start({QString::fromStdString(pairing_link(PAIRING_CODE, "https://other.example"))});
    EXPECT_EQ(other->wait_for_exit(), 0);
    auto wrong = start({QString::fromStdString(pairing_link("111111", engine.url()))});
    EXPECT_EQ(wrong->wait_for_exit(), 0);
    ASSERT_TRUE(spin_until([&] { return engine.count("POST", "/v1/agent/pair") == 2; }))
        << "only the link for this engine was used";

    auto right = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
    EXPECT_EQ(right->wait_for_exit(), 0);
    ASSERT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > 0; }, 15s))
        << first->err().toStdString();
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 3u);

    // At the desk a link is not for pairing any more.
    auto late = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
    EXPECT_EQ(late->wait_for_exit(), 0);
    QThread::msleep(500);
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 3u);
}

// Under a user's locale whose decimal point is a comma, the C library still
// writes and reads numbers as C does once the toolkit has taken that locale.
TEST_F(Program, NumbersStayTheCLocalesUnderACommaLocale) {
    std::string why_not;
    {
        tellvane_test::CommaNumbers comma; // made, and named by LOCPATH from now on
        why_not = comma.why_not();
    }
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("TELLVANE_TEST_SAY_NUMBERS"), QStringLiteral("1"));
    Launched program(QStringLiteral(TELLVANE_SCRIPTED), {}, env);
    ASSERT_TRUE(program.wait_for_log(QStringLiteral("numbers: "))) << program.err().toStdString();
    EXPECT_TRUE(program.err().contains(QStringLiteral("numbers: 1.5 2.5\n")))
        << program.err().toStdString();
}

// ---------------------------------------------------------------- the vault

TEST_F(Program, ATokenExchangeWhileTheKeyringIsAwayIsSavedOnceItIsBack) {
    // An access token of 90 s is never fresh enough: every request exchanges.
    auto program = start_paired_rotating();
    ASSERT_TRUE(spin_until([&] { return stored_refresh().has_value(); }));
    {
        KeyringAway away;
        // The exchange rotates the refresh token while no vault answers,
        // and the search goes on.
        const std::optional<std::string> newest = exchange_by_searching(*program);
        ASSERT_TRUE(newest) << program->err().toStdString();
        away.back();
        EXPECT_TRUE(spin_until([&] { return stored_refresh() == newest; }, 30s))
            << "the vault holds " << stored_refresh().value_or("nothing") << ", not " << *newest;
    }
    const std::size_t exchanges = engine.count("POST", "/v1/agent/token");
    ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    EXPECT_EQ(program->wait_for_exit(), 0);

    // The next start is paired with the newest refresh token.
    const std::size_t fetched = engine.count("GET", "/v1/agent/me");
    auto again = start();
    ASSERT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > fetched; }, 15s))
        << again->err().toStdString();
    const auto sent = engine.requests("POST", "/v1/agent/token");
    ASSERT_GT(sent.size(), exchanges);
    EXPECT_EQ(sent[exchanges].body,
              R"({"refreshToken":"refresh-)" + std::to_string(exchanges) + R"("})");
}

TEST_F(Program, ATokenExchangeWhileTheKeyringIsLockedIsSavedByTheQuitOnceItIsUnlocked) {
    auto program = start_paired_rotating();
    ASSERT_TRUE(spin_until([&] { return stored_refresh().has_value(); }));
    // Locked, with no prompt to unlock it: the exchange's save is refused.
    tellvane_test::run_tool(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.secrets"),
         QStringLiteral("/org/freedesktop/secrets"),
         QStringLiteral("org.freedesktop.Secret.Service.Lock"),
         QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    ASSERT_FALSE(stored_refresh().has_value()) << "the keyring did not lock";
    const std::optional<std::string> newest = exchange_by_searching(*program);
    ASSERT_TRUE(newest) << program->err().toStdString();
    // Unlocked (the keyring started again with its password), then the quit.
    { KeyringAway away; }
    ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    EXPECT_EQ(program->wait_for_exit(), 0);
    EXPECT_EQ(stored_refresh(), newest);
}

TEST_F(Program, ASignOutWhileTheKeyringAndTheEngineFailIsFinishedAtTheNextStart) {
    auto program = start_paired();
    ASSERT_TRUE(spin_until([&] { return stored_refresh().has_value(); }));
    const std::size_t fetched = engine.count("GET", "/v1/agent/me");
    {
        KeyringAway away;
        engine.answer("DELETE", "/v1/agent/device", fake::Answer::json(503, "{}"));
        ASSERT_TRUE(click_tray(*program, QStringLiteral("Sign out of this computer")));
        ASSERT_TRUE(spin_until([&] { return engine.count("DELETE", "/v1/agent/device") == 1; }));
        ASSERT_TRUE(spin_until([&] { return tellvane_test::exists(computer.marker()); }))
            << program->err().toStdString();
        ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
        EXPECT_EQ(program->wait_for_exit(), 0);
    }
    ASSERT_TRUE(stored_refresh().has_value()) << "the vault kept the record";

    // With the keyring back: the engine is told again, the record goes, and
    // the pairing screen shows without a desk request.
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::ok("null"));
    auto again = start();
    ASSERT_TRUE(spin_until([&] { return engine.count("DELETE", "/v1/agent/device") == 2; }, 15s))
        << again->err().toStdString();
    EXPECT_TRUE(spin_until([&] { return !stored_refresh().has_value(); }));
    EXPECT_TRUE(spin_until([&] { return !tellvane_test::exists(computer.marker()); }));
    // The record is gone, so no desk can start after this point.
    EXPECT_TRUE(again->running());
    EXPECT_EQ(engine.count("GET", "/v1/agent/me"), fetched);
    EXPECT_EQ(engine.count("POST", "/v1/agent/lobby-token"), 1u);
}

// ---------------------------------------------------------------- quitting

TEST_F(Program, QuitOnThePairingScreenEndsAtOnce) {
    auto program = start();
    ASSERT_FALSE(program->window().isEmpty()) << program->err().toStdString();
    QElapsedTimer clock;
    ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    clock.start();
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err().toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(Program, QuitWaitsAtMostFiveSecondsForTheSession) {
    auto program = start_stuck_in_pairing();
    ASSERT_TRUE(program);
    QElapsedTimer clock;
    ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    clock.start();
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err().toStdString();
    EXPECT_GT(clock.elapsed(), 4500);
    EXPECT_LT(clock.elapsed(), 7000);
}

// Signals that come while a shutdown waits for a session that cannot end.
struct SecondSignals {
    std::string name;
    std::vector<int> signals;
    // Otherwise the shutdown runs to its limit and ends with status 0.
    bool ends_at_once = false;
};

class ASecondSignalDuringShutdown : public Program,
                                    public ::testing::WithParamInterface<SecondSignals> {};

TEST_P(ASecondSignalDuringShutdown, EndsTheProgramAtOnceOnlyWhenItIsSigint) {
    auto program = start_stuck_in_pairing();
    ASSERT_TRUE(program);
    QElapsedTimer since_quit;
    ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), SIGTERM), 0);
    since_quit.start();
    ASSERT_TRUE(program->wait_for_log(QStringLiteral("quitting on SIGTERM")))
        << program->err().toStdString();
    EXPECT_FALSE(program->wait_for_end(1s)) << "the first signal quits as Quit does";
    QElapsedTimer clock;
    for (int number : GetParam().signals)
        ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), number), 0);
    clock.start();
    if (GetParam().ends_at_once) {
        EXPECT_TRUE(program->wait_for_end(3s));
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(program->killed());
        return;
    }
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err().toStdString();
    EXPECT_GT(since_quit.elapsed(), 4500) << "the shutdown ran to its limit";
    EXPECT_LT(since_quit.elapsed(), 7000);
}

INSTANTIATE_TEST_SUITE_P(Cases, ASecondSignalDuringShutdown,
                         ::testing::Values(SecondSignals{"sigint", {SIGINT}, true},
                                           SecondSignals{
                                               "sighup_and_sigterm", {SIGHUP, SIGTERM}, false}),
                         case_name<SecondSignals>);

TEST_F(Program, QuitEndsWithinItsLimitWhileTheVaultNeverAnswers) {
    // A bus of its own whose Secret Service takes every call and answers none,
    // as a locked keyring does while its unlock prompt waits.
    tellvane_test::BusDaemon bus;
    ASSERT_FALSE(bus.address().isEmpty());
    std::string ready;
    tellvane_test::Child vault({"/usr/bin/python3", "-c",
                                "import dbus, sys, time\n"
                                "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                                "bus.request_name('org.freedesktop.secrets')\n"
                                "print('ready', flush=True)\n"
                                "time.sleep(3600)\n",
                                bus.address().toStdString()},
                               &ready);
    ASSERT_EQ(ready, "ready");
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    Launched program(QStringLiteral(TELLVANE_SCRIPTED), {}, env);
    ASSERT_FALSE(program.window().isEmpty()) << program.err().toStdString();

    tellvane_test::Panel panel(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(program.pid()),
                               bus.address());
    std::optional<int> quit;
    ASSERT_TRUE(spin_until(
        [&] {
            for (const auto& item : panel.menu())
                if (item.properties.value(QStringLiteral("label")).toString() ==
                    QStringLiteral("Quit Tellvane"))
                    quit = item.id;
            return quit.has_value();
        },
        10s));
    QElapsedTimer clock;
    panel.click(*quit);
    clock.start();
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.err().toStdString();
    EXPECT_LT(clock.elapsed(), 6000);
}

// How a quit is asked for: the tray's Quit, or signals sent back to back and
// perhaps one more later, and how soon the program must be gone.
struct QuitCase {
    std::string name;
    std::vector<int> signals; // none: the tray's Quit
    std::chrono::milliseconds limit{2000};
    // Sent again once the hang-up has reached the engine, which holds it, so
    // after the program has read the first (two of a kind sent back to back
    // may reach it as one). Ctrl+C again, a person asking twice, must end the
    // program at once, killed by the signal; a second SIGTERM or SIGHUP must
    // leave the hang-up to end.
    int again = 0;
};

class QuitDuringACall : public Program, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitDuringACall, HangsUpAndEndsAtOnce) {
    const QuitCase& c = GetParam();
    tellvane_test::FakeWatcher watcher(tellvane_test::FakeWatcher::Host::Registered);
    const bool ends_at_once = c.again == SIGINT;
    if (c.again) {
        fake::Answer held = fake::Answer::ok("null");
        if (ends_at_once)
            held.stall = true;
        else
            held.delay = 1500ms;
        engine.answer("POST", "/v1/agent/calls/c_2/hangup", held);
    }
    auto program = start_in_a_call(computer.environment(engine.url()));
    ASSERT_TRUE(program);

    QElapsedTimer clock;
    if (c.signals.empty()) {
        ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    }
    for (int number : c.signals)
        ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), number), 0);
    clock.start();
    if (c.again) {
        ASSERT_TRUE(
            spin_until([&] { return engine.count("POST", "/v1/agent/calls/c_2/hangup") == 1; }, 5s))
            << program->err().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), c.again), 0);
        if (ends_at_once) {
            clock.restart();
            EXPECT_TRUE(program->wait_for_end(3s)) << program->err().toStdString();
            EXPECT_LT(clock.elapsed(), c.limit.count());
            EXPECT_TRUE(program->killed()) << program->err().toStdString();
            return;
        }
    }
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err().toStdString();
    EXPECT_LT(clock.elapsed(), c.limit.count()) << program->err().toStdString();
    EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/hangup"), 1u)
        << program->err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitDuringACall,
                         ::testing::Values(QuitCase{"tray_quit", {}, 2000ms},
                                           QuitCase{"sigterm", {SIGTERM}, 5000ms},
                                           QuitCase{"sigint", {SIGINT}, 5000ms},
                                           QuitCase{"sighup", {SIGHUP}, 5000ms},
                                           // A log-out: the session's scope sends both at once.
                                           QuitCase{"sigterm_sighup", {SIGTERM, SIGHUP}, 5000ms},
                                           QuitCase{"sighup_sigterm", {SIGHUP, SIGTERM}, 5000ms},
                                           QuitCase{"sigterm_twice", {SIGTERM}, 5000ms, SIGTERM},
                                           QuitCase{"sighup_twice", {SIGHUP}, 5000ms, SIGHUP},
                                           QuitCase{"sigint_twice", {SIGINT}, 1500ms, SIGINT}),
                         case_name<QuitCase>);

// The media library stuck inside a call: a quit ends all the same, within
// its limit and a last second, and a second start meanwhile waits for it.
constexpr auto QUIT_BOUND = app::SHUTDOWN_LIMIT + app::LET_GO_LIMIT + 3s; // 3 s of a busy machine

// Where the media library is stuck: the device open of an outgoing call
// (beside the desk's loop), the making of the room client (on the worker),
// or the library's own start inside it, which holds the library's lock: the
// static end of the library waits for that lock, so past the limit the
// process must end without its static destructors.
struct Stuck {
    std::string name;
};

class AQuitWhileTheMediaLibraryIsStuck : public Program,
                                         public ::testing::WithParamInterface<Stuck> {};

TEST_P(AQuitWhileTheMediaLibraryIsStuck, EndsInTime) {
    const std::string lobby = scripts / "lobby";
    tellvane_test::write_text(lobby, "300 " + fixture("signal_outgoing.json") + "\n");
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("TELLVANE_TEST_LOBBY"), QString::fromStdString(lobby));
    env.insert(QStringLiteral("TELLVANE_TEST_HOLD"), QString::fromStdString(GetParam().name));
    Launched program(QStringLiteral(TELLVANE_SCRIPTED),
                     {QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))}, env);
    ASSERT_TRUE(program.wait_for_log(
        QStringLiteral("held: ") + QString::fromStdString(GetParam().name), 20s))
        << program.err().toStdString();
    ASSERT_FALSE(program.window().isEmpty());

    QElapsedTimer clock;
    ASSERT_EQ(::kill(static_cast<pid_t>(program.pid()), SIGTERM), 0);
    clock.start();
    EXPECT_EQ(program.wait_for_exit(QUIT_BOUND + 10s), 0) << program.err().toStdString();
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(QUIT_BOUND).count());
    EXPECT_TRUE(program.err().contains(QStringLiteral("ending without it")))
        << program.err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AQuitWhileTheMediaLibraryIsStuck,
                         ::testing::Values(Stuck{"device"}, Stuck{"library"}, Stuck{"initialize"}),
                         case_name<Stuck>);

TEST_F(Program, AQuitWhileTheCallRoomDoesNotCloseHangsUpFirstAndASecondStartWaitsForIt) {
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("TELLVANE_TEST_HOLD"), QStringLiteral("close"));
    auto first = start_in_a_call(env);
    ASSERT_TRUE(first);

    QElapsedTimer clock;
    ASSERT_EQ(::kill(static_cast<pid_t>(first->pid()), SIGTERM), 0);
    clock.start();
    ASSERT_TRUE(first->wait_for_log(QStringLiteral("held: close"))) << first->err().toStdString();
    EXPECT_TRUE(
        spin_until([&] { return engine.count("POST", "/v1/agent/calls/c_2/hangup") == 1; }, 5s))
        << "the hang-up goes before the room's close: " << first->err().toStdString();
    ASSERT_TRUE(first->running()) << "still ending";

    auto second = start();
    EXPECT_EQ(first->wait_for_exit(QUIT_BOUND + 10s), 0) << first->err().toStdString();
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(QUIT_BOUND).count());
    EXPECT_FALSE(second->window(15s).isEmpty()) << second->err().toStdString();
    EXPECT_FALSE(second->err().contains(ALREADY_RUNNING)) << second->err().toStdString();
    EXPECT_TRUE(second->running());
}

// A display of a test's own, with an Xvfb that fails its first starts (a
// stand-in on PATH that exits with a message of its own, then hands over to
// the real one): one failure is retried, and two leave no display but say
// why.
struct DisplayStart {
    std::string name;
    int failures = 0;
};

class AnOwnDisplay : public ::testing::TestWithParam<DisplayStart> {};

TEST_P(AnOwnDisplay, IsStartedAgainOnceAndSaysWhy) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ASSERT_FALSE(real.isEmpty());
    TempDir bin;
    tellvane_test::write_script(bin / "Xvfb",
                                "n=$(($(cat \"$0.count\" 2>/dev/null || echo 0) + 1))\n"
                                "echo $n >\"$0.count\"\n"
                                "if [ $n -le " +
                                    std::to_string(GetParam().failures) +
                                    " ]; then echo \"Xvfb: made-up failure $n\" >&2; exit 3; fi\n"
                                    "exec '" +
                                    real.toStdString() + "' \"$@\"\n");
    tellvane_test::ScopedEnv path("PATH",
                                  bin.path() + ":" + qEnvironmentVariable("PATH").toStdString());

    tellvane_test::OwnDisplay display;
    std::string why;
    for (int n = 1; n <= std::min(GetParam().failures, 2); ++n)
        why += "Xvfb did not start (attempt " + std::to_string(n) +
               " of 2): it exited with status 3; its output:\n  Xvfb: made-up failure " +
               std::to_string(n) + "\n";
    EXPECT_EQ(display.why(), why);
    if (GetParam().failures >= 2) {
        EXPECT_TRUE(display.name().isEmpty()) << display.name().toStdString();
        return;
    }
    ASSERT_FALSE(display.name().isEmpty()) << display.why();
    const tellvane_test::Ran info = tellvane_test::run_tool(
        QStringLiteral("xwininfo"), {QStringLiteral("-root")}, display.name());
    ASSERT_TRUE(info.ok) << "the display answers";
    EXPECT_TRUE(info.out.contains(QStringLiteral("Width: 1280")));
}

INSTANTIATE_TEST_SUITE_P(Cases, AnOwnDisplay,
                         ::testing::Values(DisplayStart{"at_once", 0},
                                           DisplayStart{"after_one_failure", 1},
                                           DisplayStart{"not_after_two", 2}),
                         case_name<DisplayStart>);

// The display server a session runs on: an X server, or a Wayland
// compositor with the toolkit on its Wayland plugin.
struct DisplayServer {
    std::string name;
    bool wayland = false;
};

class LosingTheDisplay : public Program, public ::testing::WithParamInterface<DisplayServer> {};

TEST_P(LosingTheDisplay, DuringACallHangsUpAndEndsWithAnError) {
    tellvane_test::FakeWatcher watcher(tellvane_test::FakeWatcher::Host::Registered);
    QProcessEnvironment env = computer.environment(engine.url());
    std::unique_ptr<tellvane_test::OwnServer> server;
    if (GetParam().wayland) {
        server = std::make_unique<tellvane_test::OwnCompositor>();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), server->name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // The toolkit's text input crashes on a compositor without a seat.
        env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("compose"));
    } else {
        server = std::make_unique<tellvane_test::OwnDisplay>();
        env.insert(QStringLiteral("DISPLAY"), server->name());
    }
    ASSERT_FALSE(server->name().isEmpty()) << "no display of the test's own: " << server->why();
    auto program = start_in_a_call(env);
    ASSERT_TRUE(program);

    QElapsedTimer clock;
    server->end();
    clock.start();
    const std::optional<int> status = program->wait_for_exit();
    const std::string log = program->err().toStdString();
    ASSERT_TRUE(status) << "ended by a signal: " << log;
    EXPECT_EQ(*status, 1) << log;
    EXPECT_LT(clock.elapsed(), 5000) << log;
    EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/hangup"), 1u) << log;
    EXPECT_TRUE(program->err().contains(QStringLiteral("quitting: the display was lost"))) << log;
    EXPECT_EQ(sanitizer_report(program->err()), "") << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, LosingTheDisplay,
                         ::testing::Values(DisplayServer{"x11", false},
                                           DisplayServer{"wayland", true}),
                         case_name<DisplayServer>);

} // namespace
