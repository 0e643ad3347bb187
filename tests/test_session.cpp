// The session task in virtual time, against the fake engine on 127.0.0.1,
// the scripted room client, an in-memory vault and a scripted desk.
#include "cases.h"
#include "engine.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_room.h"
#include "fakes/fake_vault.h"
#include "fakes/recording_ringer.h"
#include "fakes/recording_tray.h"
#include "fakes/scratch.h"
#include "fakes/scripted_desk.h"
#include "owed_sign_out.h"
#include "session.h"
#include "window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Report = tellvane_test::RecordingTray::Report;

namespace {

constexpr std::string_view CONNECT_SENTENCE = session::SIGNED_OUT_NOTICE;

// Wraps session::run so the fixture can tell when it returns. `done` turns true only after run's
// coroutine completes, and finish() and the tests poll that flag. The fixture owns both the flag
// and the task, so the reference stays valid for as long as the coroutine lives.
QCoro::Task<> run_session(session::Inputs inputs, bool& done) {
    co_await session::run(std::move(inputs));
    done = true;
}

// Each test gets a fresh set of fakes: engine, vault, room client, tray, ringer, scripted desk,
// virtual clock and window. start() wires them into session::Inputs and launches the task. The
// destructor calls finish(), so every test ends with both channels closed and the task drained,
// even after a failed assertion.
class Session : public ::testing::Test {
protected:
    Session() {
        engine.rotate_tokens(3600);
        // Not a screen of the session's, so its first "idle" shows as a change.
        window.set_screen("none");
        // Each watched signal appends "name=value" to `changes`, with the property read when the
        // signal fires. Tests compare these ordered logs through take_changes(), so both the order
        // and the count of property changes are checked.
        watch("screen", &AppWindow::screen_changed);
        watch("pairing_message", &AppWindow::pairing_message_changed);
        watch("pairing_busy", &AppWindow::pairing_busy_changed);
        watch("station_name", &AppWindow::station_name_changed);
        watch("business_name", &AppWindow::business_name_changed);
        watch("shift_text", &AppWindow::shift_text_changed);
        watch("on_shift", &AppWindow::on_shift_changed);
    }

    // The destructor body runs before any member is destroyed. The task therefore finishes while
    // the window, clock and fakes it uses still exist.
    ~Session() override { finish(); }

    // A record as the vault would hold it after pairing with the fake engine.
    Credentials record(std::string kind = "PERSONAL") const {
        // Thirty-two bytes of 0x11 encode as base64url to 43 characters. That length is what the
        // damaged-key cases below cut down or pad.
        std::array<std::uint8_t, 32> scalar;
        scalar.fill(0x11);
        // The engine URL, "device-1" and "refresh-0" are what later assertions match. Examples are
        // the owed-sign-out marker text and the stored refresh token before the desk exchanges it.
        return Credentials{engine.url(), "device-1", std::move(kind), auth::base64url(scalar),
                           "refresh-0"};
    }
    // Writes the record in the vault's own text form, the same form auth::from_vault_text reads
    // back in stored_refresh() and the tests.
    void store(const Credentials& c) { vault->store(auth::vault_text(c)); }

    void start(std::string engine_url = {}) {
        // Fresh channels are made on every start, so restart() does not reuse senders that
        // finish() has already closed. The senders sit in optionals because resetting them is how
        // a test closes a channel.
        auto [command_tx, command_rx] = async::channel<desk::Command>();
        auto [code_tx, code_rx] = async::channel<std::string>();
        commands = std::move(command_tx);
        codes = std::move(code_tx);
        // This is sent before the task exists, so the code is already queued when the session
        // first reads the channel.
        if (type_before_start)
            codes->send(*type_before_start);
        session::Inputs in;
        // An empty argument means the fake engine's own URL. Tests pass other URLs, such as port 1
        // or a URL with trailing slashes, to drive the unreachable and URL-matching cases.
        in.engine_url = engine_url.empty() ? engine.url() : std::move(engine_url);
        in.ui = Ui(&window);
        in.commands = std::move(command_rx);
        in.codes = std::move(code_rx);
        // The limits are read here, so a test must set http_limits before calling start() for them
        // to apply.
        in.http = std::make_shared<http::Client>(http_limits);
        in.clock = &clock;
        in.rooms = rooms;
        in.tray = tray;
        desk::Platform platform;
        platform.rooms = rooms;
        platform.ringer = ringer;
        platform.tray = tray;
        platform.clock = &clock;
        // Chooses between the program's desk, built from the same rooms, ringer, tray and clock,
        // and the scripted desk that only records its runs and exits as told.
        in.desk = real_desk ? session::desk_runner(platform) : desk.runner();
        in.hostname_file = hostname_file();
        in.state_folder = state_folder();
        // `done` goes by reference to the wrapper coroutine. It flips only when session::run
        // returns.
        task.emplace(run_session(std::move(in), done));
    }

