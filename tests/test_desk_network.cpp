// The desk through a bad network: call rooms and the lobby that reconnect or
// stall, and hang-ups the engine does not answer at once, driven through
// Desk::run in virtual time.
#include "cases.h"
#include "desk.h"
#include "fakes/desk_runner.h"
#include "fakes/fake_vault.h"
#include "fakes/wait.h"
#include "ringer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;
using fake::Answer;
using fake::DeskRunner;
namespace script = fake::script;
namespace cmd = desk::command;
namespace ev = room::event;

namespace {

using Lines = std::vector<std::string>;

const std::string caller = "sip_4917011111";
const std::string hangup_c1 = "/v1/agent/calls/c_1/hangup";
const std::string done = R"({"success":true})";

// The n-th newest activity line, or none.
std::string line(const DeskRunner& desk, std::size_t n) {
    const Lines lines = desk.activity();
    return n < lines.size() ? lines[n] : "(none)";
}

// A started desk in Dora's call, answered, with her voice heard; the engine
// takes its hang-up unless the test says otherwise later.
void in_call(DeskRunner& desk) {
    desk.engine().answer("POST", "/v1/agent/calls/c_1/accept",
                         Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, done));
    desk.start();
    desk.play({script::Packet{fixture("signal_ring.json")}, script::Send{cmd::Accept{}},
               script::CallEvent{ev::TrackSubscribed{caller}}});
    ASSERT_EQ(desk.window().screen(), "in-call");
    ASSERT_EQ(line(desk, 0), "hearing " + caller);
}

