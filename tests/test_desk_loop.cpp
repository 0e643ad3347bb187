/*
 * Drives the desk's main loop in virtual time through the fake runner and checks what it requests,
 * shows and logs as the lobby is joined, lost and joined again, and as the desk is fetched and
 * fetched again. Each test builds a DeskRunner and may set engine answers or room failures before
 * start(). It then feeds script steps through play(): Advance moves the clock, while Disconnect,
 * LobbyEvent, Packet and CloseCommands stand for what the lobby and window deliver. Results are
 * read back from the runner's recorded requests, its activity lines (newest first), its log
 * (oldest first), and the window, tray and ringer.
 */
#include "desk.h"
#include "fakes/desk_runner.h"
#include "logging.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::DeskRunner;
using fake::Step;
namespace script = fake::script;

namespace {

using Lines = std::vector<std::string>;

// Requests are recorded as method and path. A full join is this token request followed by the desk
// fetch, so a good start records both, in that order.
const std::string token = "POST /v1/agent/lobby-token";
const std::string me = "GET /v1/agent/me";
// The activity and log line for a joined lobby, built from the runner's lobby room name.
const std::string connected = std::string("connected (") + DeskRunner::lobby_room + ")";

} // namespace

// start() runs the first tick, which joins without waiting. It requests the token, connects the
// room with the token from that answer, then fetches the desk, and the tray's last report carries
// the fetched status.
TEST(DeskLoop, FirstTickJoinsTheLobbyAtOnce) {
    DeskRunner desk;
    desk.start();

    EXPECT_EQ(desk.requests(), (Lines{token, me}));
    ASSERT_EQ(desk.rooms().connects().size(), 1u);
    EXPECT_EQ(desk.rooms().connects()[0].url, DeskRunner::lobby_url);
    EXPECT_EQ(desk.rooms().connects()[0].token, "lobby-secret");
    EXPECT_EQ(desk.activity(), (Lines{connected}));
    EXPECT_EQ(desk.logged(), (Lines{connected}));
    EXPECT_TRUE(desk.window().connected());
    EXPECT_EQ(desk.window().greeting(), "Good evening, Ana.");
    ASSERT_FALSE(desk.tray().reports().empty());
    EXPECT_EQ(desk.tray().reports().back().status, "AVAILABLE");
    EXPECT_TRUE(desk.tray().reports().back().connected);
    EXPECT_FALSE(desk.exit());
}

// answer_once fails only the first token request. The 503's message becomes the activity line, and
// the retry gets the standing answer.
TEST(DeskLoop, AFailedJoinSaysSoOnceAndRetriesFiveSecondsLater) {
    DeskRunner desk;
    desk.engine().answer_once("POST", "/v1/agent/lobby-token",
                              fake::Answer::json(503, R"({"success":false,"message":"down"})"));
    desk.start();

    EXPECT_EQ(desk.activity(), (Lines{"can't reach Quelbrin: down"}));
    EXPECT_EQ(desk.requests(), (Lines{token}));
    EXPECT_FALSE(desk.window().connected());

    // The ticks in between neither retry nor say anything.
    desk.play({script::Advance{4s}});
    EXPECT_EQ(desk.requests(), (Lines{token}));
    EXPECT_EQ(desk.activity().size(), 1u);

    desk.play({script::Advance{1s}});
    // The retry joins fully, so a token request and a desk fetch follow the first token request,
    // and the connected line goes above the failure line.
    EXPECT_EQ(desk.requests(), (Lines{token, token, me}));
    ASSERT_EQ(desk.activity().size(), 2u);
    EXPECT_EQ(desk.activity()[0], connected);
    EXPECT_TRUE(desk.window().connected());
}

// A failed room connect is told with the same prefix as a failed token request and is retried
// after the same 5 s.
TEST(DeskLoop, AFailedRoomConnectionIsRetriedAsWell) {
    DeskRunner desk;
    desk.rooms().fail_next_connect("no route to the media service");
    desk.start();

    EXPECT_EQ(desk.activity(), (Lines{"can't reach Quelbrin: no route to the media service"}));
    // There is no desk fetch, since the fetch only follows a room connect that succeeded.
    EXPECT_EQ(desk.requests(), (Lines{token}));
    desk.play({script::Advance{5s}});
    EXPECT_EQ(desk.rooms().connects().size(), 2u);
    EXPECT_EQ(desk.activity()[0], connected);
}