    // Runs this thread's events for a while.
    static void pump(int ms) {
        // A nested event loop quit by a single-shot timer. Posted events, signals and socket I/O
        // of this thread all run during the wait.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Runs this thread's events until `ready` holds or five seconds pass.
    template <class P> bool spin_until(P ready, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!ready()) {
            if (t.elapsed() > ms)
                return false;
            pump(2);
        }
        // A zero-length pump runs the events posted in the same turn that made `ready` true. An
        // example is a property change that follows a screen change, which the change logs would
        // otherwise miss.
        pump(0); // postings made meanwhile
        return true;
    }
    // True once the fake engine has seen at least `n` requests with this method and target,
    // counted across all runs since the fixture was built.
    bool requests_reach(std::string_view method, std::string_view target, std::size_t n) {
        return spin_until([&] { return engine.count(method, target) >= n; });
    }
    // Waits until the task sleeps on a timer of the virtual clock.
    bool timer_pending() {
        // Tests wait on this before advancing the virtual clock. An advance made before the task
        // starts sleeping would move time past nothing and be lost.
        return spin_until([&] { return clock.pending_timers() > 0; });
    }
    // Gives whatever is under way time to show: a request reaches the fake
    // engine well within this.
    void settle() { pump(150); }

    std::size_t station_fetches() const { return engine.count("GET", "/v1/agent/station"); }
    // ASSERT inside a void helper ends only this helper, but the test is still marked failed. The
    // helper fails if start() has not run yet or if the channel is closed.
    void send(desk::Command c) { ASSERT_TRUE(commands && commands->send(std::move(c))); }
    void type(std::string code) { ASSERT_TRUE(codes && codes->send(std::move(code))); }

    // Closes both channels and lets the task run out.
    void finish() {
        // Dropping both senders closes both channels. That is how the session learns to quit at
        // the desk, station or pairing screen.
        commands.reset();
        codes.reset();
        // Up to 40 rounds. Each round waits 100 ms of real time for `done`, and if it is still
        // false, advances the virtual clock by 31 s. That exceeds both the 30-second station cycle
        // and the 5-second retry, so a task asleep on any timer wakes and sees the closed
        // channels.
        for (int i = 0; i < 40 && task && !done; ++i) {
            if (!spin_until([&] { return done; }, 100))
                clock.advance(31s);
        }
        // `!task` covers tests that never called start(). Otherwise the task must have ended
        // within the 40 rounds.
        EXPECT_TRUE(!task || done) << "the session did not end";
    }

    // A path the tests leave absent unless they write it. The hostname test writes "
    // reception-2\n" there.
    std::string hostname_file() const { return dir / "no-hostname"; }
    std::string state_folder() const { return dir / "state"; }
    // The file owed_sign_out keeps under the state folder. Tests check whether it exists and what
    // it holds.
    std::string marker() const { return dir / "state/sign-out-owed.json"; }

    // Ends the task, then starts the program's next run on the same vault.
    void restart() {
        // Only the task is restarted. The vault, engine, desk, rooms and clock carry over, so
        // counts accumulate across runs. For example, desk.count() reaches 3 after a restart that
        // follows two runs.
        finish();
        done = false;
        // The screen goes back to "none" so the new run's first screen shows as a change again, as
        // it did at construction.
        window.set_screen("none");
        start();
    }
    std::optional<std::string> stored_refresh() const {
        // nullopt means the vault holds nothing. Otherwise the stored text is parsed and its
        // refresh token returned.
        auto text = vault->stored();
        if (!text)
            return std::nullopt;
        return auth::from_vault_text(*text)->refresh_token;
    }
    // What the real desk needs to run.
    void serve_desk() {
        // With the real desk, these two endpoints are requested when it starts. The lobby-token
        // and me counts in later tests show whether a desk ran.
        engine.answer("POST", "/v1/agent/lobby-token", fake::Answer::file(200, "room_token.json"));
        engine.answer("GET", "/v1/agent/me", fake::Answer::file(200, "desk_me.json"));
    }

    void watch(const char* name, void (AppWindow::*signal)()) {
        // `name` is kept by pointer in the lambda. Every caller passes a string literal, which
        // lives for the whole program.
        QObject::connect(&window, signal, [this, name] {
            changes.push_back(std::string(name) + "=" +
                              window.property(name).toString().toStdString());
        });
    }
    // The changes logged since the last call.
    std::vector<std::string> take_changes() { return std::exchange(changes, {}); }