std::size_t lines_starting(const DeskRunner& desk, std::string_view start) {
    const Lines logged = desk.logged();
    return static_cast<std::size_t>(std::count_if(
        logged.begin(), logged.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// The hang-up tries the desk has sent: the first, then one a "try" line.
std::size_t sent(const DeskRunner& desk) {
    return 1 + lines_starting(desk, "hang up: try ");
}

// The answers the desk has taken: each leaves one "hang up: " line.
std::size_t answered(const DeskRunner& desk) {
    return lines_starting(desk, "hang up: ") - lines_starting(desk, "hang up: try ");
}

// Waits until the desk has taken the answer to every try it sent.
void all_answered(DeskRunner& desk) {
    EXPECT_TRUE(desk.settle_until([&] { return answered(desk) == sent(desk); }))
        << sent(desk) << " sent, " << answered(desk) << " answered";
}

// The newest hang-up line the desk logged.
std::string last_hang_up_line(const DeskRunner& desk) {
    const Lines logged = desk.logged();
    for (auto l = logged.rbegin(); l != logged.rend(); ++l)
        if (l->starts_with("hang up: ") && !l->starts_with("hang up: try "))
            return *l;
    return "";
}

// Moves time on to the next try, which must come `wait` after the last
// answer and not a tick before, and waits for its answer.
void next_try_after(DeskRunner& desk, async::Duration wait) {
    const std::size_t before = sent(desk);
    desk.play({script::Advance{wait - 1s}});
    EXPECT_EQ(sent(desk), before) << "tried again before " << wait.count() << " ns";
    desk.play({script::Advance{1s}});
    ASSERT_EQ(sent(desk), before + 1) << "not tried again after " << wait.count() << " ns";
    all_answered(desk);
}

// The call has ended on the desk: room left, microphone and device let go.
void expect_left(DeskRunner& desk) {
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_TRUE(desk.call_room()->closed());
    EXPECT_FALSE(desk.rooms().tracks().at(0)->alive());
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
}

// The call goes on: still on the call screen with its room open.
void expect_kept(DeskRunner& desk) {
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_FALSE(desk.call_room()->dropped());
    EXPECT_TRUE(desk.rooms().tracks().at(0)->alive());
    EXPECT_EQ(lines_starting(desk, "call ended"), 0u);
    EXPECT_EQ(lines_starting(desk, "hang up: "), 0u);
}

// A lost call: told with its cause, left, and hung up once.
void expect_lost(DeskRunner& desk, const std::string& cause) {
    EXPECT_EQ(line(desk, 0), "call ended");
    EXPECT_EQ(line(desk, 1), "The call was lost: " + cause);
    EXPECT_EQ(lines_starting(desk, "the caller hung up"), 0u);
    expect_left(desk);
    all_answered(desk);
    desk.play({script::Advance{2min}});
    EXPECT_EQ(sent(desk), 1u);
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    EXPECT_EQ(last_hang_up_line(desk), "hang up: answered");
}

} // namespace

TEST(DeskNetwork, ACallerWhoDropsOutInAReconnectAndComesBackKeepsTheCall) {
    // The room client's orders: the caller back before the reconnect ends,
    // and after it.
    const std::vector<std::vector<room::RoomEvent>> orders = {
        {ev::Reconnecting{}, ev::ParticipantDisconnected{caller}, ev::TrackSubscribed{caller},
         ev::Reconnected{}},
        {ev::Reconnecting{}, ev::ParticipantDisconnected{caller}, ev::Reconnected{},
         ev::TrackSubscribed{caller}},
    };
    for (const auto& order : orders) {
        DeskRunner desk;
        in_call(desk);
        for (const room::RoomEvent& event : order)
            desk.play({script::Advance{3s}, script::CallEvent{event}});

        expect_kept(desk);
        EXPECT_EQ(lines_starting(desk, "the caller hung up"), 0u);
        EXPECT_EQ(lines_starting(desk, "hearing "), 2u) << "once at the start, once back";
        EXPECT_EQ(line(desk, 0), "hearing " + caller);
        // Back for good: no watchdog ends it later.
        desk.play({script::Advance{2min}});
        expect_kept(desk);
        EXPECT_EQ(desk.window().call_timer(), "2:12");

        // After the reconnect, the caller's leaving is a hang-up again.
        desk.play({script::CallEvent{ev::ParticipantDisconnected{caller}}, script::Advance{2s}});
        EXPECT_EQ(line(desk, 1), "the caller hung up");
        expect_left(desk);
        EXPECT_EQ(desk.count("POST", hangup_c1), 0u);
    }
}

TEST(DeskNetwork, ACallerReportedGoneJustBeforeTheRoomSaysItReconnectsKeepsTheCall) {
    // A full reconnect can report the caller gone an instant before the room
    // says it reconnects; a caller gone for longer, with the room connected,
    // has hung up.
    DeskRunner desk;
    in_call(desk);
    desk.play({script::CallEvent{ev::ParticipantDisconnected{caller}},
               script::CallEvent{ev::Reconnecting{}}, script::Advance{10s},
               script::CallEvent{ev::TrackSubscribed{caller}}, script::CallEvent{ev::Reconnected{}},
               script::Advance{2min}});
    expect_kept(desk);
    EXPECT_EQ(lines_starting(desk, "the caller hung up"), 0u);
    EXPECT_EQ(desk.count("POST", hangup_c1), 0u);

    desk.play({script::CallEvent{ev::ParticipantDisconnected{caller}}});
    expect_kept(desk);
    desk.play({script::Advance{2s}});
    EXPECT_EQ(line(desk, 1), "the caller hung up");
    expect_left(desk);
    EXPECT_EQ(desk.count("POST", hangup_c1), 0u);
}

TEST(DeskNetwork, ARoomThatEndsBeforeTheCallerIsBackLosesTheCall) {
    const std::vector<fake::Step> reconnecting = {
        script::CallEvent{ev::Reconnecting{}},
        script::CallEvent{ev::ParticipantDisconnected{caller}}, script::Advance{10s}};
    std::vector<fake::Step> reconnected = reconnecting;
    reconnected.push_back(script::CallEvent{ev::Reconnected{}});
    struct Case {
        const char* name;
        const std::vector<fake::Step>& before;
        std::function<void(DeskRunner&)> end;
        std::string cause;
    };
    const Case cases[] = {
        {"gives up reconnecting", reconnecting,
         [](DeskRunner& d) { d.play({script::CallEvent{ev::Disconnected{"SignalClose"}}}); },
         "the connection ended (SignalClose)"},
        {"its stream ends while reconnecting", reconnecting,
         [](DeskRunner& d) {
             d.call_room()->end_stream();
             d.play({script::Advance{0s}});
         },
         "the connection ended (closed)"},
        {"reconnected, then gone before the caller", reconnected,
         [](DeskRunner& d) { d.play({script::CallEvent{ev::Disconnected{"RoomDeleted"}}}); },
         "the connection ended (RoomDeleted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        in_call(desk);
        desk.play(c.before);
        expect_kept(desk);
        c.end(desk);
        expect_lost(desk, c.cause);
    }
}

TEST(DeskNetwork, ARoomOrACallerAwayForThirtySecondsLosesTheCall) {
    struct Case {
        const char* name;
        // Up to a second before the bound.
        std::vector<fake::Step> away;
        std::string cause;
    };
    const Case cases[] = {
        {"a reconnect that never ends",
         {script::CallEvent{ev::Reconnecting{}}, script::Advance{15s},
          script::CallEvent{ev::ParticipantDisconnected{caller}},
          // A second notice does not start the count again.
          script::CallEvent{ev::Reconnecting{}}, script::Advance{14s}},
         "reconnecting for 30 s"},
        {"a caller not back after the reconnect",
         {script::CallEvent{ev::Reconnecting{}},
          script::CallEvent{ev::ParticipantDisconnected{caller}}, script::Advance{20s},
          script::CallEvent{ev::Reconnected{}},
          // Someone else heard is not the caller back.
          script::CallEvent{ev::TrackSubscribed{"ag_2"}}, script::Advance{29s}},
         "the caller was not back within 30 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        in_call(desk);
        desk.play(c.away);
        expect_kept(desk);
        desk.play({script::Advance{1s}});
        expect_lost(desk, c.cause);
    }
}

TEST(DeskNetwork, ASilentCallerIsNoLostCall) {
    DeskRunner desk;
    in_call(desk);
    // A reconnect in which the caller never left, then a minute of nothing.
    desk.play({script::CallEvent{ev::Reconnecting{}}, script::Advance{5s},
               script::CallEvent{ev::Reconnected{}}, script::Advance{1min}});
    expect_kept(desk);
    EXPECT_EQ(desk.window().call_timer(), "1:05");
}

TEST(DeskNetwork, ALobbyReconnectingForThirtySecondsIsJoinedAgainWithANewToken) {
    DeskRunner desk;
    desk.start();
    const auto first = desk.lobby();
    const auto tokens = [&] {
        return desk.count("POST", "/v1/agent/lobby-token");
    };
    desk.play({script::LobbyEvent{ev::Reconnecting{}}, script::Advance{29s}});
    EXPECT_EQ(desk.lobby(), first);
    EXPECT_FALSE(first->dropped());
    EXPECT_EQ(tokens(), 1u);
    EXPECT_FALSE(desk.window().connected());

    // The service is not reachable yet: the joins fail, a growing wait apart.
    for (int i = 0; i < 2; ++i)
        desk.engine().answer_once("POST", "/v1/agent/lobby-token",
                                  Answer::json(503, R"({"success":false,"message":"down"})"));
    desk.play({script::Advance{1s}});
    EXPECT_TRUE(first->dropped());
    EXPECT_EQ(tokens(), 2u);
    EXPECT_EQ(line(desk, 1), "disconnected (reconnecting for 30 s), retrying");
    EXPECT_EQ(line(desk, 0), "can't reach Quelbrin: down");
    desk.play({script::Advance{5s}});
    EXPECT_EQ(tokens(), 3u);
    desk.play({script::Advance{9s}});
    EXPECT_EQ(tokens(), 3u);
    EXPECT_FALSE(desk.window().connected());
    desk.play({script::Advance{1s}});
    EXPECT_EQ(tokens(), 4u);

    ASSERT_NE(desk.lobby(), first);
    EXPECT_FALSE(desk.lobby()->dropped());
    EXPECT_EQ(line(desk, 0), std::string("connected (") + DeskRunner::lobby_room + ")");
    EXPECT_TRUE(desk.window().connected());
    // The new lobby is watched afresh, and a failure later waits 5 s again.
    desk.play({script::Advance{1min}});
    EXPECT_EQ(tokens(), 4u);
    desk.engine().answer_once("POST", "/v1/agent/lobby-token",
                              Answer::json(503, R"({"success":false,"message":"down"})"));
    desk.play({script::Disconnect{"SignalClose"}, script::Advance{5s}});
    EXPECT_EQ(tokens(), 5u);
    desk.play({script::Advance{5s}});
    EXPECT_EQ(tokens(), 6u);
    EXPECT_TRUE(desk.window().connected());
}

TEST(DeskNetwork, ARingIsForgottenOnceTheLobbyStartsReconnecting) {
    // The ring's cancel may be among the signals a resume loses.
    using Kind = tellvane_test::RecordingRinger::Call::Kind;
    const std::vector<std::vector<fake::Step>> resumes = {
        {script::LobbyEvent{ev::Reconnecting{}}},
        {script::LobbyEvent{ev::Reconnecting{}}, script::Advance{20s},
         script::LobbyEvent{ev::Reconnected{}}},
    };
    for (const auto& resume : resumes) {
        SCOPED_TRACE(resume.size());
        DeskRunner desk;
        desk.engine().answer("POST", "/v1/agent/calls/c_3/accept",
                             Answer::file(200, "call_token.json"));
        desk.start();
        desk.play({script::Packet{fixture("signal_ring.json")}});
        ASSERT_EQ(desk.window().screen(), "ringing");

        desk.play(resume);
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_EQ(desk.ringer().playing(), std::nullopt);
        ASSERT_EQ(desk.ringer().calls().size(), 2u);
        EXPECT_EQ(desk.ringer().calls().back().kind, Kind::Stop);
        EXPECT_EQ(desk.window().connected(), resume.size() > 1);
        EXPECT_EQ(desk.rooms().connects().size(), 1u) << "the lobby stays joined";

        // Nothing acts on the forgotten ring, its late cancel included.
        const Lines lines = desk.activity();
        desk.play({script::Send{cmd::Accept{}}, script::Send{cmd::Decline{"BREAK"}},
                   script::Packet{fixture("signal_ring_cancel.json")}});
        EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/accept"), 0u);
        EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/decline"), 0u);
        EXPECT_EQ(desk.activity(), lines);
        EXPECT_EQ(desk.window().screen(), "idle");

        // The next ring rings and is answered as ever.
        desk.play({script::Packet{fixture("signal_ring_second.json")}});
        EXPECT_EQ(desk.window().screen(), "ringing");
        EXPECT_EQ(desk.window().caller_name(), "+493 055 555 555");
        EXPECT_EQ(desk.ringer().playing(), INCOMING_RING);
        desk.play({script::Send{cmd::Accept{}}});
        EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_3/accept"), 1u);
        EXPECT_EQ(desk.window().screen(), "in-call");
    }
}

TEST(DeskNetwork, ACallGoesOnThroughALobbyResume) {
    const std::vector<fake::Step> resume = {script::LobbyEvent{ev::Reconnecting{}},
                                            script::Advance{20s},
                                            script::LobbyEvent{ev::Reconnected{}}};
    {
        SCOPED_TRACE("answered");
        DeskRunner desk;
        in_call(desk);
        const auto ringer = desk.ringer().calls();
        desk.play(resume);
        expect_kept(desk);
        EXPECT_EQ(desk.ringer().calls(), ringer);
        EXPECT_EQ(desk.window().call_timer(), "0:20");
    }
    {
        SCOPED_TRACE("dialing");
        DeskRunner desk;
        desk.engine().answer("POST", "/v1/agent/calls/c_2/join",
                             Answer::file(200, "call_token.json"));
        desk.start();
        desk.play({script::Packet{fixture("signal_outgoing.json")}});
        ASSERT_EQ(desk.window().screen(), "dialing");
        desk.play(resume);
        EXPECT_EQ(desk.window().screen(), "dialing");
        EXPECT_EQ(desk.ringer().playing(), RINGBACK) << "the ringback goes on";
        EXPECT_FALSE(desk.call_room()->dropped());
        desk.play({script::Packet{fixture("signal_call_answered.json")}});
        EXPECT_EQ(desk.window().screen(), "in-call");
    }
}

TEST(DeskNetwork, HangUpLeavesAtOnceAndReachesTheEngineOnceItIsBack) {
    // Before the desk, whose engine's answers use them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> engine_back{false};
    std::atomic<int> taken{0};
    DeskRunner desk;
    in_call(desk);
    desk.engine().answer("POST", hangup_c1, [&, released](const fake::Request&) {
        // No answer at all until the test has looked; then a cut line.
        released.wait_for(30s);
        if (!engine_back) {
            Answer cut = Answer::json(200, done);
            cut.cut = true;
            return cut;
        }
        ++taken;
        return Answer::json(200, done);
    });
    desk.play({script::Send{cmd::HangUp{}}});
    // The first try is still unanswered here.
    expect_left(desk);
    EXPECT_EQ(line(desk, 0), "call ended");
    release.set_value();

    all_answered(desk);
    EXPECT_TRUE(line(desk, 0).starts_with("hang up: ")) << line(desk, 0);
    // Tried again and again, also while the lobby is lost.
    desk.play({script::Disconnect{"SignalClose"}});
    next_try_after(desk, 1s);
    next_try_after(desk, 2s);
    engine_back = true;
    next_try_after(desk, 4s);
    EXPECT_EQ(last_hang_up_line(desk), "hang up: answered on try 4");
    EXPECT_EQ(taken, 1);
    desk.play({script::Advance{5min}});
    EXPECT_EQ(sent(desk), 4u);
    EXPECT_EQ(desk.count("POST", hangup_c1), 4u);
    EXPECT_TRUE(desk.window().connected());
}

TEST(DeskNetwork, AHangUpIsTriedAgainOnlyWhenTheAnswerWasNoAnswer) {
    struct Case {
        const char* name;
        std::vector<Answer> first;
        std::string said; // the first failure, shown
        std::size_t tries;
        std::string last;
        // The wait before each try after the first; the backoff's when none.
        std::vector<async::Duration> waits = {};
    };
    Answer cut = Answer::json(200, done);
    cut.cut = true;
    const auto busy = [](int status, std::optional<std::string> retry_after) {
        Answer a = Answer::json(status, R"({"success":false,"message":"slow down"})");
        if (retry_after)
            a.headers.emplace_back("Retry-After", *retry_after);
        return a;
    };
    const Case cases[] = {
        {"503 then 200",
         {Answer::json(503, R"({"success":false,"message":"engine down"})")},
         "hang up: engine down",
         2,
         "hang up: answered on try 2"},
        {"500 unreadable twice, then 200",
         {Answer::json(500, "<html>"), Answer::json(500, "<html>")},
         "",
         3,
         "hang up: answered on try 3"},
        {"401 then 200",
         {Answer::json(401, R"({"success":false})")},
         "hang up: this computer was signed out",
         2,
         "hang up: answered on try 2"},
        {"404",
         {Answer::json(404, R"({"success":false,"message":"no such call"})")},
         "hang up: no such call",
         1,
         "hang up: no such call"},
        {"409 unreadable", {Answer::json(409, "<html>")}, "", 1, ""},
        {"200 refusing",
         {Answer::json(200, R"({"success":false,"message":"not yours"})")},
         "hang up: not yours",
         1,
         "hang up: not yours"},
        {"400",
         {Answer::json(400, R"({"success":false,"message":"bad call id"})")},
         "hang up: bad call id",
         1,
         "hang up: bad call id"},
        {"429 with Retry-After 2, then 200",
         {busy(429, "2")},
         "hang up: slow down",
         2,
         "hang up: answered on try 2",
         {2s}},
        {"429 twice with Retry-After 45 and 600, then 200",
         {busy(429, "45"), busy(429, "600")},
         "hang up: slow down",
         3,
         "hang up: answered on try 3",
         {45s, 60s}},
        {"429 without Retry-After, then 200",
         {busy(429, std::nullopt)},
         "hang up: slow down",
         2,
         "hang up: answered on try 2",
         {1s}},
        {"408 unreadable, then 200",
         {Answer::json(408, "<html>")},
         "",
         2,
         "hang up: answered on try 2",
         {1s}},
        {"no answer, then 404",
         {cut, Answer::json(404, R"({"success":false,"message":"No such call."})")},
         "",
         2,
         "hang up: the call had ended, on try 2"},
        {"503, then 409",
         {Answer::json(503, R"({"success":false,"message":"engine down"})"),
          Answer::json(409, R"({"success":false,"message":"already ended"})")},
         "hang up: engine down",
         2,
         "hang up: the call had ended, on try 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        in_call(desk);
        for (const Answer& a : c.first)
            desk.engine().answer_once("POST", hangup_c1, a);
        desk.play({script::Send{cmd::HangUp{}}});
        expect_left(desk);
        all_answered(desk);
        const std::string first = line(desk, 0);
        EXPECT_TRUE(first.starts_with("hang up: ")) << first;
        if (!c.said.empty()) {
            EXPECT_EQ(first, c.said);
        }
        for (std::size_t n = 1; n < c.tries; ++n)
            next_try_after(desk, n <= c.waits.size() ? c.waits[n - 1] : n == 1 ? 1s : 2s);
        if (!c.last.empty()) {
            EXPECT_EQ(last_hang_up_line(desk), c.last);
        }
        // Only the first failure was told.
        EXPECT_EQ(line(desk, 0), first);
        desk.play({script::Advance{5min}});
        EXPECT_EQ(sent(desk), c.tries);
        EXPECT_EQ(desk.count("POST", hangup_c1), c.tries);
        EXPECT_FALSE(desk.exit()) << "a hang-up answer never signs the desk out";
    }
}

TEST(DeskNetwork, AHangUpWaitsUntilTheDateItsRetryAfterNames) {
    DeskRunner desk;
    in_call(desk);
    const std::time_t at = std::chrono::system_clock::to_time_t(desk.clock().utc_now() + 5s);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char date[64];
    ASSERT_GT(std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc), 0u);
    Answer busy = Answer::json(429, R"({"success":false,"message":"slow down"})");
    busy.headers.emplace_back("Retry-After", date);
    desk.engine().answer_once("POST", hangup_c1, busy);
    desk.play({script::Send{cmd::HangUp{}}});
    all_answered(desk);
    next_try_after(desk, 5s);
    EXPECT_EQ(last_hang_up_line(desk), "hang up: answered on try 2");
}

TEST(DeskNetwork, ACallHandedBackWhileItsHangUpIsOwedIsNotHungUpByTheOldTries) {
    DeskRunner desk;
    in_call(desk);
    desk.engine().answer("POST", hangup_c1, Answer::json(503, R"({"success":false})"));
    desk.play({script::Send{cmd::HangUp{}}});
    all_answered(desk);
    ASSERT_EQ(desk.count("POST", hangup_c1), 1u);

    // The service hands the same call back, as after a transfer back.
    desk.play({script::Packet{fixture("signal_ring.json")}, script::Send{cmd::Accept{}},
               script::CallEvent{ev::TrackSubscribed{caller}}});
    ASSERT_EQ(desk.window().screen(), "in-call");
    desk.play({script::Advance{2min}});
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u) << "an old try hung up the live call";
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_FALSE(desk.call_room()->dropped());

    // The agent's own hang-up is owed afresh, and tried until taken.
    desk.engine().answer_once("POST", hangup_c1, Answer::json(503, R"({"success":false})"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, done));
    desk.play({script::Send{cmd::HangUp{}}});
    EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 2u; }));
    // The retry counts from the 503's arrival, not from its sending: one
    // answer line for each leg.
    EXPECT_TRUE(desk.settle_until([&] { return answered(desk) == 2u; }));
    desk.play({script::Advance{2s}});
    EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 3u; }));
    EXPECT_TRUE(desk.settle_until([&] {
        return last_hang_up_line(desk) == "hang up: answered on try 2";
    })) << last_hang_up_line(desk);
    desk.play({script::Advance{2min}});
    EXPECT_EQ(desk.count("POST", hangup_c1), 3u);
}

