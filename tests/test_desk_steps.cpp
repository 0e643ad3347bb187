// The desk's steps called one by one, outside its loop.
#include "desk.h"
#include "engine.h"
#include "fakes/desk_runner.h"
#include "fakes/wait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::DeskRunner;
using Lines = std::vector<std::string>;
using RingerCall = tellvane_test::RecordingRinger::Call;

namespace {

// One fetch of the desk answer, kept as the loop keeps the fetches it makes.
void fetch_and_keep(Desk& desk) {
    // fake::wait_for blocks until the engine's desk fetch completes, and its result goes to
    // keep_answer whether it succeeded or failed. The failing case is what the sign-out test below
    // relies on.
    desk.keep_answer(fake::wait_for(desk.engine->desk()));
}

Lines lines(const Desk& desk) {
    // Copies the desk's activity lines into a vector so they compare against Lines. They are
    // newest first, as the say test shows.
    return Lines(desk.activity.begin(), desk.activity.end());
}

// A call that the desk holds without a room behind it.
desk::Call call(std::string id, async::Instant started, bool answered) {
    // Every other field keeps its default. The tick tests below need only the id, the start and
    // whether the call was answered.
    desk::Call c;
    c.call_id = std::move(id);
    c.started = started;
    c.answered = answered;
    return c;
}

} // namespace

TEST(DeskSteps, SayKeepsTheThreeNewestLines) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    for (const char* text : {"A", "B", "C", "D"})
        desk.say(text);
    // The window shows lines only once postings run. It keeps the three newest, newest on top,
    // while the log keeps all four in the order they were said.
    runner.run_postings();
    EXPECT_EQ(lines(desk), (Lines{"D", "C", "B"}));
    EXPECT_EQ(runner.window().activity_log(), "D\nC\nB");
    EXPECT_EQ(runner.logged(), (Lines{"A", "B", "C", "D"}));

    // A repeated line and an empty line are both kept as lines of their own, so the window reads
    // "\nD\nD" with the empty line on top.
    desk.say("D");
    desk.say("");
    runner.run_postings();
    EXPECT_EQ(runner.window().activity_log(), "\nD\nD");
}

TEST(DeskSteps, ShowStatePostsTheScreenWithoutRaisingTheWindow) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.show_state(Screen::DialPad);
    runner.run_postings();
    EXPECT_EQ(runner.window().screen(), "dialpad");
    // The screen changes, but brought_up stays 0: showing a state does not raise the window.
    EXPECT_EQ(runner.window().brought_up(), 0);
}

TEST(DeskSteps, StopRingingForgetsTheRingAndSilencesTheRinger) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.ring = desk::Ring{"c1", "Dora"};
    runner.ringer().start(INCOMING_RING);
    // Clears the ring, silences the ringer and posts the idle screen, with no activity line.
    desk.stop_ringing();
    runner.run_postings();
    EXPECT_FALSE(desk.ring);
    EXPECT_FALSE(runner.ringer().playing());
    EXPECT_EQ(runner.window().activity_log(), "");
    EXPECT_EQ(runner.window().screen(), "idle");

    // Nothing pending: nothing changes and nothing is posted.
    desk.stop_ringing();
    runner.run_postings();
    EXPECT_FALSE(runner.ringer().playing());
    // The second call posts nothing at all, so the tray records no report.
    EXPECT_EQ(runner.tray().reports().size(), 0u);
}

TEST(DeskSteps, CallRoomEventsSayWhoLeftAndWhoIsHeard) {
    struct Case {
        room::RoomEvent event;
        const char* line;
    } cases[] = {
        {room::event::ParticipantDisconnected{"sip_+4930123"}, "the caller hung up"},
        {room::event::ParticipantDisconnected{"sip_"}, "the caller hung up"},
        {room::event::ParticipantDisconnected{"sip"}, "left: sip"},
        {room::event::ParticipantDisconnected{"agent_7"}, "left: agent_7"},
        {room::event::TrackSubscribed{"sip_+4930123"}, "hearing sip_+4930123"},
    };
    for (const Case& c : cases) {
        DeskRunner runner;
        Desk desk = runner.make_desk();
        fake::wait_for(desk.on_call(c.event));
        EXPECT_EQ(lines(desk), (Lines{c.line}));
    }

    DeskRunner runner;
    Desk desk = runner.make_desk();
    // A room disconnect, the end of the event stream (nullopt) and a reconnect each add no
    // activity line.
    fake::wait_for(desk.on_call(room::event::Disconnected{"RoomDeleted"}));
    fake::wait_for(desk.on_call(std::nullopt));
    fake::wait_for(desk.on_call(room::event::Reconnecting{}));
    EXPECT_TRUE(desk.activity.empty());
}

TEST(DeskSteps, TheTickWritesTheClockOfAnAnsweredCall) {
    struct Case {
        async::Duration elapsed;
        const char* text;
    } cases[] = {{59s, "0:59"}, {60s, "1:00"}, {3599s, "59:59"}, {3600s, "1:00:00"}};
    for (const Case& c : cases) {
        DeskRunner runner;
        Desk desk = runner.make_desk();
        // Advancing two hours first keeps the call's start, now minus at most one hour, after the
        // clock's starting point.
        runner.clock().advance(2h);
        // Puts the lobby retry an hour ahead, so this tick has no retry due.
        desk.lobby_retry_at = runner.clock().now() + 1h;
        desk.call = call("c1", runner.clock().now() - c.elapsed, true);
        fake::wait_for(desk.on_tick());
        runner.run_postings();
        EXPECT_EQ(runner.window().call_timer(), c.text);
    }
}