    // Declared first, so it is set before anything else and restored last. Pairing requests name
    // the device from it, "Tellvane on test-box", unless a test unsets it.
    tellvane_test::ScopedEnv computername{"COMPUTERNAME", "test-box"};
    tellvane_test::TempDir dir;
    fake::FakeEngine engine;
    fake::VaultInUse vault;
    std::shared_ptr<fake::FakeRoomClient> rooms = std::make_shared<fake::FakeRoomClient>();
    std::shared_ptr<tellvane_test::RecordingTray> tray =
        std::make_shared<tellvane_test::RecordingTray>();
    fake::ScriptedDesk desk;
    // The session's timers run on this clock. Only clock.advance moves them, so a test controls
    // exactly when a retry or cycle fires.
    async::VirtualClock clock;
    AppWindow window;
    // Filled by watch() connections and emptied by take_changes().
    std::vector<std::string> changes;
    std::optional<async::Sender<desk::Command>> commands;
    std::optional<async::Sender<std::string>> codes;
    std::shared_ptr<tellvane_test::RecordingRinger> ringer =
        std::make_shared<tellvane_test::RecordingRinger>();
    // The program's own desk instead of the scripted one.
    bool real_desk = false;
    // A code already queued when the task starts.
    std::optional<std::string> type_before_start;
    // Handed to the http::Client in start(). The trickle test lowers `overall` before starting.
    http::Limits http_limits;
    bool done = false;
    // Declared last, so it is destroyed first, before the fakes, window and clock it refers to.
    std::optional<QCoro::Task<>> task;
};

// A successful pair response for `device_id` with refresh token "refresh-p". Passing "STATION" as
// the kind makes the new pairing a station. Leaving it out gives the personal path.
std::string pair_answer(std::string device_id, std::optional<std::string> kind = std::nullopt) {
    return fake::tokens_body(std::move(device_id), "access-p", 3600, "refresh-p", std::move(kind));
}

nlohmann::json body_of(const fake::Request& r) {
    // Throws if the request body is not JSON. The tests only use it on pairing posts.
    return nlohmann::json::parse(r.body);
}

// ---------------------------------------------------------------- pairing

TEST_F(Session, PairingScreenHintsAtCodesWithoutSixDigits) {
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(window.pairing_note().toStdString(), engine.url().substr(7)) << "scheme cut off";
    EXPECT_FALSE(window.pairing_busy());
    EXPECT_EQ(window.brought_up(), 1);

    // Codes of five, seven and zero digits, plus an escaped byte string, are each refused with the
    // same hint before any request goes out.
    for (const char* code : {"12345", "1234567", "",
                             "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93"
                             "\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96"}) {
        // Resetting to "old" lets the wait see each rewrite, even though every code gets the same
        // text.
        window.set_pairing_message("old");
        type(code);
        ASSERT_TRUE(spin_until([&] { return window.pairing_message() != "old"; })) << code;
        EXPECT_EQ(window.pairing_message(), "The code has 6 digits.") << code;
    }
    settle();
    EXPECT_EQ(engine.count("POST", "/v1/agent/pair"), 0u);
    EXPECT_EQ(window.brought_up(), 1) << "the pairing posting is not repeated";
}

TEST_F(Session, PairingFailureIsShownThenTheNextCodePairs) {
    // answer_once is used before answer, so the first pair post gets the 401 with its message and
    // every later one gets the 200.
    engine.answer_once("POST", "/v1/agent/pair",
                       fake::Answer::json(401, R"({"success":false,"message":"code expired"})"));
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-9")));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    // Five digits are refused locally. The hint is then discarded from the log so the next
    // comparison starts clean.
    type("12345");
    ASSERT_TRUE(spin_until([&] { return !window.pairing_message().isEmpty(); }));
    take_changes();

    // Spaces and the dash are stripped before sending, so the body carries "123456", as checked
    // below.
    type(" 123-456 ");
    ASSERT_TRUE(requests_reach("POST", "/v1/agent/pair", 1));
    ASSERT_TRUE(spin_until([&] { return window.pairing_message() == "code expired"; }));
    // The engine's own message text is shown, after busy has been cleared.
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"pairing_busy=true",
                                                        "pairing_message=", "pairing_busy=false",
                                                        "pairing_message=code expired"}));
    const auto first = engine.requests("POST", "/v1/agent/pair")[0];
    EXPECT_EQ(body_of(first)["code"], "123456");
    EXPECT_EQ(body_of(first)["deviceName"], "Tellvane on test-box");
    EXPECT_EQ(body_of(first)["platform"], "linux");
    EXPECT_TRUE(vault->stored() == std::nullopt) << "nothing saved for a refused code";

    type("654321");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    // On success the log ends at the idle screen, with no pairing_busy=false after it.
    EXPECT_EQ(take_changes(),
              (std::vector<std::string>{"pairing_busy=true", "pairing_message=", "screen=idle"}))
        << "the error clears before the request; no posting clears busy after success";
    ASSERT_TRUE(vault->stored());
    auto saved = auth::from_vault_text(*vault->stored());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->device_id, "device-9");
    EXPECT_EQ(saved->engine_url, engine.url());
    EXPECT_FALSE(window.on_shift());
    // The pairing carried no kind, so it is a personal computer and no station request is made.
    EXPECT_EQ(engine.count("POST", "/v1/agent/station"), 0u);
}

TEST_F(Session, PairingNamesTheDeviceFromTheHostnameFileWithoutVariables) {
    // With both variables unset, the name comes from the hostname file, trimmed of the space and
    // newline.
    tellvane_test::ScopedEnv no_computername("COMPUTERNAME", std::nullopt);
    tellvane_test::ScopedEnv no_hostname("HOSTNAME", std::nullopt);
    tellvane_test::write_text(hostname_file(), " reception-2\n");
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("d")));
    start();
    type("123456");
    ASSERT_TRUE(requests_reach("POST", "/v1/agent/pair", 1));
    EXPECT_EQ(body_of(engine.requests("POST", "/v1/agent/pair")[0])["deviceName"],
              "Tellvane on reception-2");
}

TEST_F(Session, PairingTransportFailureShowsTheClientSentenceAndCauses) {
    // Nothing listens on port 1, so the pair post fails in transport and the client's sentence is
    // shown.
    start("http://127.0.0.1:1");
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(window.pairing_note(), "127.0.0.1:1");
    type("123456");
    ASSERT_TRUE(spin_until([&] { return window.pairing_busy(); }));
    ASSERT_TRUE(spin_until([&] { return !window.pairing_busy(); }));
    EXPECT_FALSE(window.pairing_message().isEmpty());
    EXPECT_TRUE(window.pairing_message().contains(": ")) << "the sentence and its causes";
    EXPECT_EQ(window.screen(), "pairing");
}