TEST(DeskNetwork, AHangUpIsTriedForTenMinutes) {
    DeskRunner desk;
    in_call(desk);
    desk.engine().answer("POST", hangup_c1, Answer::json(503, R"({"success":false})"));
    desk.play({script::Send{cmd::HangUp{}}});
    all_answered(desk);
    async::Duration since_first{0};
    for (const async::Duration wait : {1s, 2s, 4s, 8s, 16s}) {
        next_try_after(desk, wait);
        since_first += wait;
    }
    while (since_first < desk::HANG_UP_PERSISTENCE) {
        next_try_after(desk, 30s);
        since_first += 30s;
        if (HasFatalFailure())
            return;
    }
    // 0, 1, 3, 7, 15 and 31 s, then every 30 s up to the try at 601 s.
    EXPECT_EQ(sent(desk), 25u);
    EXPECT_TRUE(last_hang_up_line(desk).ends_with("; not tried again")) << last_hang_up_line(desk);
    EXPECT_EQ(line(desk, 0), last_hang_up_line(desk));
    const std::size_t tries = sent(desk);
    desk.play({script::Advance{5min}});
    EXPECT_EQ(sent(desk), tries);
    EXPECT_EQ(desk.count("POST", hangup_c1), tries);
}

TEST(DeskNetwork, AQuitDuringTheTriesTriesOnceMoreBeforeTheLobbyCloses) {
    std::atomic<int> lobby_closed_at_hang_up{-1};
    DeskRunner desk;
    in_call(desk);
    desk.engine().answer("POST", hangup_c1, Answer::json(503, R"({"success":false})"));
    desk.play({script::Send{cmd::HangUp{}}});
    all_answered(desk);
    ASSERT_EQ(desk.count("POST", hangup_c1), 1u);

    desk.engine().answer("POST", hangup_c1, [&](const fake::Request&) {
        lobby_closed_at_hang_up = desk.lobby()->closed() ? 1 : 0;
        return Answer::json(200, done);
    });
    desk.play({script::CloseCommands{}});
    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(desk.count("POST", hangup_c1), 2u);
    EXPECT_EQ(lobby_closed_at_hang_up, 0);
    EXPECT_TRUE(desk.lobby()->closed());
}

