/*
 * Tests the app layer's glue between the window, the desk's command channel and the process. It
 * covers reading the engine URL from the environment, preview modes that write a sample call into
 * an AppWindow, window callbacks that become desk commands or pairing codes, link outcomes, close
 * requests with and without a tray host, a rooms client that could not be made, quit-signal
 * handling, and an exit hook that ends the session before the process when the display is lost.
 * Most tests wire an AppWindow to an async channel, trigger something, then drain the receiver and
 * compare. Signal and exit-hook cases that end the process run in gtest death-test children.
 */
#include "app.h"
#include "cases.h"
#include "fakes/desktop.h"
#include "fakes/scratch.h"
#include "fakes/wait.h"
#include "logging.h"
#include "ui.h"
#include "window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fake::spin_until;
using tellvane_test::ScopedEnv;

// Takes every queued command without waiting, in the order sent. try_recv's value is empty both
// when nothing is queued and when the channel has ended, so the loop stops on either.
std::vector<desk::Command> drain(async::Receiver<desk::Command>& receiver) {
    std::vector<desk::Command> out;
    while (auto got = receiver.try_recv().value)
        out.push_back(std::move(*got));
    return out;
}

// ---------------------------------------------------------------- engine URL

struct UrlCase {
    std::string name;
    // nullopt leaves the variable unset for the test; any string, the empty one included, is set
    // as it stands.
    std::optional<std::string> variable;
    std::string expected;
};

class EngineUrl : public ::testing::TestWithParam<UrlCase> {};

// Only an unset variable and one that is not valid UTF-8 fall back to DEFAULT_ENGINE_URL. An empty
// value comes back empty, and trailing slashes are kept.
TEST_P(EngineUrl, ComesFromTheVariableWhenItIsText) {
    const UrlCase& c = GetParam();
    ScopedEnv env(app::ENGINE_URL_VARIABLE, c.variable);
    EXPECT_EQ(app::read_engine_url(), c.expected);
}

// The "empty" case shows that an empty value is not treated as unset. The "not_utf8" case shows
// that bytes which are not UTF-8 count as no value at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineUrl,
    ::testing::Values(
        UrlCase{"unset", std::nullopt, std::string(app::DEFAULT_ENGINE_URL)},
        UrlCase{"empty", "", ""},
        // The session and the link checks drop the slashes; start-up hands it on as read.
        UrlCase{"trailing_slashes", "http://127.0.0.1:8080//", "http://127.0.0.1:8080//"},
        UrlCase{"plain", "https://engine.example", "https://engine.example"},
        UrlCase{"not_utf8", "https://engine.\xff\xfe.example",
                std::string(app::DEFAULT_ENGINE_URL)}),
    case_name<UrlCase>);

// Keeps the fallback in the same form the other cases hand on: a scheme of https and no trailing
// slash to strip.
TEST(EngineUrl, TheDefaultIsAnHttpsBaseUrlWithoutATrailingSlash) {
    EXPECT_TRUE(app::DEFAULT_ENGINE_URL.starts_with("https://"));
    EXPECT_FALSE(app::DEFAULT_ENGINE_URL.ends_with('/'));
}

// ---------------------------------------------------------------- preview

struct PreviewCase {
    std::string name;
    // Passed to apply_preview as the mode; every field after this one is the window state or
    // output the test expects for that mode.
    std::string mode;
    QString screen;
    bool declining;
    bool keypad_open;
    QString caller_name;
    QString caller_number;
    QString caller_label;
    QString sent_digits;
    // True when exactly one OpenDialPad command must come out of the channel; otherwise nothing
    // may be sent.
    bool opens_dial_pad;
};

class Preview : public ::testing::TestWithParam<PreviewCase> {};