TEST_F(Session, APairingAnswerThatTricklesEndsAtTheOverallLimit) {
    using namespace std::chrono_literals;
    fake::Answer slow = fake::Answer::json(200, pair_answer("device-9"));
    slow.trickle = 20ms;
    engine.answer("POST", "/v1/agent/pair", slow);
    // The 600 ms overall limit ends the trickling answer. The message ends with the pair target
    // and "timed out", the screen stays on pairing and nothing is saved.
    http_limits.overall = 600ms;
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    type("123456");
    ASSERT_TRUE(spin_until([&] { return window.pairing_busy(); }));
    ASSERT_TRUE(spin_until([&] { return !window.pairing_busy(); }, 10000));
    EXPECT_TRUE(window.pairing_message().endsWith(QStringLiteral("/v1/agent/pair): timed out)")))
        << window.pairing_message().toStdString();
    EXPECT_EQ(window.screen(), "pairing");
    EXPECT_TRUE(vault->stored() == std::nullopt);
}

TEST_F(Session, EmptyNoticeKeepsAnEarlierMessageAndQueuedCodesAreReadAtOnce) {
    // Set before start, so the first logged change is the screen. No pairing_message change
    // appears before busy, which shows the earlier text was not overwritten on entry.
    window.set_pairing_message("This link is for another Quelbrin (x); it was not used.");
    take_changes();
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("d")));
    type_before_start = "111111";
    start();
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    // The queued code is read as soon as the pairing screen is up, and exactly one pair post
    // results.
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"screen=pairing", "pairing_busy=true",
                                                        "pairing_message=", "screen=idle"}));
    EXPECT_EQ(engine.requests("POST", "/v1/agent/pair").size(), 1u);
}

TEST_F(Session, PairingCodeChannelClosingEndsTheTask) {
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    // Closing the code channel while pairing ends the task before any desk runs.
    codes.reset();
    EXPECT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(desk.count(), 0u);
}

// ---------------------------------------------------------------- vault record

// How a stored engine_url differs from the configured one.
class SessionOtherEngine : public Session, public ::testing::WithParamInterface<const char*> {
protected:
    std::string other_url() const {
        const std::string port = std::to_string(engine.port());
        const std::string how = GetParam();
        if (how == "letter case")
            return "HTTP://127.0.0.1:" + port;
        if (how == "host name")
            return "http://localhost:" + port;
        if (how == "path")
            return engine.url() + "/v2";
        return "https://127.0.0.1:" + port; // scheme
    }
};

TEST_P(SessionOtherEngine, RecordCountsAsNoneAndStaysUntilPairingReplacesIt) {
    Credentials other = record();
    other.engine_url = other_url();
    store(other);
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-new")));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    // The record that does not match stays in the vault untouched, and no token exchange is
    // attempted with it, until a pairing overwrites it.
    EXPECT_TRUE(auth::from_vault_text(vault->stored().value_or("")) == other);
    EXPECT_EQ(engine.count("POST", "/v1/agent/token"), 0u);
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    auto saved = auth::from_vault_text(vault->stored().value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->device_id, "device-new");
}

INSTANTIATE_TEST_SUITE_P(Differences, SessionOtherEngine,
                         ::testing::Values("letter case", "host name", "path", "scheme"),
                         [](const auto& info) {
                             // Test name suffixes must not contain spaces, so "letter case"
                             // becomes "letter_case".
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(Session, TrailingSlashesOfTheConfiguredUrlDoNotMatter) {
    store(record());
    // Two trailing slashes on the configured URL still match the stored one, so the log shows only
    // the idle screen.
    start(engine.url() + "//");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"screen=idle"})) << "no pairing screen";
}

// ---------------------------------------------------------------- the desk

TEST_F(Session, CommandsQueuedBeforeTheDeskAreDropped) {
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("d")));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    // Both commands are sent during pairing. The desk run starts with an empty queue, and it keeps
    // running, so the sign-out was never delivered.
    send(desk::command::OpenDialPad{});
    send(desk::command::SignOut{});
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_TRUE(desk.runs()[0].queued.empty());
    EXPECT_TRUE(desk.running()) << "the queued sign-out did not reach the desk";
}

TEST_F(Session, ShiftOverOnAPersonalComputerStartsAFreshDeskWithTheSameEngine) {
    store(record());
    desk.then_exit(DeskExit::ShiftOver);
    start();
    ASSERT_TRUE(spin_until([&] { return desk.count() == 2; }));
    auto runs = desk.runs();
    // Neither owner_before call returning true means both runs hold the same engine object. The
    // second run's handle is also still live.
    EXPECT_TRUE(!runs[0].engine.owner_before(runs[1].engine) &&
                !runs[1].engine.owner_before(runs[0].engine));
    EXPECT_FALSE(runs[1].engine.expired());
    EXPECT_EQ(station_fetches(), 0u);
    EXPECT_TRUE(vault->stored()) << "a shift over keeps the pairing";
}

TEST_F(Session, UnpairedDeletesTheRecordAndShowsTheSentence) {
    store(record());
    start();
    ASSERT_TRUE(spin_until([&] { return desk.running(); }));
    take_changes();
    // The scripted desk treats this sign-out as unpaired. The record goes, the tray reports
    // OFFLINE with its second field false and shows "Connecting…", and the engine handle the desk
    // held is released.
    send(desk::command::SignOut{});
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_FALSE(vault->stored());
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", false}}));
    EXPECT_EQ(tray->shown()->label, "Connecting\u2026");
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);
    EXPECT_TRUE(desk.runs()[0].engine.expired()) << "the engine is released";
    EXPECT_EQ(window.brought_up(), 1);
}