// A 401 on the token request ends the desk with Unpaired before anything is shown: there is no
// activity line, tray report or room connect.
TEST(DeskLoop, SignedOutOnTheJoinEndsTheDeskUnpairedWithoutALine) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/lobby-token",
                         fake::Answer::json(401, R"({"success":false})"));
    desk.start();

    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    EXPECT_TRUE(desk.activity().empty());
    EXPECT_EQ(desk.requests(), (Lines{token}));
    EXPECT_TRUE(desk.tray().reports().empty());
    EXPECT_TRUE(desk.rooms().connects().empty());
    // The command receiver comes back, still connected to its senders.
    ASSERT_TRUE(desk.handed_back());
    ASSERT_TRUE(desk.sender()->send(desk::command::ImBack{}));
    EXPECT_TRUE(desk.handed_back()->try_recv().value.has_value());
}

// A Disconnect ends the lobby. The old room is released, the window goes idle and offline, the
// tray reports disconnected and the ringer's last call is Stop. The join comes back 5 s later with
// a new token and a new fetch.
TEST(DeskLoop, ALostLobbyIsRejoinedFiveSecondsLater) {
    DeskRunner desk;
    desk.start();
    auto first = desk.lobby();
    desk.play({script::Disconnect{"ServerShutdown"}});

    EXPECT_EQ(desk.activity(), (Lines{"disconnected (ServerShutdown), retrying", connected}));
    EXPECT_TRUE(first->released());
    EXPECT_FALSE(desk.window().connected());
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_FALSE(desk.tray().reports().back().connected);
    ASSERT_FALSE(desk.ringer().calls().empty());
    EXPECT_EQ(desk.ringer().calls().back().kind, tellvane_test::RecordingRinger::Call::Kind::Stop);

    desk.play({script::Advance{4s}});
    EXPECT_EQ(desk.rooms().connects().size(), 1u);
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.rooms().connects().size(), 2u);
    // The new join connects a new lobby object, not the released one.
    EXPECT_NE(desk.lobby(), first);
    EXPECT_EQ(desk.requests(), (Lines{token, me, token, me}));
    EXPECT_EQ(desk.activity()[0], connected);
    EXPECT_TRUE(desk.window().connected());
}

// A lobby event stream that ends without a Disconnected event is told with the cause "closed" and
// handled like any other disconnect.
TEST(DeskLoop, AnEndedLobbyStreamCountsAsClosed) {
    DeskRunner desk;
    desk.start();
    desk.play({script::LobbyEnd{}});
    EXPECT_EQ(desk.activity()[0], "disconnected (closed), retrying");
    EXPECT_FALSE(desk.window().connected());
}

// The activity list holds at most three lines and drops the oldest, while the log keeps every
// line. Four lines happen here: the log shows all four, oldest first, and the activity list shows
// the newest three.
TEST(DeskLoop, ActivityKeepsTheThreeNewestLines) {
    DeskRunner desk;
    desk.start();
    desk.play({script::Disconnect{"SignalClose"}, script::Advance{5s},
               script::Disconnect{"SignalClose"}});
    EXPECT_EQ(desk.activity(), (Lines{"disconnected (SignalClose), retrying", connected,
                                      "disconnected (SignalClose), retrying"}));
    EXPECT_EQ(desk.logged(), (Lines{connected, "disconnected (SignalClose), retrying", connected,
                                    "disconnected (SignalClose), retrying"}));
}

// Once the desk handles Disconnected it releases that lobby, so the Reconnected queued behind it
// is never read. No fetch follows, and the window stays offline.
TEST(DeskLoop, EventsQueuedInAReleasedLobbyNeverArrive) {
    DeskRunner desk;
    desk.start();
    auto lobby = desk.lobby();
    // Both wait in the stream before the desk looks at the first.
    lobby->push(room::event::Disconnected{"Migration"});
    lobby->push(room::event::Reconnected{});
    // A zero advance runs one tick without moving the clock, so the queued events are read only
    // here.
    desk.play({script::Advance{0s}});

    EXPECT_EQ(desk.activity()[0], "disconnected (Migration), retrying");
    EXPECT_FALSE(desk.window().connected());
    EXPECT_EQ(desk.requests(), (Lines{token, me}));
}