// Every mode is expected to set the same department and timer text. Only the dialpad mode is
// expected to send a command.
TEST_P(Preview, WritesTheSampleCallAndTheScreen) {
    const PreviewCase& c = GetParam();
    AppWindow window;
    // The receiver stays in the test so that whatever apply_preview sends through the sender can
    // be inspected afterwards.
    auto [commands, receiver] = async::channel<desk::Command>();
    app::apply_preview(window, c.mode, commands);

    EXPECT_EQ(window.screen(), c.screen);
    EXPECT_EQ(window.declining(), c.declining);
    EXPECT_EQ(window.keypad_open(), c.keypad_open);
    EXPECT_EQ(window.caller_name(), c.caller_name);
    EXPECT_EQ(window.caller_number(), c.caller_number);
    EXPECT_EQ(window.caller_label(), c.caller_label);
    EXPECT_EQ(window.sent_digits(), c.sent_digits);
    EXPECT_EQ(window.call_department(), QStringLiteral("Mapokezi"));
    EXPECT_EQ(window.call_timer(), QStringLiteral("2:31"));

    const std::vector<desk::Command> sent = drain(receiver);
    if (c.opens_dial_pad) {
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<desk::command::OpenDialPad>(sent[0]));
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

// Most modes expect this number as caller_name with the number and label left empty. Only
// in-call-keys fills all three fields and the sent digits.
const QString number = QStringLiteral("+255712345678");

// An unknown mode, even one differing only in case ("Ringing"), and the empty mode are expected to
// land on the screen verbatim, with declining and the keypad off and no command.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preview,
    ::testing::Values(
        PreviewCase{"declining", "declining", "ringing", true, false, number, "", "", "", false},
        PreviewCase{"in_call_keys", "in-call-keys", "in-call", false, true, "Neema Mushi",
                    "+255 712 345 678", "VIP customer", "1*2", false},
        PreviewCase{"dialpad", "dialpad", "dialpad", false, false, number, "", "", "", true},
        PreviewCase{"in_call", "in-call", "in-call", false, false, number, "", "", "", false},
        PreviewCase{"idle", "idle", "idle", false, false, number, "", "", "", false},
        PreviewCase{"anything_else", "Ringing", "Ringing", false, false, number, "", "", "", false},
        PreviewCase{"empty", "", "", false, false, number, "", "", "", false}),
    case_name<PreviewCase>);

// 13 characters means a '+' followed by twelve digits; the loop starts at 1 to skip the '+'.
TEST(Preview, TheSampleNumberIsInInternationalForm) {
    ASSERT_EQ(number.size(), 13);
    EXPECT_TRUE(number.startsWith(QLatin1Char('+')));
    for (qsizetype i = 1; i < number.size(); ++i)
        EXPECT_TRUE(number[i].isDigit()) << i;
}

// ---------------------------------------------------------------- callbacks

// A command's variant index and its text, when it carries one.
std::pair<std::size_t, std::string> shape(const desk::Command& command) {
    // The requires-checks take the first of reason, key or call_id that the alternative has, in
    // that order. Alternatives with none of these give empty text, so such commands compare by
    // index alone.
    return {command.index(), std::visit(
                                 [](const auto& c) -> std::string {
                                     if constexpr (requires { c.reason; })
                                         return c.reason;
                                     else if constexpr (requires { c.key; })
                                         return c.key;
                                     else if constexpr (requires { c.call_id; })
                                         return c.call_id;
                                     else
                                         return std::string();
                                 },
                                 command)};
}

// One window callback and the single command it must send.
struct Raise {
    std::string name;
    std::function<void(AppWindow&)> raise;
    desk::Command expected;
};

// The fourteen command callbacks plus pair make fifteen senders. Quit is wired last, so a quit
// handler that fired during the earlier raises would show up in the count.
TEST(Callbacks, FifteenSendTheirCommandOrCodeAndQuitStopsTheLoop) {
    AppWindow window;
    auto [commands, command_receiver] = async::channel<desk::Command>();
    auto [codes, code_receiver] = async::channel<std::string>();
    int quits = 0;
    // Wires pair to the codes channel, separately from the commands channel.
    app::wire_pairing(window, codes);
    // The commands' own wiring sends every one of them.
    app::wire_commands(window, commands);

    using namespace desk::command;
    // A QString holding a non-ASCII character; bytes is its UTF-8 form. The test checks that every
    // text-carrying command gets the UTF-8 bytes.
    const QString text = QStringLiteral("M\u00fc 1");
    const std::string bytes = "M\xc3\xbc 1";
    const std::vector<Raise> raises = {
        {"accept", [](AppWindow& w) { w.accept(); }, Accept{}},
        {"decline", [&](AppWindow& w) { w.decline(text); }, Decline{bytes}},
        {"hang_up", [](AppWindow& w) { w.hang_up(); }, HangUp{}},
        {"toggle_mute", [](AppWindow& w) { w.toggle_mute(); }, ToggleMute{}},
        {"call_back", [&](AppWindow& w) { w.call_back(text); }, CallBack{bytes}},
        {"send_key", [&](AppWindow& w) { w.send_key(text); }, SendKey{bytes}},
        {"im_back", [](AppWindow& w) { w.im_back(); }, ImBack{}},
        {"take", [&](AppWindow& w) { w.take(text); }, Take{bytes}},
        {"sign_out", [](AppWindow& w) { w.sign_out(); }, SignOut{}},
        {"end_shift", [](AppWindow& w) { w.end_shift(); }, EndShift{}},
        {"open_dialpad", [](AppWindow& w) { w.open_dialpad(); }, OpenDialPad{}},
        {"close_dialpad", [](AppWindow& w) { w.close_dialpad(); }, CloseDialPad{}},
        {"dial_key", [&](AppWindow& w) { w.dial_key(text); }, DialKey{bytes}},
        {"next_line", [](AppWindow& w) { w.next_line(); }, NextLine{}},
    };
    // Draining after each raise checks that exactly one command went out, so a callback that sent
    // two, or another command, would fail here.
    for (const Raise& r : raises) {
        SCOPED_TRACE(r.name);
        r.raise(window);
        const std::vector<desk::Command> sent = drain(command_receiver);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(shape(sent[0]), shape(r.expected));
    }
    // Wiring the quit must not call the handler; only window.quit does.
    app::wire_quit(window, [&quits] { ++quits; });
    EXPECT_EQ(quits, 0);

    // Spaces and the dash are kept: pair passes the code on as typed, and nothing goes to the
    // command channel.
    window.pair(QStringLiteral(" 12-34 56 "));
    EXPECT_EQ(code_receiver.try_recv().value, std::optional<std::string>(" 12-34 56 "))
        << "the code goes on unchanged";
    EXPECT_TRUE(drain(command_receiver).empty());

    // The quit runs the handler once and sends nothing on either channel.
    window.quit();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(drain(command_receiver).empty());
    EXPECT_TRUE(code_receiver.try_recv().empty());
}