TEST_F(Session, TwoSignOutsShowTheSameSentenceOnEveryLaterPairingScreen) {
    store(record());
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-2")));
    // The first desk run exits unpaired at once. The test clears the message before the second
    // sign-out, so seeing the sentence again shows it was written anew.
    desk.then_exit(DeskExit::Unpaired);
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.running(); }));
    window.set_pairing_message("");
    send(desk::command::SignOut{});
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);
    EXPECT_EQ(desk.count(), 2u);
}

TEST_F(Session, AFailedForgetDoesNotLoopOnTheSignedOutRecord) {
    store(record());
    // The vault refuses to erase. The record stays, but the session must not hand it to a second
    // desk run.
    vault->refuse_erases();
    desk.then_exit(DeskExit::Unpaired);
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    settle();
    EXPECT_TRUE(vault->stored()) << "the vault kept the record";
    EXPECT_EQ(desk.count(), 1u) << "the same record is not used again";
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);

    // A new pairing goes on as usual.
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-2")));
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 2; }));
}

TEST_F(Session, ARecordWhoseKeyCannotSignCountsAsNone) {
    struct Case {
        std::string name;
        std::string key;
        std::string cause;
    };
    const std::string good = record().key;
    // Each case lands on the pairing screen with the cause shown. Two report a damaged key and two
    // report bad base64.
    const Case cases[] = {
        {"cut to 20 characters", good.substr(0, 20), "the device key in the vault is damaged"},
        {"padded", good.substr(0, 42) + "=", "bad base64"},
        {"all zeros", std::string(43, 'A'), "the device key in the vault is damaged"},
        {"not base64", "not a device key!", "bad base64"},
    };
    for (const Case& c : cases) {
        Credentials damaged = record();
        damaged.key = c.key;
        store(damaged);
        // Each case resets the message, the done flag and the screen, and calls finish() at the
        // end, so cases run one after another on the same fixture.
        window.set_pairing_message("");
        done = false;
        window.set_screen("none");
        start();
        ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; })) << c.name;
        EXPECT_EQ(window.pairing_message().toStdString(), c.cause) << c.name;
        // Nothing retries behind the pairing screen.
        clock.advance(60s);
        settle();
        EXPECT_TRUE(engine.requests().empty()) << c.name;
        EXPECT_EQ(desk.count(), 0u) << c.name;
        finish();
    }
}

TEST_F(Session, ASignOutTheVaultAndTheEngineRefusedIsFinishedAtTheNextStart) {
    real_desk = true;
    serve_desk();
    store(record());
    vault->refuse_erases();
    // The first device delete gets a 503 and the vault will not erase either, so the sign-out
    // remains owed.
    engine.answer_once("DELETE", "/v1/agent/device", fake::Answer::json(503, "{}"));
    start();
    ASSERT_TRUE(requests_reach("GET", "/v1/agent/me", 1));
    send(desk::command::SignOut{});
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);
    EXPECT_TRUE(vault->stored()) << "the vault kept the record";
    // The marker names the device and its engine, and holds no secret.
    EXPECT_EQ(tellvane_test::read_text(marker()),
              R"({"engine_url":")" + engine.url() + R"(","device_id":"device-1"})");

    // The next start, with the vault back: the engine is told, the record
    // goes, and no desk request is made with the old device.
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::ok("null"));
    // On the next start the delete succeeds, making two delete requests in all. The record is then
    // erased and the marker removed, and the me and lobby-token counts stay at one, so no desk ran
    // for the old device.
    restart();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    ASSERT_TRUE(requests_reach("DELETE", "/v1/agent/device", 2));
    ASSERT_TRUE(spin_until([&] { return !vault->stored(); }));
    EXPECT_FALSE(tellvane_test::exists(marker()));
    settle();
    EXPECT_EQ(engine.count("GET", "/v1/agent/me"), 1u);
    EXPECT_EQ(engine.count("POST", "/v1/agent/lobby-token"), 1u);
}

TEST_F(Session, WhileASignOutIsOwedTheRecordIsNeverUsed) {
    store(record());
    // A marker for the same engine and device as the stored record, with erasing refused 100
    // times, keeps the sign-out owed.
    ASSERT_TRUE(owed_sign_out::write(state_folder(), {engine.url(), "device-1"}).ok());
    vault->refuse_erases(100);
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::ok("null"));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    // The engine is told once per start, but the refused erase leaves both the record and the
    // marker, so no desk runs in either start.
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 1u);
    EXPECT_EQ(desk.count(), 0u);
    EXPECT_TRUE(tellvane_test::exists(marker()));
    // Still owed at the next start.
    restart();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(desk.count(), 0u);
    EXPECT_TRUE(tellvane_test::exists(marker()));
}

TEST_F(Session, AMarkerOfARecordSinceReplacedIsDropped) {
    store(record());
    // The marker names device-0 but the record is device-1, so the marker is deleted, the record
    // is used and no delete is sent.
    ASSERT_TRUE(owed_sign_out::write(state_folder(), {engine.url(), "device-0"}).ok());
    start();
    ASSERT_TRUE(spin_until([&] { return desk.running(); }));
    EXPECT_FALSE(tellvane_test::exists(marker()));
    EXPECT_TRUE(vault->stored());
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 0u);
}