// Reconnecting marks the desk offline with one more tray report and no request. Reconnected marks
// it online and fetches the desk again, with no new token and no new room connect.
TEST(DeskLoop, ReconnectingThenReconnectedFetchesTheDeskAgain) {
    DeskRunner desk;
    desk.start();
    const std::size_t reports = desk.tray().reports().size();

    desk.play({script::LobbyEvent{room::event::Reconnecting{}}});
    EXPECT_FALSE(desk.window().connected());
    ASSERT_EQ(desk.tray().reports().size(), reports + 1);
    EXPECT_FALSE(desk.tray().reports().back().connected);
    EXPECT_EQ(desk.requests(), (Lines{token, me}));

    desk.play({script::LobbyEvent{room::event::Reconnected{}}});
    EXPECT_TRUE(desk.window().connected());
    EXPECT_TRUE(desk.tray().reports().back().connected);
    EXPECT_EQ(desk.requests(), (Lines{token, me, me}));
    // Neither notice is an activity line, and the lobby stays joined.
    EXPECT_EQ(desk.activity(), (Lines{connected}));
    EXPECT_EQ(desk.rooms().connects().size(), 1u);
}

TEST(DeskLoop, WaitingCallersAreRenderedAgainEveryTick) {
    DeskRunner desk;
    // Waiting times are computed from this clock. Each tick with callers waiting redraws them and
    // sends a tray report: 1 s adds one report and 3 s add three, while the first caller's wait
    // moves from 1:30 to 1:31 to 1:34.
    desk.clock().set_utc(std::chrono::sys_days{std::chrono::March / 5 / 2024} + 10h);
    desk.start();
    const std::size_t reports = desk.tray().reports().size();
    // Sales's header, its two callers and foot, then Support's header and foot.
    ASSERT_EQ(desk.window().desk_rows().count(), 6);
    EXPECT_EQ(desk.window().desk_rows().rows()[1].waited, "1:30");

    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.tray().reports().size(), reports + 1);
    EXPECT_EQ(desk.window().desk_rows().rows()[1].waited, "1:31");
    desk.play({script::Advance{3s}});
    EXPECT_EQ(desk.tray().reports().size(), reports + 4);
    EXPECT_EQ(desk.window().desk_rows().rows()[1].waited, "1:34");
    EXPECT_EQ(desk.window().queue_text(), "2 waiting in Sales · longest 2:04");
    // The redraws fetch nothing; only the join's two requests stand.
    EXPECT_EQ(desk.requests(), (Lines{token, me}));
}

// With the quiet fixture answering the fetch, the ticks add no tray report.
TEST(DeskLoop, NoCallersWaitingMeansNoRenderOnTicks) {
    DeskRunner desk;
    desk.engine().answer("GET", "/v1/agent/me", fake::Answer::file(200, "desk_quiet.json"));
    desk.start();
    const std::size_t reports = desk.tray().reports().size();
    desk.play({script::Advance{3s}});
    EXPECT_EQ(desk.tray().reports().size(), reports);
}

// A 200 answer without data counts as a failed fetch. Its line lands above the connected line,
// because the fetch follows the connect, and the greeting keeps its default.
TEST(DeskLoop, AFailedRefetchSaysSoAndKeepsTheWindow) {
    DeskRunner desk;
    desk.engine().answer("GET", "/v1/agent/me", fake::Answer::json(200, R"({"success":true})"));
    desk.start();

    EXPECT_EQ(desk.activity(), (Lines{"desk: desk: answer had no data", connected}));
    EXPECT_EQ(desk.window().greeting(), "Hello");
    EXPECT_FALSE(desk.exit());
}

// For a refused fetch, the engine's message is the cause shown after the "desk: " prefix.
TEST(DeskLoop, ARefusedRefetchSaysSoWithItsCause) {
    DeskRunner desk;
    desk.engine().answer("GET", "/v1/agent/me",
                         fake::Answer::json(500, R"({"success":false,"message":"engine fault"})"));
    desk.start();

    EXPECT_EQ(desk.activity(), (Lines{"desk: engine fault", connected}));
}