TEST(DeskSteps, AnUnansweredCallShowsNoClock) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.lobby_retry_at = runner.clock().now() + 1h;
    desk.call = call("c1", runner.clock().now(), false);
    runner.clock().advance(30s);
    fake::wait_for(desk.on_tick());
    runner.run_postings();
    // After 30s the timer still shows the window's own "00:00", unlike the tick's "0:59" format:
    // the tick writes no clock for an unanswered call.
    EXPECT_EQ(runner.window().call_timer(), "00:00");
}

TEST(DeskSteps, ATickThatRefetchesDoesNotRenderASecondTime) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.lobby_retry_at = runner.clock().now() + 1h;
    fetch_and_keep(desk);
    ASSERT_TRUE(desk.state.desk);
    ASSERT_GT(desk.state.desk->departments[0].waiting, 0);
    const std::size_t reports = runner.tray().reports().size();

    // A refetch due now: the tick clears refetch_at and starts the fetch in fetches without
    // rendering, so the report count stays the same.
    desk.refetch_at = runner.clock().now();
    fake::wait_for(desk.on_tick());
    EXPECT_FALSE(desk.refetch_at);
    // The fetch runs beside the tick; its answer renders once, as it comes.
    EXPECT_TRUE(desk.fetches->busy());
    EXPECT_EQ(runner.tray().reports().size(), reports);
    std::optional<Result<DeskView>> answer = fake::wait_for(desk.fetches->answers().recv());
    ASSERT_TRUE(answer);
    desk.on_fetched(std::move(*answer));
    EXPECT_FALSE(desk.fetches->busy());
    // Two GETs in all: one from fetch_and_keep above and one from the tick. Only on_fetched
    // renders, adding a single report.
    EXPECT_EQ(runner.count("GET", "/v1/agent/me"), 2u);
    EXPECT_EQ(runner.tray().reports().size(), reports + 1);

    // A refetch that is not due yet waits, and the waiting callers render.
    desk.refetch_at = runner.clock().now() + 2s;
    fake::wait_for(desk.on_tick());
    // A refetch not yet due keeps refetch_at and sends no GET, yet the tick still renders once,
    // adding report number two.
    EXPECT_TRUE(desk.refetch_at);
    EXPECT_EQ(runner.count("GET", "/v1/agent/me"), 2u);
    EXPECT_EQ(runner.tray().reports().size(), reports + 2);
}

TEST(DeskSteps, AFailedRefetchAfterSignOutSaysNothing) {
    DeskRunner runner;
    runner.engine().answer(
        "GET", "/v1/agent/me",
        fake::Answer::json(500, R"({"success":false,"message":"engine fault"})"));
    Desk desk = runner.make_desk();
    // With signed_out set, the 500 answer adds no activity line.
    desk.signed_out = true;
    fetch_and_keep(desk);
    EXPECT_TRUE(desk.activity.empty());
}

TEST(DeskSteps, ASuccessfulRefetchReplacesPatchedValues) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    fetch_and_keep(desk);
    // Patches the sales queue to 9 waiting. The next fetch puts back the fetched 2 waiting and 2
    // callers, while connected, which the fetch does not carry, stays true.
    desk.state.set_queue("dp_sales", 9, std::nullopt, {});
    desk.state.connected = true;
    fetch_and_keep(desk);
    EXPECT_EQ(desk.state.desk->departments[0].waiting, 2);
    EXPECT_EQ(desk.state.desk->departments[0].callers.size(), 2u);
    EXPECT_TRUE(desk.state.connected);
}

TEST(DeskSteps, LosingTheLobbyForgetsTheRingAndLeavesACallsScreenAlone) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.ring = desk::Ring{"c1", "Dora"};
    runner.ringer().start(INCOMING_RING);
    desk.state.connected = true;
    runner.window().set_screen("ringing");
    desk.lobby_lost("ServerShutdown");
    runner.run_postings();
    EXPECT_FALSE(desk.ring);
    EXPECT_FALSE(runner.ringer().playing());
    EXPECT_FALSE(desk.state.connected);
    // Losing the lobby schedules a retry five seconds from now.
    EXPECT_EQ(desk.lobby_retry_at, runner.clock().now() + 5s);
    EXPECT_EQ(runner.window().screen(), "idle");
    EXPECT_EQ(runner.window().activity_log(), "disconnected (ServerShutdown), retrying");

    desk.call = call("c2", runner.clock().now(), true);
    runner.window().set_screen("in-call");
    // With a call held, losing the lobby leaves the in-call screen and the call untouched.
    desk.lobby_lost("closed");
    runner.run_postings();
    EXPECT_EQ(runner.window().screen(), "in-call");
    EXPECT_TRUE(desk.call);
}

TEST(DeskSteps, BothFlagsEndTheDeskUnpaired) {
    DeskRunner runner;
    Desk desk = runner.make_desk();
    desk.signed_out = true;
    desk.shift_ended = true;
    // With both flags set, signed_out decides the outcome: the desk ends Unpaired rather than
    // ShiftOver.
    Desk::Outcome outcome = fake::wait_for(Desk::run(std::move(desk)));
    EXPECT_EQ(outcome.first, DeskExit::Unpaired);

    Desk ended = runner.make_desk();
    ended.shift_ended = true;
    EXPECT_EQ(fake::wait_for(Desk::run(std::move(ended))).first, DeskExit::ShiftOver);
}