TEST_F(Session, ARecordTheVaultWouldNotRemoveIsRemovedWhileThePairingScreenWaits) {
    store(record());
    // Two erases are refused. The one at sign-out fails and the marker is written, then retries
    // run on the virtual clock every 5 s.
    vault->refuse_erases(2);
    desk.then_exit(DeskExit::Unpaired);
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    ASSERT_TRUE(tellvane_test::exists(marker()));
    // The first retry is refused as well, the second removes it.
    for (int erases : {2, 3}) {
        ASSERT_TRUE(timer_pending());
        clock.advance(5s);
        ASSERT_TRUE(spin_until([&] { return vault->erases() == erases; }));
    }
    ASSERT_TRUE(spin_until([&] { return !tellvane_test::exists(marker()); }));
    EXPECT_FALSE(vault->stored());
    EXPECT_EQ(desk.count(), 1u);
    // Codes still pair.
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-2")));
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 2; }));
}

TEST_F(Session, APairingReplacesTheRecordASignOutOwed) {
    store(record());
    // Erasing is always refused, yet a new pairing overwrites the record and the marker is
    // dropped. The restart then starts a third desk run with the new record.
    vault->refuse_erases();
    desk.then_exit(DeskExit::Unpaired);
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    ASSERT_TRUE(tellvane_test::exists(marker()));
    engine.answer("POST", "/v1/agent/pair", fake::Answer::json(200, pair_answer("device-2")));
    type("123456");
    ASSERT_TRUE(spin_until([&] { return desk.count() == 2; }));
    EXPECT_FALSE(tellvane_test::exists(marker()));
    // The new record is used at the next start.
    restart();
    ASSERT_TRUE(spin_until([&] { return desk.count() == 3; }));
}

TEST_F(Session, CredentialsTheVaultRefusedAreSavedAtQuitAndTheNextStartUsesThem) {
    real_desk = true;
    serve_desk();
    store(record());
    const Error locked("could not save to the password vault", {"the keyring is locked"});
    // Writes are refused 1000 times, so the refresh token the desk gets back is not saved while it
    // runs, and the vault still shows "refresh-0".
    vault->refuse_writes(locked, 1000);
    start();
    ASSERT_TRUE(requests_reach("GET", "/v1/agent/me", 1));
    EXPECT_EQ(stored_refresh(), "refresh-0");
    // Unlocked just before the quit; no tick has come since.
    vault->refuse_writes(locked, 0);
    commands.reset();
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(stored_refresh(), "refresh-1");

    restart();
    ASSERT_TRUE(requests_reach("GET", "/v1/agent/me", 2));
    const auto exchanges = engine.requests("POST", "/v1/agent/token");
    ASSERT_EQ(exchanges.size(), 2u);
    // The second start's exchange sends the token saved at quit.
    EXPECT_EQ(exchanges[1].body, R"({"refreshToken":"refresh-1"})");
}

TEST_F(Session, QuitAtTheDeskEndsTheTask) {
    store(record());
    start();
    ASSERT_TRUE(spin_until([&] { return desk.running(); }));
    // Closing the command channel at the desk ends the run as Quit. The record is kept and the
    // tray gets no report.
    commands.reset();
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_EQ(desk.runs()[0].exit, DeskExit::Quit);
    EXPECT_TRUE(vault->stored());
    EXPECT_TRUE(tray->reports().empty());
}

// ---------------------------------------------------------------- station

TEST_F(Session, StationWithSomebodyOnShiftGoesToTheDeskWithTheShiftText) {
    // "STATION" with someone on shift goes straight to the desk with the shift text. There is no
    // station token, no room and no tray report.
    store(record("STATION"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "station.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"shift_text=Ana Lima on shift since 6 May",
                                                        "on_shift=true", "screen=idle"}));
    EXPECT_EQ(engine.count("POST", "/v1/agent/station-token"), 0u);
    EXPECT_TRUE(rooms->connects().empty());
    EXPECT_TRUE(tray->reports().empty());
}

TEST_F(Session, LowerCaseStationKindIsAPersonalComputer) {
    // The kind is matched case-sensitively. "station" is treated as a personal computer, so no
    // station fetch is made.
    store(record("station"));
    start();
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_EQ(station_fetches(), 0u);
    EXPECT_FALSE(window.on_shift());
}