namespace {

// This answer is served eight times in a row in the test below, so the ninth fetch gets the
// standing desk answer.
const fake::Answer engine_fault =
    fake::Answer::json(500, R"({"success":false,"message":"engine fault"})");
const std::string not_loaded = "Couldn't load your desk: engine fault";

} // namespace

// A failed fetch while the lobby is joined shows a load notice instead of the offline banner.
// Retries then back off: waits of 2, 4, 8, 16 and 32 s, then capped at 60 s.
TEST(DeskLoop, ADeskThatCouldNotBeLoadedSaysSoAndTriesAgainLessOftenUntilItLoads) {
    DeskRunner desk;
    for (int i = 0; i < 8; ++i)
        desk.engine().answer_once("GET", "/v1/agent/me", engine_fault);
    desk.start();

    // Said on the desk, and the lobby is joined: no reconnecting banner.
    EXPECT_EQ(desk.window().load_notice().toStdString(), not_loaded);
    EXPECT_TRUE(desk.window().connected());
    ASSERT_FALSE(desk.tray().reports().empty());
    EXPECT_TRUE(desk.tray().reports().back().connected);
    EXPECT_EQ(desk.window().greeting(), "Hello");
    EXPECT_EQ(desk.activity(), (Lines{"desk: engine fault", connected}));

    std::size_t fetches = 1;
    // Each wait is checked to the second: one second short brings no fetch, and the full wait
    // brings exactly one. Seven retries plus the first fetch use all eight failing answers.
    for (const int wait : {2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(wait);
        desk.play({script::Advance{std::chrono::seconds(wait - 1)}});
        EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches);
        desk.play({script::Advance{1s}});
        EXPECT_EQ(desk.count("GET", "/v1/agent/me"), ++fetches);
        EXPECT_EQ(desk.window().load_notice().toStdString(), not_loaded);
        EXPECT_TRUE(desk.window().connected());
    }

    // The ninth answer is the desk: shown as usual, and no more tries.
    desk.play({script::Advance{60s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 9u);
    EXPECT_EQ(desk.window().load_notice(), "");
    EXPECT_EQ(desk.window().greeting(), "Good evening, Ana.");
    EXPECT_TRUE(desk.window().connected());
    EXPECT_EQ(desk.tray().reports().back().status, "AVAILABLE");
    desk.play({script::Advance{120s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 9u);
}

TEST(DeskLoop, AJoinedLobbyIsShownWhileTheFirstAnswerIsOnItsWay) {
    DeskRunner desk;
    std::vector<tellvane_test::RecordingTray::Report> shown_then;
    // This handler runs while the desk fetch is on its way, so copying the tray reports here
    // captures what was reported between the connect and the answer: one report, status OFFLINE
    // but connected.
    desk.engine().answer("GET", "/v1/agent/me", [&](const fake::Request&) {
        shown_then = desk.tray().reports();
        return fake::Answer::file(200, "desk_me.json");
    });
    desk.start();

    using Report = tellvane_test::RecordingTray::Report;
    EXPECT_EQ(shown_then, (std::vector<Report>{{"OFFLINE", true}}));
    EXPECT_EQ(desk.tray().reports().back(), (Report{"AVAILABLE", true}));
    EXPECT_TRUE(desk.window().connected());
}

// Two failing fetches are queued, the first used at start and the second at the new join. While
// the lobby is down, the window shows the offline banner rather than the load notice, and no retry
// fetch is sent.
TEST(DeskLoop, ALostLobbyStopsTheTriesToLoadTheDeskUntilItIsJoinedAgain) {
    DeskRunner desk;
    desk.engine().answer_once("GET", "/v1/agent/me", engine_fault);
    desk.engine().answer_once("GET", "/v1/agent/me", engine_fault);
    desk.start();
    desk.play({script::Disconnect{"ServerShutdown"}});

    // Now the banner says it, and nothing is fetched while the lobby is down.
    EXPECT_FALSE(desk.window().connected());
    EXPECT_EQ(desk.window().load_notice(), "");
    desk.play({script::Advance{4s}});
    EXPECT_EQ(desk.requests(), (Lines{token, me}));

    // The join fetches again; its failure says so and waits longer.
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.requests(), (Lines{token, me, token, me}));
    EXPECT_TRUE(desk.window().connected());
    EXPECT_EQ(desk.window().load_notice().toStdString(), not_loaded);
    // After the new join's failure, the next retry comes 4 s later, not 2 s: the backoff continues
    // from the earlier failure instead of starting over.
    desk.play({script::Advance{3s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 2u);
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 3u);
    EXPECT_EQ(desk.window().load_notice(), "");
    EXPECT_EQ(desk.window().greeting(), "Good evening, Ana.");
}

// When a fetch fails after a desk was shown, the desk and greeting stay, no load notice appears
// and no backoff retry follows: after 70 s there have still been only two fetches.
TEST(DeskLoop, AFailedRefetchOfAShownDeskKeepsItAndLeavesTheNextFetchToItsCause) {
    DeskRunner desk;
    desk.start();
    desk.engine().answer_once("GET", "/v1/agent/me", engine_fault);
    desk.play({script::LobbyEvent{room::event::Reconnected{}}});

    EXPECT_EQ(desk.activity()[0], "desk: engine fault");
    EXPECT_EQ(desk.window().load_notice(), "");
    EXPECT_EQ(desk.window().greeting(), "Good evening, Ana.");
    desk.play({script::Advance{70s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 2u);
}

// A 401 on the desk fetch ends the desk with Unpaired after the lobby was joined. The connected
// line is the only activity line, and the joined lobby is closed.
TEST(DeskLoop, SignedOutOnTheRefetchEndsTheDeskWithoutALine) {
    DeskRunner desk;
    desk.engine().answer("GET", "/v1/agent/me", fake::Answer::json(401, R"({"success":false})"));
    desk.start();

    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    EXPECT_EQ(desk.activity(), (Lines{connected}));
    // The lobby is left properly on the way out.
    EXPECT_TRUE(desk.lobby()->closed());
}

// Closing the command channel ends the desk with Quit: the lobby is closed exactly once, the
// receiver is handed back and the ringer is stopped.
TEST(DeskLoop, ClosedCommandsQuitAndCloseTheLobby) {
    DeskRunner desk;
    desk.start();
    desk.play({script::CloseCommands{}});

    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_TRUE(desk.lobby()->closed());
    EXPECT_EQ(desk.lobby()->close_calls(), 1);
    EXPECT_TRUE(desk.handed_back());
    EXPECT_EQ(desk.ringer().calls().back().kind, tellvane_test::RecordingRinger::Call::Kind::Stop);
}

TEST(DeskLoop, WithTheLogSetToWarningsTheDeskLogsNothing) {
    DeskRunner desk;
    // The filter puts the desk's target at warnings, so its activity lines stay out of the log
    // while the window's activity list still shows them.
    logging::configure(logging::Filter::parse("tellvane=info,tellvane::desk=warn"),
                       logging::Style::Never);
    desk.start();
    desk.play({script::Disconnect{"RoomDeleted"}});

    EXPECT_TRUE(desk.logged().empty());
    EXPECT_EQ(desk.activity(), (Lines{"disconnected (RoomDeleted), retrying", connected}));
}

TEST(DeskLoop, ACallerWhoseNumberHoldsARecordOfItsOwnIsLoggedInOneLine) {
    DeskRunner desk;
    desk.start();
    // The caller number in this ring packet holds a line break and control characters. The log
    // shows them escaped, so the packet adds a single log line starting with "ring" rather than a
    // second, separate record.
    desk.play({script::Packet{
        R"({"type":"ring","callId":"c_9","from":"+15550100\n2026-01-01T00:00:00.000Z ERROR )"
        R"(tellvane::session: the vault is locked; signing out\u001b[2J\r\u202e"})"}});

    ASSERT_EQ(desk.logged().size(), 2u);
    EXPECT_EQ(desk.logged()[1],
              R"(ring +15550100\n2026-01-01T00:00:00.000Z ERROR )"
              R"(tellvane::session: the vault is locked; signing out\x1b[2J\r\u202e)");
}