TEST(DeskNetwork, AQuitWaitsForTheTryOnItsWayInsteadOfSendingAnother) {
    DeskRunner desk;
    in_call(desk);
    Answer slow = Answer::json(200, done);
    slow.delay = 300ms;
    desk.engine().answer("POST", hangup_c1, slow);
    desk.play({script::Send{cmd::HangUp{}}, script::CloseCommands{}});
    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(last_hang_up_line(desk), "");
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    EXPECT_TRUE(desk.lobby()->closed());
}

namespace {

// "m:ss" as seconds.
int seconds_of(const QString& text) {
    const auto parts = text.split(QLatin1Char(':'));
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

std::optional<std::string> stored_refresh(const fake::MemoryVault& vault) {
    const std::optional<Credentials> stored = auth::from_vault_text(vault.stored().value_or(""));
    return stored ? std::optional(stored->refresh_token) : std::nullopt;
}

} // namespace

namespace {

// An answer the engine holds until the test lets it go, or at most 30 s.
class Gate {
public:
    Gate() : released_(release_.get_future().share()) {}
    ~Gate() { open(); }
    fake::FakeEngine::Handler answer(Answer answer) const {
        return [released = released_, answer](const fake::Request&) {
            released.wait_for(30s);
            return answer;
        };
    }
    void open() {
        if (!opened_)
            release_.set_value();
        opened_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool opened_ = false;
};

int waited(DeskRunner& desk) {
    return seconds_of(desk.window().desk_rows().rows()[1].waited);
}

} // namespace

TEST(DeskNetwork, ARingComesAtOnceWhileATokenExchangeOrItsSaveIsHeld) {
    struct Case {
        const char* name;
        // The engine holds its answer to the exchange; otherwise the vault
        // holds the save of what it brought.
        bool engine_holds;
        // The client gives up on the held answer at its limit.
        bool limit;
    };
    const Case cases[] = {
        {"a slow answer", true, false},
        {"no answer until the limit", true, true},
        {"a vault that never answers", false, false},
    };
    const std::string exchange = "/v1/agent/token";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        fake::VaultInUse vault;
        DeskRunner desk;
        desk.clock().set_utc(std::chrono::sys_days{std::chrono::March / 5 / 2024} + 10h);
        if (c.limit)
            desk.limits = http::Limits{5s, 5s, http::BODY_LIMIT};
        // The token has 100 s left: the exchange comes due 10 s on.
        desk.paired = Paired{Credentials{desk.engine().url(), "device-1", "PERSONAL",
                                         auth::base64url(auth::new_key()->secret()), "refresh-0"},
                             "access-0", desk.clock().boot_now() + 100s};
        const Answer tokens =
            Answer::json(200, fake::tokens_body("device-1", "access-1", 300, "refresh-1"));
        desk.engine().answer("POST", exchange, [&, released, tokens](const fake::Request&) {
            if (c.engine_holds && !c.limit)
                released.wait_for(30s);
            return tokens;
        });
        if (c.limit) {
            // Past the client's limit, and the server free for any other
            // exchange, which would be answered at once.
            Answer late = tokens;
            late.delay = 12s;
            desk.engine().answer_once("POST", exchange, late);
        }
        if (!c.engine_holds)
            vault->hold_writes();
        in_call(desk);
        desk.play({script::Advance{10s}});
        ASSERT_EQ(desk.count("POST", exchange), 0u);

        // Hang up starts the exchange beside the loop (for the hang-up), and
        // the fetch after the call waits for it too, beside the loop.
        desk.await_requests = false;
        desk.play({script::Send{cmd::HangUp{}}, script::Advance{2s}});
        if (c.engine_holds)
            ASSERT_TRUE(desk.settle_until([&] { return desk.count("POST", exchange) == 1; }));
        else
            ASSERT_TRUE(desk.settle_until([&] { return vault->held() == 1; }));
        const int waited = seconds_of(desk.window().desk_rows().rows()[1].waited);

        desk.play({script::Packet{fixture("signal_ring_second.json")}});
        EXPECT_EQ(desk.window().screen(), "ringing");
        EXPECT_EQ(line(desk, 0), "ring +493055555555");
        EXPECT_TRUE(desk.ringer().playing().has_value());
        desk.play({script::Packet{R"({"type":"ring_cancel","callId":"c_3"})"}});
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_FALSE(desk.ringer().playing().has_value());
        // The waiting times go on with the ticks (the one that started the
        // fetch rendered none, so they may have stood a second behind).
        desk.play({script::Advance{3s}});
        const int now_waited = seconds_of(desk.window().desk_rows().rows()[1].waited);
        EXPECT_GE(now_waited, waited + 3);
        EXPECT_LE(now_waited, waited + 4);
        if (c.engine_holds) {
            EXPECT_EQ(vault->writes(), 0) << "the exchange answered while held";
        }

        if (c.limit) {
            // The hang-up and the fetch share the one exchange's failure:
            // neither sends another into the dead connection.
            desk.await_requests = true;
            desk.settle();
            EXPECT_EQ(lines_starting(desk, "desk: "), 1u);
            EXPECT_EQ(desk.count("POST", exchange), 1u);
            EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 1u);
        }
        release.set_value();
        vault->release_writes();
        desk.await_requests = true;
        desk.play({script::Advance{2s}});
        all_answered(desk);
        EXPECT_EQ(last_hang_up_line(desk).rfind("hang up: answered", 0), 0u)
            << last_hang_up_line(desk);
        EXPECT_TRUE(fake::spin_until([&] { return stored_refresh(*vault) == "refresh-1"; }))
            << stored_refresh(*vault).value_or("nothing");
    }
}