TEST_F(Session, StationWaitsForAShiftStartedSignal) {
    store(record("STATION"));
    // The first fetch finds nobody on shift and the later ones find a shift. The station screen
    // joins a room with the token from the station-token answer.
    engine.answer_once("GET", "/v1/agent/station",
                       fake::Answer::file(200, "session_station_off.json"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "station.json"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    EXPECT_EQ(take_changes(),
              (std::vector<std::string>{"station_name=Front desk", "business_name=Lima & Sons",
                                        "screen=station"}));
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", true}}));
    EXPECT_EQ(tray->shown()->label, "Offline");
    EXPECT_EQ(rooms->connects()[0].url, "wss://rooms.example");
    EXPECT_EQ(rooms->connects()[0].token, "lk.token");

    auto station = rooms->last_room();
    // None of these payloads counts as a shift start, and neither does the Reconnecting event. The
    // fetch count stays at one and the room is kept.
    for (std::string ignored : {
             R"({"type":"shift","deviceId":"dev_1","state":"ended"})",
             R"({"type":"shift","deviceId":"dev_1","state":"Started"})",
             R"({"type":"status","status":"AVAILABLE","online":true})",
             R"({"type":"shift","deviceId":"dev_1"})",
             "not json",
         }) {
        station->push(room::event::DataReceived{ignored});
    }
    station->push(room::event::Reconnecting{});
    settle();
    EXPECT_EQ(station_fetches(), 1u);
    EXPECT_FALSE(station->dropped());

    // The shift signal closes the room, fetches again and goes to the desk with the shift text.
    station->push(room::event::DataReceived{fixture("signal_shift.json")});
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_TRUE(station->closed());
    EXPECT_EQ(station_fetches(), 2u);
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"shift_text=Ana Lima on shift since 6 May",
                                                        "on_shift=true", "screen=idle"}));
}

TEST_F(Session, StationFetchesAgainEveryThirtySecondsWithANewRoom) {
    store(record("STATION"));
    // This answer gives no business name, and the window shows it as empty.
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_bare.json"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    EXPECT_EQ(window.station_name(), "Back office");
    EXPECT_EQ(window.business_name(), "");
    ASSERT_TRUE(timer_pending());

    send(desk::command::OpenDialPad{}); // discarded; the timer runs on
    settle();
    // 10 s plus 19 s makes 29 s, which is still short of the 30-second cycle. The commands sent
    // meanwhile neither wake the task nor reset the timer.
    clock.advance(10s);
    send(desk::command::Accept{});
    settle();
    clock.advance(19s);
    settle();
    EXPECT_EQ(station_fetches(), 1u);
    EXPECT_FALSE(rooms->last_room()->closed());

    // The 30th second fires the cycle: the old room closes, the station is fetched again and a new
    // token and room follow. The tray is told again.
    clock.advance(1s);
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 2; }));
    EXPECT_TRUE(rooms->rooms()[0]->closed());
    EXPECT_EQ(station_fetches(), 2u);
    EXPECT_EQ(engine.count("POST", "/v1/agent/station-token"), 2u);
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", true}, {"OFFLINE", true}}));
    EXPECT_EQ(desk.count(), 0u);
}

TEST_F(Session, FailedStationFetchIsRetriedAfterFiveSecondsWithoutAWord) {
    store(record("STATION"));
    // A 500 and then a success:false body are both treated as failures and retried after exactly 5
    // s, with nothing shown.
    engine.answer_once("GET", "/v1/agent/station", fake::Answer::json(500, "oops"));
    engine.answer_once("GET", "/v1/agent/station",
                       fake::Answer::json(200, R"({"success":false,"message":"busy"})"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "station.json"));
    start();
    ASSERT_TRUE(requests_reach("GET", "/v1/agent/station", 1));
    ASSERT_TRUE(timer_pending());
    // Sent during the pause, and never read. The later desk run starts with an empty queue and no
    // delete is made.
    send(desk::command::SignOut{}); // not read during the pause
    // 4999 ms is one millisecond short of the retry, so the fetch count stays at one until the
    // last millisecond passes.
    clock.advance(4999ms);
    settle();
    EXPECT_EQ(station_fetches(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(requests_reach("GET", "/v1/agent/station", 2));
    ASSERT_TRUE(timer_pending());
    clock.advance(5s);
    ASSERT_TRUE(spin_until([&] { return desk.count() == 1; }));
    EXPECT_EQ(station_fetches(), 3u);
    EXPECT_EQ(take_changes(), (std::vector<std::string>{"shift_text=Ana Lima on shift since 6 May",
                                                        "on_shift=true", "screen=idle"}))
        << "nothing shown while the fetch failed";
    EXPECT_TRUE(desk.runs()[0].queued.empty());
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 0u);
}

TEST_F(Session, SignOutFromTheStationScreen) {
    store(record("STATION"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    // The delete gets a 500, yet the sign-out still erases the record and leaves the room.
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::json(500, "down"));
    start();
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    send(desk::command::SignOut{});
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 1u);
    EXPECT_TRUE(rooms->last_room()->released()) << "left without a close request";
    EXPECT_FALSE(vault->stored());
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", true}}))
        << "the tray keeps what it showed";
    EXPECT_EQ(desk.count(), 0u);
}

TEST_F(Session, SignOutQueuedWhilePairingSignsTheNewStationOutAtOnce) {
    engine.answer("POST", "/v1/agent/pair",
                  fake::Answer::json(200, pair_answer("device-s", "STATION")));
    // The new pairing is a station with nobody on shift. The queued sign-out is read on the
    // station screen and signs it out at once.
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::ok("null"));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    send(desk::command::SignOut{});
    type("123456");
    ASSERT_TRUE(requests_reach("DELETE", "/v1/agent/device", 1));
    ASSERT_TRUE(
        spin_until([&] { return window.pairing_message().toStdString() == CONNECT_SENTENCE; }));
    EXPECT_TRUE(rooms->connects().empty()) << "the station token was refused";
    EXPECT_FALSE(vault->stored());
    EXPECT_FALSE(window.pairing_busy()) << "busy since the pairing, cleared on entry";
}