// stop_event_loop must end a running loop with code 0 without going through the close handler, so
// the handler count stays 0 and the window stays shown.
TEST(Callbacks, TheStopRequestEndsTheLoopWithoutAskingTheWindowToClose) {
    AppWindow window;
    QWindow toplevel;
    window.set_window(&toplevel);
    int close_requests = 0;
    app::install_close_handler(window, [&close_requests] {
        ++close_requests;
        return false;
    });
    app::wire_quit(window, app::stop_event_loop);
    toplevel.show();

    // A zero-delay single shot runs only once loop.exec has started, so the quit meets a running
    // loop.
    QTimer::singleShot(0, &window, [&window] { window.quit(); });
    QTimer watchdog;
    bool timed_out = false;
    // The watchdog turns a hang into a loop result of 1 after three seconds, which fails the
    // EXPECT_EQ on exec.
    QObject::connect(&watchdog, &QTimer::timeout, [&timed_out] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(3000);
    QEventLoop loop;
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(close_requests, 0);
    EXPECT_TRUE(toplevel.isVisible());
}

// ---------------------------------------------------------------- links

TEST(Link, AMatchingLinkSendsItsCodeAndLeavesTheMessage) {
    // UseCode only sends its code; the pairing message set before is left as it was.
    AppWindow window;
    window.set_pairing_message(QStringLiteral("before"));
    auto [codes, receiver] = async::channel<std::string>();
    app::apply_link(window, links::UseCode{"123456"}, codes);
    EXPECT_EQ(receiver.try_recv().value, std::optional<std::string>("123456"));
    EXPECT_EQ(window.pairing_message(), QStringLiteral("before"));
}

// Refuse puts its text into the pairing message verbatim and sends no code.
TEST(Link, ALinkForAnotherServiceOnlySetsTheMessage) {
    AppWindow window;
    auto [codes, receiver] = async::channel<std::string>();
    const std::string refusal =
        "This link is for another Quelbrin (https://other.example); it was not used.";
    app::apply_link(window, links::Refuse{refusal}, codes);
    EXPECT_EQ(window.pairing_message().toStdString(), refusal);
    EXPECT_TRUE(receiver.try_recv().empty());
}

// ---------------------------------------------------------------- close request

class CloseRequest : public ::testing::Test {
protected:
    // ui::minimized_by_close is process-wide, so it is reset on both sides of each test. The
    // window is shown and the test spins until it is exposed, so that close() goes through the
    // platform window. A failed ASSERT here skips the test body.
    void SetUp() override {
        ui::minimized_by_close = false;
        window.set_window(&toplevel);
        toplevel.resize(200, 200);
        toplevel.show();
        ASSERT_TRUE(spin_until([this] { return toplevel.isExposed(); }));
    }
    void TearDown() override { ui::minimized_by_close = false; }

    AppWindow window;
    QWindow toplevel;
};

// A handler that returns true means a tray host is present. The close is refused, the window is
// hidden but keeps its platform handle, and bring_up shows it again.
TEST_F(CloseRequest, WithATrayHostTheWindowHides) {
    int asked = 0;
    app::install_close_handler(window, [&asked] {
        ++asked;
        return true;
    });
    EXPECT_FALSE(toplevel.close()) << "the close is refused";
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(toplevel.isVisible());
    EXPECT_FALSE(ui::minimized_by_close);
    EXPECT_TRUE(toplevel.handle()) << "the window was not destroyed";

    ui::bring_up(window);
    EXPECT_TRUE(toplevel.isVisible());
}

// A handler that returns false means no tray. The window is minimised rather than hidden, and the
// flag records it. bring_up clears the flag and restores the window.
TEST_F(CloseRequest, WithoutATrayHostTheWindowIsMinimisedAndStaysShown) {
    app::install_close_handler(window, [] { return false; });
    EXPECT_FALSE(toplevel.close());
    EXPECT_TRUE(toplevel.isVisible());
    EXPECT_TRUE(toplevel.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(ui::minimized_by_close);

    ui::bring_up(window);
    EXPECT_FALSE(ui::minimized_by_close);
    EXPECT_TRUE(toplevel.isVisible());
    EXPECT_FALSE(toplevel.windowStates() & Qt::WindowMinimized);

    // Every close request asks again.
    EXPECT_FALSE(toplevel.close());
    EXPECT_TRUE(ui::minimized_by_close);
}

// With no AppWindow to ask, close_request hides the toolkit window without consulting the
// handler's tray answer and without setting the flag.
TEST_F(CloseRequest, WhenTheWindowObjectIsGoneTheToolkitWindowHides) {
    app::close_request(toplevel, nullptr, [] { return false; });
    EXPECT_FALSE(toplevel.isVisible());
    EXPECT_FALSE(ui::minimized_by_close);
}

// ---------------------------------------------------------------- rooms

TEST(Rooms, AClientThatCouldNotBeMadeGivesItsErrorToEveryUse) {
    // The error's text joins its two parts as "context: cause". The test checks that connect and
    // audio_device both report it, and that microphone_track gives nothing.
    auto rooms = app::unavailable_rooms(Error("the media library can't be loaded", {"no file"}));
    auto joined = fake::wait_for(rooms->connect("wss://127.0.0.1:1", "t"));
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().text(), "the media library can't be loaded: no file");
    auto device = rooms->audio_device();
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().text(), "the media library can't be loaded: no file");
    EXPECT_FALSE(rooms->microphone_track(nullptr));
}