TEST(DeskNetwork, EveryFetchOfTheDeskWaitsBesideTheLoop) {
    struct Case {
        const char* name;
        std::vector<fake::Step> fetch;
        // The fetch waits for a token exchange the engine holds; otherwise
        // the engine holds the fetch's own answer.
        bool exchange;
    };
    const Case cases[] = {
        {"a lobby reconnect",
         {script::LobbyEvent{ev::Reconnecting{}}, script::LobbyEvent{ev::Reconnected{}}},
         true},
        {"a settings signal", {script::Packet{fixture("signal_config.json")}}, true},
        {"a lobby join", {script::Disconnect{"ServerShutdown"}, script::Advance{5s}}, false},
    };
    const std::string exchange = "/v1/agent/token";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::VaultInUse vault;
        DeskRunner desk;
        // Opened before the runner ends, which waits for what its engine holds.
        Gate gate;
        // The token has 100 s left: the exchange comes due 10 s on.
        desk.paired = Paired{Credentials{desk.engine().url(), "device-1", "PERSONAL",
                                         auth::base64url(auth::new_key()->secret()), "refresh-0"},
                             "access-0", desk.clock().boot_now() + 100s};
        const Answer tokens =
            Answer::json(200, fake::tokens_body("device-1", "access-1", 300, "refresh-1"));
        desk.engine().answer(
            "POST", exchange,
            c.exchange ? gate.answer(tokens) : [tokens](const fake::Request&) { return tokens; });
        desk.start();
        if (c.exchange)
            desk.play({script::Advance{10s}});
        else
            desk.engine().answer("GET", "/v1/agent/me",
                                 gate.answer(Answer::file(200, "desk_me.json")));
        const std::size_t fetched = desk.count("GET", "/v1/agent/me");

        desk.await_requests = false;
        desk.play(c.fetch);
        ASSERT_TRUE(desk.settle_until([&] {
            return c.exchange ? desk.count("POST", exchange) == 1
                              : desk.count("GET", "/v1/agent/me") == fetched + 1;
        }));
        desk.play({script::Packet{fixture("signal_ring.json")}});
        EXPECT_EQ(desk.window().screen(), "ringing") << "the ring waited for the fetch";
        gate.open();
        desk.await_requests = true;
        desk.settle();
        EXPECT_TRUE(
            desk.settle_until([&] { return desk.count("GET", "/v1/agent/me") == fetched + 1; }));
    }
}