TEST_F(Session, StationRoomFailuresLeaveOnlyTheTimer) {
    store(record("STATION"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    // Cycle one's token is refused, cycle two's room join fails and cycle three's room stream
    // ends. Each leaves a timer pending and nothing else.
    engine.answer_once("POST", "/v1/agent/station-token", fake::Answer::json(401, "{}"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    rooms->fail_next_connect("no route");
    start();
    // Cycle 1: the token is refused, which is not yet a sign-out.
    ASSERT_TRUE(timer_pending());
    EXPECT_TRUE(rooms->connects().empty());
    EXPECT_EQ(window.screen(), "station");
    clock.advance(30s);
    // Cycle 2: the join fails.
    ASSERT_TRUE(spin_until([&] { return rooms->connects().size() == 1; }));
    ASSERT_TRUE(timer_pending());
    EXPECT_TRUE(rooms->rooms().empty());
    clock.advance(30s);
    // Cycle 3: the room's stream ends; no busy wait, the timer still fires.
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    ASSERT_TRUE(timer_pending());
    rooms->last_room()->end_stream();
    settle();
    // An ended stream does not trigger an early fetch. The count stays at three until the next 30
    // seconds pass.
    EXPECT_EQ(station_fetches(), 3u);
    clock.advance(30s);
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 2; }));
    EXPECT_EQ(station_fetches(), 4u);
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 0u);
    EXPECT_TRUE(vault->stored());
}

TEST_F(Session, StationFetchSignedOutReturnsToPairingWithoutTheTrayChange) {
    store(record("STATION"));
    engine.answer_once("GET", "/v1/agent/station",
                       fake::Answer::file(200, "session_station_off.json"));
    // Every fetch after the first gets a 401, so the next cycle signs out. The room is closed, the
    // record erased and the tray left as it was.
    engine.answer("GET", "/v1/agent/station", fake::Answer::json(401, "{}"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    ASSERT_TRUE(timer_pending());
    clock.advance(30s);
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_TRUE(rooms->rooms()[0]->closed());
    EXPECT_FALSE(vault->stored());
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", true}}));
    EXPECT_EQ(engine.count("DELETE", "/v1/agent/device"), 0u) << "only the agent's sign-out tells";
}

TEST_F(Session, CommandChannelClosingOnTheStationScreenEndsTheTask) {
    store(record("STATION"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    // Closing the channel on the station screen ends the task and releases the room. The record is
    // kept.
    commands.reset();
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_TRUE(rooms->last_room()->released());
    EXPECT_TRUE(vault->stored());
}

TEST_F(Session, ShiftOverOnAStationGoesBackToTheStationScreen) {
    store(record("STATION"));
    engine.answer_once("GET", "/v1/agent/station", fake::Answer::file(200, "station.json"));
    // Only the first fetch finds a shift, so EndShift returns to the station screen after a second
    // fetch.
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    engine.answer("POST", "/v1/agent/station-token", fake::Answer::file(200, "room_token.json"));
    start();
    ASSERT_TRUE(spin_until([&] { return desk.running(); }));
    send(desk::command::EndShift{});
    ASSERT_TRUE(spin_until([&] { return rooms->rooms().size() == 1; }));
    EXPECT_EQ(window.screen(), "station");
    EXPECT_EQ(desk.runs()[0].exit, DeskExit::ShiftOver);
    EXPECT_EQ(station_fetches(), 2u);
    EXPECT_TRUE(vault->stored());
    EXPECT_EQ(tray->reports(), (std::vector<Report>{{"OFFLINE", true}}));
}

// ---------------------------------------------------------------- the real desk

TEST_F(Session, TheRealDeskSignedOutHandsTheCommandsBack) {
    real_desk = true;
    store(record("STATION"));
    engine.answer_once("GET", "/v1/agent/station", fake::Answer::file(200, "station.json"));
    engine.answer("GET", "/v1/agent/station", fake::Answer::file(200, "session_station_off.json"));
    engine.answer("POST", "/v1/agent/lobby-token", fake::Answer::file(200, "room_token.json"));
    // The real desk's me request gets a 401, so the desk ends signed out. The record goes and the
    // pairing screen shows the sentence.
    engine.answer("GET", "/v1/agent/me", fake::Answer::json(401, "{}"));
    engine.answer("POST", "/v1/agent/pair",
                  fake::Answer::json(200, pair_answer("device-2", "STATION")));
    engine.answer("DELETE", "/v1/agent/device", fake::Answer::ok("null"));
    start();
    ASSERT_TRUE(spin_until([&] { return window.screen() == "pairing"; }));
    EXPECT_EQ(engine.count("GET", "/v1/agent/me"), 1u) << "the desk ran";
    EXPECT_EQ(window.pairing_message().toStdString(), CONNECT_SENTENCE);
    EXPECT_EQ(tray->shown()->label, "Connecting\u2026");
    EXPECT_FALSE(vault->stored());

    type("123456");
    ASSERT_TRUE(spin_until([&] { return window.screen() == "station"; }));
    // The station screen reads the receiver the desk gave back.
    send(desk::command::SignOut{});
    // The sign-out reaches the delete and the vault is erased, so the session owns the command
    // receiver again after the desk run.
    ASSERT_TRUE(requests_reach("DELETE", "/v1/agent/device", 1));
    ASSERT_TRUE(spin_until([&] { return !vault->stored(); }));
}

} // namespace
