// The whole program as a user meets it: started as a process on a virtual
// display with a window manager, against a fake engine on 127.0.0.1, on a
// session bus of the test's own with an unlocked keyring. Windows are found,
// closed and inspected the way the desktop does it, through X11 tools; the
// tray menu is clicked the way a panel clicks it.

#include "cases.h"
#include "fakes/child.h"
#include "fakes/desktop.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_watcher.h"
#include "fakes/scratch.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tellvane_test::spin_until;
using tellvane_test::TempDir;

const QString TITLE = QStringLiteral("Quelbrin Tellvane");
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

private:
    std::unique_ptr<tellvane_test::Child> keyring_;
};

[[maybe_unused]] const auto* desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

struct Ran {
    int status = -1;
    QString out;
};

Ran capture(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput())};
}

// The program's top-level windows by their title; only mapped ones when asked.
QStringList windows_of(qint64 pid, bool mapped_only = false) {
    QStringList args{QStringLiteral("search")};
    if (mapped_only)
        args << QStringLiteral("--onlyvisible");
    args << QStringLiteral("--all") << QStringLiteral("--pid") << QString::number(pid)
         << QStringLiteral("--name") << QLatin1Char('^') + TITLE + QLatin1Char('$');
    return capture(QStringLiteral("xdotool"), args)
        .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// "Normal", "Iconic", "Withdrawn", or "" without the property.
QString wm_state(const QString& window) {
    const QString out = capture(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")})
                            .out;
    const qsizetype at = out.indexOf(QStringLiteral("window state: "));
    return at < 0 ? QString() : out.mid(at + 14).section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool viewable(const QString& window) {
    return capture(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
        .out.contains(QStringLiteral("Map State: IsViewable"));
}

// As a user closes a window: focus it and press the window manager's key.
void press_close(const QString& window) {
    capture(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    capture(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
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

    // The program's one window, once it exists.
    QString window(std::chrono::milliseconds limit = 10s) {
        QString found;
        spin_until(
            [&] {
                const QStringList all = windows_of(pid());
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
    void SetUp() override { serve_desk(engine); }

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

    // Clicks an item of the program's tray menu as a panel does.
    bool click_tray(Launched& program, const QString& label) {
        tellvane_test::Panel panel(
            QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(program.pid()));
        std::optional<int> id;
        spin_until(
            [&] {
                for (const auto& item : panel.menu())
                    if (item.properties.value(QStringLiteral("label")).toString() == label)
                        id = item.id;
                return id.has_value();
            },
            10s);
        if (!id)
            return false;
        panel.click(*id);
        return true;
    }

    fake::FakeEngine engine;
    Computer computer;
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

// ---------------------------------------------------------------- the window

TEST_F(Program, ACloseWithoutATrayHostMinimisesAndASecondStartBringsItBack) {
    auto first = start();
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
    auto program = start();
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

// ---------------------------------------------------------------- second starts with links

TEST_F(Program, ASecondStartsLinkPairsOnlyOnThePairingScreen) {
    // Slashes at the end of the engine URL do not make the link another service's.
    auto first = start({}, engine.url() + "//");
    ASSERT_FALSE(first->window().isEmpty()) << first->err().toStdString();

    auto other =
        start({QString::fromStdString(pairing_link(PAIRING_CODE, "https://other.example"))});
    EXPECT_EQ(other->wait_for_exit(), 0);
    auto wrong = start({QString::fromStdString(pairing_link("111111", engine.url()))});
    EXPECT_EQ(wrong->wait_for_exit(), 0);
    ASSERT_TRUE(spin_until([&] { return engine.count("POST", "/v1/agent/pair") == 1; }))
        << "only the link for this engine was used";

    auto right = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
    EXPECT_EQ(right->wait_for_exit(), 0);
    ASSERT_TRUE(spin_until([&] { return engine.count("GET", "/v1/agent/me") > 0; }, 15s))
        << first->err().toStdString();
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 2u);

    // At the desk a link is not for pairing any more.
    auto late = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
    EXPECT_EQ(late->wait_for_exit(), 0);
    QThread::msleep(500);
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 2u);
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
    // The pairing request never gets its answer, so the session cannot end.
    fake::Answer stalled = fake::Answer::json(200, "{}");
    stalled.stall = true;
    engine.answer("POST", "/v1/agent/pair", stalled);
    auto program = start({QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))});
    ASSERT_TRUE(spin_until([&] { return engine.count("POST", "/v1/agent/pair") == 1; }, 10s))
        << program->err().toStdString();
    QElapsedTimer clock;
    ASSERT_TRUE(click_tray(*program, QStringLiteral("Quit Tellvane")));
    clock.start();
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err().toStdString();
    EXPECT_GT(clock.elapsed(), 4500);
    EXPECT_LT(clock.elapsed(), 7000);
}

TEST_F(Program, QuitDuringACallHangsUpAndEndsAtOnce) {
    tellvane_test::FakeWatcher watcher(tellvane_test::FakeWatcher::Host::Registered);
    tellvane_test::TempDir scripts;
    const std::string lobby = scripts / "lobby";
    tellvane_test::write_text(lobby, "300 " + fixture("signal_outgoing.json") + "\n300 " +
                                         fixture("signal_call_answered.json") + "\n");
    QProcessEnvironment env = computer.environment(engine.url());
    env.insert(QStringLiteral("TELLVANE_TEST_LOBBY"), QString::fromStdString(lobby));
    Launched program(QStringLiteral(TELLVANE_SCRIPTED),
                     {QString::fromStdString(pairing_link(PAIRING_CODE, engine.url()))}, env);
    ASSERT_TRUE(
        spin_until([&] { return engine.count("POST", "/v1/agent/calls/c_2/join") == 1; }, 20s))
        << program.err().toStdString();
    QThread::msleep(800);
    EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/hangup"), 0u);

    QElapsedTimer clock;
    ASSERT_TRUE(click_tray(program, QStringLiteral("Quit Tellvane")));
    clock.start();
    EXPECT_EQ(program.wait_for_exit(), 0) << program.err().toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(engine.count("POST", "/v1/agent/calls/c_2/hangup"), 1u)
        << program.err().toStdString();
}

} // namespace