TEST(DeskNetwork, AQuitSavesWhatTheVaultRefusedBeforeItTriesTheEngine) {
    const Error locked("could not save to the password vault", {"the keyring is locked"});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex seen;
    std::optional<std::string> vault_at_hang_up;
    fake::VaultInUse vault;
    vault->refuse_writes(locked, 1000);
    DeskRunner desk;
    desk.limits = http::Limits{5s, 5s, http::BODY_LIMIT};
    desk.engine().rotate_tokens(300);
    desk.paired =
        Paired::from_vault(Credentials{desk.engine().url(), "device-1", "PERSONAL",
                                       auth::base64url(auth::new_key()->secret()), "refresh-0"},
                           desk.clock());
    in_call(desk);
    ASSERT_EQ(desk.count("POST", "/v1/agent/token"), 1u);
    ASSERT_TRUE(desk.settle_until([&] { return vault->writes() >= 1; }));
    EXPECT_EQ(vault->stored(), std::nullopt);

    // The engine goes away: the hang-up at quit gets no answer. The vault is
    // back just before the quit, with no tick since.
    desk.engine().answer("POST", hangup_c1, [&, released](const fake::Request&) {
        {
            std::lock_guard guard(seen);
            vault_at_hang_up = stored_refresh(*vault).value_or("nothing");
        }
        released.wait_for(30s);
        return Answer::json(200, done);
    });
    vault->refuse_writes(locked, 0);
    desk.play({script::CloseCommands{}});
    ASSERT_TRUE(desk.settle_until([&] { return desk.exit().has_value(); }));
    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(stored_refresh(*vault), "refresh-1");
    {
        std::lock_guard guard(seen);
        EXPECT_EQ(vault_at_hang_up, "refresh-1") << "saved only after the hang-up went out";
    }
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    release.set_value();
    // The request the quit gave up on ends with its connection before the
    // test does: Qt's network thread may still be letting its parts go as
    // the process ends, and the sanitized run would call them leaked.
    EXPECT_TRUE(desk.settle_until([&] { return desk.engine().open_connections() == 0; }, 10s));
}