// ---------------------------------------------------------------- signals

sighandler_t action_of(int number) {
    // Passing a null new action to sigaction only reads the current disposition and changes
    // nothing.
    struct sigaction now = {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler;
}

const std::vector<int> quit_signals = {SIGTERM, SIGINT, SIGHUP};

std::string signal_name(int number) {
    // Parameter 0 stands for no signal and is named "none" so that it can be a test name.
    return number == 0 ? "none" : ::sigabbrev_np(number);
}

// A quit leaves SIGTERM and SIGHUP ignored for good; the next test starts
// from the defaults.
class QuitSignal : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override {
        // All three are reset whether or not the case raised them, so each case starts from
        // SIG_DFL.
        for (int number : quit_signals)
            std::signal(number, SIG_DFL);
    }

    // After a quit, SIGTERM and SIGHUP stay ignored and SIGINT is back to the default, so a second
    // Ctrl+C kills the process.
    static void expect_shutdown_actions() {
        EXPECT_EQ(action_of(SIGTERM), SIG_IGN);
        EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
        EXPECT_EQ(action_of(SIGINT), SIG_DFL) << "Ctrl+C again ends the process";
    }
};

// The quit comes from a signal, or (0) from elsewhere, the event loop's end.
TEST_P(QuitSignal, QuitsFromTheLoopOnceAndThenOnlySigintEndsTheProcess) {
    // While watching, each quit signal must have a real handler, neither default nor ignored. A
    // raised signal only records the quit, which reaches the callback through the event loop that
    // spin_until runs. Further SIGTERM and SIGHUP are then ignored and do not quit again. With
    // parameter 0, only the watcher's destruction happens, and it must leave the same shutdown
    // dispositions.
    int quits = 0;
    {
        app::QuitSignals watching([&quits] { ++quits; });
        for (int number : quit_signals) {
            EXPECT_NE(action_of(number), SIG_DFL) << number;
            EXPECT_NE(action_of(number), SIG_IGN) << number;
        }
        if (GetParam() != 0) {
            ASSERT_EQ(::raise(GetParam()), 0);
            EXPECT_EQ(quits, 0) << "nothing runs inside the handler";
            EXPECT_TRUE(spin_until([&quits] { return quits > 0; }));
            expect_shutdown_actions();
            // A log-out's pair: neither ends the process nor quits again.
            ASSERT_EQ(::raise(SIGTERM), 0);
            ASSERT_EQ(::raise(SIGHUP), 0);
            // An always-false predicate just runs events for 50 ms, long enough for a wrongly
            // delivered quit to show.
            spin_until([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_EQ(quits, 1);
        }
    }
    // The dispositions outlive the watcher, so raising SIGTERM and SIGHUP here must neither kill
    // the test process nor reach the callback.
    expect_shutdown_actions();
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(quits, GetParam() != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return signal_name(info.param); });

// Ignored at the start: SIGHUP under nohup, SIGINT for a job started in
// the background.
class IgnoredQuitSignal : public QuitSignal {};

TEST_P(IgnoredQuitSignal, StaysIgnoredThroughTheQuit) {
    // The signal is ignored before the watcher is made, and it must stay ignored. Raising it must
    // not quit, while the other quit signals still get handlers.
    const int ignored = GetParam();
    std::signal(ignored, SIG_IGN);
    int quits = 0;
    {
        app::QuitSignals watching([&quits] { ++quits; });
        EXPECT_EQ(action_of(ignored), SIG_IGN);
        for (int number : quit_signals) {
            if (number != ignored) {
                EXPECT_NE(action_of(number), SIG_IGN) << number;
            }
        }
        ASSERT_EQ(::raise(ignored), 0);
        spin_until([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(quits, 0);
    }
    EXPECT_EQ(action_of(ignored), SIG_IGN);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredQuitSignal, ::testing::Values(SIGHUP, SIGINT),
                         [](const auto& info) { return signal_name(info.param); });

// Signals that arrive together, before the event loop has read the first.
struct Together {
    std::string name;
    std::vector<int> signals;
    int killed_by = 0; // 0: the loop quits once, and nothing ends the process
};

class QuitSignalDeathTest : public ::testing::TestWithParam<Together> {};

TEST_P(QuitSignalDeathTest, BeforeTheLoopReadsOnlyASecondSigintEndsTheProcess) {
    // The threadsafe style re-executes the test binary for the child instead of forking mid-run,
    // which matters because this process already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Together& c = GetParam();
    // In the child the quit callback exits with 0. The signals are raised back to back before the
    // loop can run. spin_until then runs the loop for up to five seconds, and _Exit(3) marks a
    // quit that never came. With INT then TERM, TERM is already ignored, so the exit is 0. With
    // TERM then INT, or INT twice, SIGINT is back at its default and kills the process.
    const auto quit_after = [&c] {
        app::QuitSignals watching([] { std::_Exit(0); });
        for (int number : c.signals)
            ::raise(number);
        spin_until([] { return false; }, std::chrono::seconds(5));
        std::_Exit(3);
    };
    if (c.killed_by != 0)
        EXPECT_EXIT(quit_after(), ::testing::KilledBySignal(c.killed_by), "");
    else
        EXPECT_EXIT(quit_after(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalDeathTest,
                         ::testing::Values(Together{"term_hup", {SIGTERM, SIGHUP}},
                                           Together{"hup_term", {SIGHUP, SIGTERM}},
                                           Together{"term_term", {SIGTERM, SIGTERM}},
                                           Together{"hup_hup", {SIGHUP, SIGHUP}},
                                           Together{"int_term", {SIGINT, SIGTERM}},
                                           Together{"int_int", {SIGINT, SIGINT}, SIGINT},
                                           Together{"term_int", {SIGTERM, SIGINT}, SIGINT}),
                         case_name<Together>);

// ---------------------------------------------------------------- exit hook

#if defined(__SANITIZE_ADDRESS__)
// A child forked from a process with threads is no leak check's business:
// what the threads it left behind held looks lost in it.
std::atomic<bool> in_a_forked_child{false};
} // namespace
// LeakSanitizer asks this function at exit, and a result of 1 skips its leak check. The flag is
// set only in the forked child.
extern "C" int __lsan_is_turned_off() {
    return in_a_forked_child.load() ? 1 : 0;
}
namespace {
#endif

// Says so on standard error when destroyed.
struct Telling {
    const char* text;
    ~Telling() { std::fputs(text, stderr); }
};

// The session as the hook meets it: it ends once both channels have, after
// a hang-up that takes a while and reads the real clock on the way, as the
// desk's timers do. One that never ends ignores them.
QCoro::Task<> session(async::Receiver<desk::Command> commands, async::Receiver<std::string> codes,
                      bool ends, std::function<void()> on_close) {
    // Each loop runs until recv yields nothing, that is, until that channel has been closed; only
    // then does the hang-up start. The clock is fetched before on_close, so that a thread started
    // in on_close meets a clock already made.
    while (co_await commands.recv()) {
    }
    while (co_await codes.recv()) {
    }
    async::Clock& clock = async::real_clock();
    on_close();
    if (!ends) {
        // The sender never stays alive in this frame, so the receive never completes and the
        // session hangs here.
        auto [never, kept] = async::channel<int>();
        co_await kept.recv();
    }
    // Two 150 ms sleeps make the hang-up last about 300 ms, which is the at_least bound the cases
    // that end use.
    co_await async::sleep(clock, std::chrono::milliseconds(150));
    co_await async::sleep(clock, std::chrono::milliseconds(150));
    std::fputs("session ended\n", stderr);
}

// How the display's loss reaches the process.
enum class Loss {
    // exit() from inside the event loop, as the toolkit's plugin calls it.
    ExitInTheLoop,
    // That, and exit() on another thread too once the channels have closed
    // and the session has read the clock.
    TwoExits,
    // A broken Xlib connection on a thread of its own, as the render thread
    // meets it, after the loop has made a static of its own.
    BrokenConnection,
    // exit() on a thread of its own while the loop runs.
    ExitOnAnotherThread,
    // exit() on the worker, which the session needs.
    ExitOnTheWorker,
    // The Wayland plugin's warning on a broken connection to the compositor,
    // then its _exit(1).
    CompositorGone,
    // A child forked during the loop calls exit(5); then the loop's exit().
    ForkedChild,
    // A quit: the loop ends, and the shutdown gives a session that never
    // ends QUIT_LIMIT; exit() on another thread half a second into it.
    ExitDuringTheQuit,
    // A quit whose shutdown meets an exit() on another thread, then drops
    // the hook while that thread still ends the session.
    HookDroppedDuringAnExit,
};

constexpr std::chrono::milliseconds QUIT_LIMIT{1500};
// An exit during a quit whose limit the hook missed would wait for the
// session as a lost display does, SHUTDOWN_LIMIT from the exit: halfway from
// the quit's limit to that leaves a busy sanitized run, whose death test
// alone starts in a second, as much room as it leaves the fault.
constexpr std::chrono::milliseconds BY_THE_QUIT_LIMIT =
    QUIT_LIMIT + (app::SHUTDOWN_LIMIT - QUIT_LIMIT) / 2;
// With SHUTDOWN_LIMIT at least three times QUIT_LIMIT, BY_THE_QUIT_LIMIT is at least QUIT_LIMIT
// plus QUIT_LIMIT, that is 3000 ms. This leaves 1500 ms past the quit's limit before the bound.
static_assert(app::SHUTDOWN_LIMIT >= 3 * QUIT_LIMIT);

struct ExitCase {
    std::string name;
    // False drops the hook before the loop starts, so the exit runs without it.
    bool armed = true;
    bool session_ends = true;
    Loss loss = Loss::ExitInTheLoop;
    // The exit code the child must end with; says matches the child's stderr.
    int status = 1;
    ::testing::Matcher<const std::string&> says;
    // Bounds in milliseconds on the whole EXPECT_EXIT as the parent times it, child start-up
    // included.
    std::chrono::milliseconds at_least{0};
    std::chrono::milliseconds below{4000};
};

class ExitHookDeathTest : public ::testing::TestWithParam<ExitCase> {};

// The display goes during a session.
TEST_P(ExitHookDeathTest, EndsTheSessionBeforeTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitCase& c = GetParam();
    // The child installs the Qt message handler, sets up the runtime and both channels, runs the
    // session on the worker and builds the ExitHook with the senders and the join handle. A
    // zero-delay single shot then causes the case's loss inside the loop. Reaching the _Exit(3) at
    // the end means nothing ended the process, which fails every case.
    const auto exit_during_a_session = [&c] {
        // Made before the hook, so its line shows whether exit-time destructors registered before
        // the hook ran.
        static Telling made_before{"destroyed: made before the hook\n"};
        // As the program's start-up does; the hook passes the toolkit's messages on.
        logging::install_qt_handler();
        std::optional<tellvane_test::OwnDisplay> display;
        if (c.loss == Loss::BrokenConnection) {
            display.emplace();
            // Exit code 4 fails the case when the test display cannot be kept talking.
            if (!tellvane_test::keep_talking_to(display->name()))
                std::_Exit(4);
        }
        async::Runtime runtime;
        auto [commands, command_receiver] = async::channel<desk::Command>();
        auto [codes, code_receiver] = async::channel<std::string>();
        // The hook has taken an exit() and closed the channels.
        std::promise<void> closed;
        std::future<void> channels_closed = closed.get_future();
        // Runs on the worker inside session, once both channels have ended. Its extra exit()
        // threads therefore start only after the closing has happened.
        const std::function<void()> on_close = [&c, &closed] {
            if (c.loss == Loss::HookDroppedDuringAnExit)
                closed.set_value();
            if (c.loss == Loss::TwoExits)
                std::thread([] { std::exit(9); }).detach();
            if (c.loss == Loss::ExitDuringTheQuit)
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    std::exit(9);
                }).detach();
        };
        // The receivers are moved into the factory, so the session coroutine owns them. Only the
        // hook's senders can then end the session's loops.
        const async::JoinHandle running =
            runtime.spawn([commands = std::move(command_receiver), codes = std::move(code_receiver),
                           ends = c.session_ends, on_close]() mutable {
                return session(std::move(commands), std::move(codes), ends, on_close);
            });
        // Kept in an optional so that the disarmed case can destroy the hook before the loop runs.
        std::optional<app::ExitHook> hook(std::in_place, commands, codes, running);
        if (!c.armed)
            hook.reset();
        QEventLoop loop;
        // Runs once loop.exec has started. Its own static is made on the first call, after the
        // hook, and its line shows whether later-registered destructors ran.
        QTimer::singleShot(0, [&c, &display, &runtime, &loop] {
            static Telling made_in_the_loop{"destroyed: made in the loop\n"};
            // Cases that return let the loss come from elsewhere or continue after exec.
            // ForkedChild and the default fall through to the exit(7) below.
            switch (c.loss) {
            case Loss::BrokenConnection:
                display->end();
                return;
            case Loss::ExitOnAnotherThread:
                std::thread([] { std::exit(7); }).detach();
                return;
            case Loss::ExitOnTheWorker:
                runtime.post([] { std::exit(7); });
                return;
            case Loss::CompositorGone:
                // _exit skips exit handlers. The case still expects the lost-display line and the
                // session's end to follow the warning, so the warning passing through the
                // installed Qt handler is what has to start the hang-up.
                qWarning("The Wayland connection broke. Did the Wayland compositor die?");
                ::_exit(1);
            case Loss::ForkedChild:
                // The child's own exit(5) must end it with 5. The parent reports the status and
                // then reaches the loop's exit(7).
                if (const pid_t child = ::fork(); child == 0) {
#if defined(__SANITIZE_ADDRESS__)
                    in_a_forked_child.store(true);
#endif
                    std::exit(5);
                } else {
                    int status = 0;
                    ::waitpid(child, &status, 0);
                    std::fprintf(stderr, "forked child ended with %d\n", WEXITSTATUS(status));
                }
                break;
            case Loss::ExitDuringTheQuit:
            // Both quit cases end the loop and carry on after exec with a shutdown of their own.
            case Loss::HookDroppedDuringAnExit:
                loop.quit();
                return;
            default:
                break;
            }
            std::exit(7);
        });
        loop.exec();
        // A shutdown as a quit does it: announce the deadline, close both channels so that the
        // session reaches on_close, then wait up to QUIT_LIMIT for a session that never ends. The
        // exit() that on_close starts 500 ms in must still end with status 1, between QUIT_LIMIT
        // minus 100 ms and BY_THE_QUIT_LIMIT.
        if (c.loss == Loss::ExitDuringTheQuit && hook) {
            hook->shutting_down(std::chrono::steady_clock::now() + QUIT_LIMIT);
            commands.close();
            codes.close();
            (void)runtime.shutdown(running, QUIT_LIMIT);
            hook.reset();
            std::exit(0);
        }
        // A second exit() thread starts after the shutdown is announced. The test waits until
        // on_close has run and then drops the hook. The expected output excludes "the hook is
        // gone", so dropping the hook must wait for the exiting thread to end the process.
        if (c.loss == Loss::HookDroppedDuringAnExit) {
            hook->shutting_down(std::chrono::steady_clock::now() + QUIT_LIMIT);
            std::thread([] { std::exit(9); }).detach();
            if (channels_closed.wait_for(std::chrono::seconds(4)) != std::future_status::ready)
                std::_Exit(4);
            hook.reset();
            std::fputs("the hook is gone\n", stderr);
            std::exit(0);
        }
        std::_Exit(3);
    };
    // Times the child from the parent side; the bounds catch a hook that returns before the
    // session's 300 ms or waits far past a limit.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EXIT(exit_during_a_session(), ::testing::ExitedWithCode(c.status), c.says);
    EXPECT_GE(clock.elapsed(), c.at_least.count());
    EXPECT_LT(clock.elapsed(), c.below.count());
}

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const auto nothing_destroyed = Not(HasSubstr("destroyed"));
// An exit() on another thread runs the handlers registered after the hook's
// own first: only what was made before the hook is sure to stay.
const auto made_before_kept = Not(HasSubstr("destroyed: made before the hook"));
const std::string LOST = "quitting: the display was lost";
// HasSubstr requires the line at least once, and the absent LOST-then-LOST regex forbids a second,
// so the line appears exactly once.
const auto lost_once = AllOf(HasSubstr(LOST), Not(ContainsRegex(LOST + ".*" + LOST)));

// Cases that end expect at least 300 ms, the session's two sleeps. The session that never ends
// expects 4900 to 8000 ms. The exit on the worker must not wait for the session. The disarmed case
// exits with 7 and runs both static destructors.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitHookDeathTest,
    ::testing::Values(
        ExitCase{"hangs_up_first", true, true, Loss::ExitInTheLoop, 1,
                 AllOf(::testing::ContainsRegex("quitting: the display was lost.*session ended"),
                       nothing_destroyed),
                 std::chrono::milliseconds(300)},
        ExitCase{"a_second_exit_on_another_thread_waits", true, true, Loss::TwoExits, 1,
                 AllOf(HasSubstr("session ended"), lost_once, nothing_destroyed),
                 std::chrono::milliseconds(300)},
        ExitCase{"a_broken_connection_on_another_thread", true, true, Loss::BrokenConnection, 1,
                 AllOf(::testing::ContainsRegex("quitting: the display was lost.*session ended"),
                       nothing_destroyed),
                 std::chrono::milliseconds(300)},
        ExitCase{"a_session_that_never_ends_gets_the_limit", true, false, Loss::ExitInTheLoop, 1,
                 AllOf(HasSubstr("quitting: the display was lost"), Not(HasSubstr("session ended")),
                       nothing_destroyed),
                 std::chrono::milliseconds(4900), std::chrono::milliseconds(8000)},
        ExitCase{"a_first_exit_on_another_thread", true, true, Loss::ExitOnAnotherThread, 1,
                 AllOf(ContainsRegex(LOST + ".*session ended"), lost_once, made_before_kept),
                 std::chrono::milliseconds(300)},
        ExitCase{"an_exit_on_the_worker_does_not_wait_for_it", true, true, Loss::ExitOnTheWorker, 1,
                 AllOf(lost_once, Not(HasSubstr("session ended")), made_before_kept),
                 std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
        ExitCase{"the_compositor_gone", true, true, Loss::CompositorGone, 1,
                 AllOf(ContainsRegex("Wayland connection broke.*" + LOST + ".*session ended"),
                       lost_once, nothing_destroyed),
                 std::chrono::milliseconds(300)},
        ExitCase{"a_forked_child_ends_as_it_asks", true, true, Loss::ForkedChild, 1,
                 AllOf(ContainsRegex("forked child ended with 5\n.*" + LOST + ".*session ended"),
                       lost_once),
                 std::chrono::milliseconds(300)},
        ExitCase{"an_exit_during_the_quit_ends_by_its_limit", true, false, Loss::ExitDuringTheQuit,
                 1, AllOf(lost_once, Not(HasSubstr("session ended")), made_before_kept),
                 QUIT_LIMIT - std::chrono::milliseconds(100), BY_THE_QUIT_LIMIT},
        ExitCase{"the_hook_waits_for_an_exit_on_another_thread", true, false,
                 Loss::HookDroppedDuringAnExit, 1,
                 AllOf(lost_once, Not(HasSubstr("the hook is gone")), made_before_kept),
                 QUIT_LIMIT - std::chrono::milliseconds(100), BY_THE_QUIT_LIMIT},
        ExitCase{"disarmed_exit_runs_as_usual", false, true, Loss::ExitInTheLoop, 7,
                 AllOf(HasSubstr("destroyed: made before the hook"),
                       HasSubstr("destroyed: made in the loop"), Not(HasSubstr("display was lost")),
                       Not(HasSubstr("session ended")))}),
    case_name<ExitCase>);

} // namespace