TEST(DeskNetwork, ACallWhoseHandOverLostItsAnswerIsHungUp) {
    struct Way {
        std::string name;
        std::string call_id;
        std::string request; // the one whose answer hands the call over
        std::string said;    // the activity line's prefix
        std::vector<fake::Step> steps;
    };
    const std::vector<Way> ways = {
        {"accept",
         "c_1",
         "/v1/agent/calls/c_1/accept",
         "error: ",
         {script::Packet{fixture("signal_ring.json")}, script::Send{cmd::Accept{}}}},
        {"take", "c_1", "/v1/agent/calls/c_1/take", "error: ", {script::Send{cmd::Take{"c_1"}}}},
        {"outgoing",
         "c_2",
         "/v1/agent/calls/c_2/join",
         "can't join the call: ",
         {script::Packet{fixture("signal_outgoing.json")}}},
    };
    struct Lost {
        std::string name;
        Answer answer;
        bool given_back; // the engine may have handed the call over
    };
    Answer late = Answer::file(200, "call_token.json");
    late.delay = 3s; // past the client's limit
    Answer cut = Answer::file(200, "call_token.json");
    cut.cut = true;
    const std::vector<Lost> answers = {
        {"timed out", late, true},
        {"cut", cut, true},
        {"unreadable", Answer::json(200, R"({"success":tr)"), true},
        {"a success without its token", Answer::json(200, done), true},
        {"refused", Answer::json(404, R"({"success":false,"message":"no such call"})"), false},
        {"an engine fault", Answer::json(503, R"({"success":false,"message":"busy"})"), false},
    };
    for (const Way& way : ways) {
        for (const Lost& lost : answers) {
            SCOPED_TRACE(way.name + ", " + lost.name);
            const std::string hang_up = "/v1/agent/calls/" + way.call_id + "/hangup";
            DeskRunner desk;
            desk.limits = http::Limits{1s, 1s, http::BODY_LIMIT};
            desk.engine().answer("POST", way.request, lost.answer);
            // An engine that never handed the call over knows it no more.
            desk.engine().answer(
                "POST", hang_up,
                Answer::json(404, R"({"success":false,"message":"no such call"})"));
            desk.start();
            desk.play(way.steps);

            EXPECT_EQ(desk.window().screen(), "idle");
            EXPECT_EQ(line(desk, 0).rfind(way.said, 0), 0u) << line(desk, 0);
            EXPECT_FALSE(desk.ringer().playing().has_value());
            EXPECT_EQ(desk.rooms().rooms().size(), 1u) << "a call room was joined";
            const std::string notice = desk.window().join_notice().toStdString();
            if (lost.given_back) {
                EXPECT_EQ(notice.rfind("Couldn't join the call: ", 0), 0u) << notice;
                ASSERT_TRUE(
                    desk.settle_until([&] { return desk.count("POST", hang_up) == 1; }, 10s));
                // Its 404 ends the tries without a word to the agent.
                EXPECT_TRUE(desk.settle_until(
                    [&] { return lines_starting(desk, "hang up: the call had ended") == 1; }, 10s));
            } else {
                EXPECT_EQ(notice, "");
                EXPECT_EQ(line(desk, 0),
                          way.said + (lost.name == "refused" ? "no such call" : "busy"));
            }
            desk.play({script::Advance{2min}});
            EXPECT_EQ(desk.count("POST", hang_up), lost.given_back ? 1u : 0u);
            for (const std::string& said : desk.activity())
                EXPECT_EQ(said.rfind("hang up: ", 0), std::string::npos) << said;

            // Nothing holds the desk: the next ring rings.
            desk.play({script::Packet{fixture("signal_ring_second.json")}});
            EXPECT_EQ(desk.window().screen(), "ringing");
            EXPECT_EQ(desk.window().join_notice(), QString());
        }
    }
}

TEST(DeskNetwork, ARingComesAtOnceWhileTheEngineHoldsWhatTheAgentAsked) {
    struct Case {
        std::string name;
        std::string method;
        std::string target; // the request the engine holds
        std::vector<fake::Step> asked;
        // What the answer brings once it comes: a fetch of the desk, or the pad's hits.
        bool fetches;
    };
    const std::vector<Case> cases = {
        {"New call", "GET", "/v1/agent/search?digits=", {script::Send{cmd::OpenDialPad{}}}, false},
        {"a key on the pad",
         "GET",
         "/v1/agent/search?digits=4",
         {script::Send{cmd::OpenDialPad{}}, script::Send{cmd::DialKey{"4"}}},
         false},
        {"I'm back", "POST", "/v1/agent/available", {script::Send{cmd::ImBack{}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        Gate gate;
        desk.clock().set_utc(std::chrono::sys_days{std::chrono::March / 5 / 2024} + 10h);
        desk.engine().answer(
            c.method, c.target,
            gate.answer(c.fetches ? Answer::json(200, done) : Answer::file(200, "search.json")));
        desk.start();
        const std::size_t fetched = desk.count("GET", "/v1/agent/me");
        desk.await_requests = false;
        desk.play(c.asked);
        ASSERT_TRUE(desk.settle_until([&] { return desk.count(c.method, c.target) == 1; }));
        if (!c.fetches) {
            // The pad shows at once, with every key.
            EXPECT_EQ(desk.window().screen(), "dialpad");
            EXPECT_EQ(desk.window().dial_text(), c.target.ends_with('4') ? "4" : "");
        }
        const int before = waited(desk);

        desk.play({script::Packet{fixture("signal_ring.json")}});
        EXPECT_EQ(desk.window().screen(), "ringing");
        EXPECT_EQ(line(desk, 0), "ring +4917011111");
        desk.play({script::Packet{R"({"type":"ring_cancel","callId":"c_1"})"}});
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_FALSE(desk.ringer().playing().has_value());
        desk.play({script::Advance{3s}});
        EXPECT_GE(waited(desk), before + 3) << "the waiting times stood still";

        gate.open();
        desk.await_requests = true;
        desk.settle();
        if (c.fetches) {
            EXPECT_TRUE(desk.settle_until(
                [&] { return desk.count("GET", "/v1/agent/me") == fetched + 1; }));
        } else {
            EXPECT_EQ(desk.window().search_results()->count(), 2);
        }
    }
}

TEST(DeskNetwork, KeysTypedDuringAHeldSearchEndInOneSearchForTheWholeText) {
    DeskRunner desk;
    Gate first;
    Gate last;
    desk.engine().answer("GET", "/v1/agent/search?digits=R",
                         first.answer(Answer::file(200, "search.json")));
    desk.engine().answer(
        "GET", "/v1/agent/search?digits=Raj",
        last.answer(Answer::json(
            200, R"({"success":true,"data":[{"number":"+4930111","name":"Raj","calls":0}]})")));
    desk.start();
    // The empty text's search finds nothing here.
    desk.play({script::Send{cmd::OpenDialPad{}}});
    ASSERT_EQ(desk.window().search_results()->count(), 0);
    desk.await_requests = false;
    desk.play({script::Send{cmd::DialKey{"R"}}});
    ASSERT_TRUE(
        desk.settle_until([&] { return desk.count("GET", "/v1/agent/search?digits=R") == 1; }));
    const std::vector<std::pair<std::string, std::string>> keys = {{"a", "Ra"}, {"j", "Raj"}};
    for (const auto& [key, text] : keys) {
        desk.play({script::Send{cmd::DialKey{key}}});
        EXPECT_EQ(desk.window().dial_text().toStdString(), text);
    }
    // One search on its way at a time.
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits=Raj"), 0u);

    // The held answer is for a text no longer typed: its hits never show,
    // and the whole text is searched next.
    first.open();
    ASSERT_TRUE(
        desk.settle_until([&] { return desk.count("GET", "/v1/agent/search?digits=Raj") == 1; }));
    desk.settle();
    EXPECT_EQ(desk.window().search_results()->count(), 0);
    EXPECT_EQ(desk.window().dial_text(), "Raj");

    last.open();
    desk.await_requests = true;
    desk.settle();
    ASSERT_EQ(desk.window().search_results()->count(), 1);
    EXPECT_EQ(desk.window().search_results()->rows()[0].title, "Raj");
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits=Ra"), 0u);
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits=R"), 1u);
}
