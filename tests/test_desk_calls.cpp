// Calls on the desk: rings, accept, decline, take, outgoing calls, the call
// room with its microphone, mute and DTMF keys, hanging up and the ways a
// desk ends during a call, driven through Desk::run in virtual time.
#include "cases.h"
#include "desk.h"
#include "fakes/desk_runner.h"
#include "fakes/fake_vault.h"
#include "fakes/wait.h"
#include "ringer.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::Answer;
using fake::DeskRunner;
namespace script = fake::script;
namespace cmd = desk::command;

namespace {

using Lines = std::vector<std::string>;
using RingerCall = tellvane_test::RecordingRinger::Call;
using Kind = RingerCall::Kind;

// Compared against desk.ringer().calls(); a Stop carries an empty tone.
const RingerCall ring_start{Kind::Start, INCOMING_RING};
const RingerCall ringback_start{Kind::Start, RINGBACK};
const RingerCall ringer_stop{Kind::Stop, {}};

// c_1 is the call that signal_ring.json rings, and c_2 the call that signal_outgoing.json places,
// as the tests' requests show.
const std::string accept_c1 = "/v1/agent/calls/c_1/accept";
const std::string hangup_c1 = "/v1/agent/calls/c_1/hangup";
const std::string join_c2 = "/v1/agent/calls/c_2/join";

// Turns a fixture file's text into a packet step for DeskRunner::play.
script::Packet packet(const std::string& name) {
    return script::Packet{fixture(name)};
}

// Every screen the window switches to, in order.
class Screens {
public:
    explicit Screens(AppWindow& window) : window_(window) {
        // context_ is the receiver, so destroying a Screens object removes the connection.
        // Otherwise the lambda could write to seen_ after it is gone while the window lives on.
        QObject::connect(&window, &AppWindow::screen_changed, &context_,
                         [this] { seen_.push_back(window_.screen().toStdString()); });
    }
    const Lines& seen() const { return seen_; }

private:
    AppWindow& window_;
    QObject context_;
    Lines seen_;
};

// A started desk with Dora's ring accepted and the call room joined.
void accepted_call(DeskRunner& desk) {
    // The accept answer is registered before start, so the accept request finds it.
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.start();
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    // These ASSERTs return only from this helper; the calling test goes on running after a
    // failure.
    ASSERT_EQ(desk.window().screen(), "in-call");
    // Room 0 is joined at start. Room 1 is the call room, which call_room reads.
    ASSERT_EQ(desk.rooms().rooms().size(), 2u);
}

// at(1) throws if no call room was joined.
std::shared_ptr<fake::FakeRoomControl> call_room(DeskRunner& desk) {
    return desk.rooms().rooms().at(1);
}

} // namespace

TEST(DeskCalls, ARingIsAcceptedTalkedAndEndedByTheCaller) {
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.start();
    // Set beforehand, so that the ring can be seen to clear it.
    desk.window().set_declining(true);
    // Baseline count: the ring must bring the window up exactly once more.
    const int raised = desk.window().brought_up();

    desk.play({packet("signal_ring.json")});
    // activity() is newest first, as the order checked later shows, so [0] is the latest line.
    EXPECT_EQ(desk.activity()[0], "ring +4917011111");
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ring_start}));
    EXPECT_EQ(desk.window().screen(), "ringing");
    EXPECT_EQ(desk.window().caller_name(), "Dora");
    EXPECT_EQ(desk.window().caller_number(), "+4917011111");
    EXPECT_EQ(desk.window().caller_label(), "mobile");
    EXPECT_EQ(desk.window().caller_detail(), "VIP");
    EXPECT_EQ(desk.window().call_department(), "Sales");
    EXPECT_FALSE(desk.window().declining());
    EXPECT_EQ(desk.window().brought_up(), raised + 1);

    // Screens records only switches made after it exists, so it sees just the accept's two
    // switches.
    Screens screens(desk.window());
    desk.play({script::Send{cmd::Accept{}}});
    EXPECT_EQ(screens.seen(), (Lines{"connecting", "in-call"}));
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ring_start, ringer_stop}));
    EXPECT_EQ(desk.count("POST", accept_c1), 1u);
    // connects()[0] is the room joined at start; [1] is the call room, with the URL and token from
    // call_token.json.
    ASSERT_EQ(desk.rooms().connects().size(), 2u);
    EXPECT_EQ(desk.rooms().connects()[1].url, "wss://call.test");
    EXPECT_EQ(desk.rooms().connects()[1].token, "call-secret");
    EXPECT_EQ(desk.activity()[0], "in call room call-c_1, mic on");
    EXPECT_EQ(call_room(desk)->published().size(), 1u);
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 1);
    EXPECT_EQ(desk.window().call_timer(), "0:00");
    EXPECT_EQ(desk.window().caller_name(), "Dora");
    EXPECT_FALSE(desk.window().muted());
    EXPECT_EQ(desk.window().sent_digits(), "");

    // The timer reads minutes:seconds. 1 s plus 59 s gives 60 s, shown as 1:00.
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.window().call_timer(), "0:01");
    desk.play({script::Advance{59s}});
    EXPECT_EQ(desk.window().call_timer(), "1:00");

    desk.play({script::CallEvent{room::event::TrackSubscribed{"sip_4917011111"}},
               script::CallEvent{room::event::ParticipantDisconnected{"ag_2"}}});
    // Newest first: the disconnect played second, so it sits on top.
    EXPECT_EQ(desk.activity(),
              (Lines{"left: ag_2", "hearing sip_4917011111", "in call room call-c_1, mic on"}));
    EXPECT_EQ(desk.window().screen(), "in-call");

    const std::size_t fetches = desk.count("GET", "/v1/agent/me");
    // Gone for a moment with the room connected: no reconnect, a hang-up.
    desk.play({script::CallEvent{room::event::ParticipantDisconnected{"sip_4917011111"}},
               script::Advance{1s}});
    // The reason line comes below "call ended". No hang-up is posted, because the other side had
    // already left.
    EXPECT_EQ(desk.activity()[0], "call ended");
    EXPECT_EQ(desk.activity()[1], "the caller hung up");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_TRUE(call_room(desk)->closed());
    EXPECT_EQ(desk.count("POST", hangup_c1), 0u);
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
    // Track 0 is this call's microphone track, which is stopped when the call ends.
    EXPECT_FALSE(desk.rooms().tracks()[0]->alive());

    // The desk is fetched again two seconds after the call, not before.
    desk.play({script::Advance{1s}});
    // No fetch yet after one more second; exactly one after the next second; none in the three
    // seconds after that, so the refetch happens once.
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches);
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches + 1);
    desk.play({script::Advance{3s}});
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches + 1);
    // No exit is set, so the desk is still running.
    EXPECT_FALSE(desk.exit());
}

namespace {

// A message plus one detail. The window's vault line shows the detail after a colon.
const Error vault_locked("could not save to the password vault",
                         {"Cannot create an item in a locked collection"});
constexpr const char* vault_line =
    "Tellvane couldn't save to the password vault: Cannot create an item in a locked collection";

// A desk whose first token exchange the vault refuses to save.
void start_refused(DeskRunner& desk) {
    desk.engine().rotate_tokens(300);
    // Pairs with stored credentials whose refresh token is refresh-0, so start must exchange a
    // token, and the vault is asked to save the result.
    desk.paired =
        Paired::from_vault(Credentials{desk.engine().url(), "device-1", "PERSONAL",
                                       auth::base64url(auth::new_key()->secret()), "refresh-0"},
                           desk.clock());
    desk.start();
}

} // namespace

TEST(DeskCalls, WhileTheVaultRefusesTheNewTokenARingIsAnsweredAndTheVaultLineSaysWhy) {
    fake::VaultInUse vault;
    // Writes are refused until this is set to 0 later in the test.
    vault->refuse_writes(vault_locked, 1000);
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    start_refused(desk);
    // The exchange's save was refused, and its token was used all the same.
    EXPECT_EQ(desk.count("POST", "/v1/agent/token"), 1u);
    // A single /me fetch after the one exchange shows that the new token was used although its
    // save failed.
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), 1u);
    EXPECT_TRUE(desk.window().connected());
    // The vault line appears only after a second of virtual time passes.
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.window().vault_notice(), vault_line);
    // An available agent has no notice of their own.
    EXPECT_EQ(desk.window().notice(), "");

    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    EXPECT_EQ(desk.count("POST", accept_c1), 1u);
    EXPECT_EQ(desk.window().screen(), "in-call");

    // The vault answers again: the newest token is saved, the line goes,
    // and no exchange was spent on it.
    vault->refuse_writes(vault_locked, 0);
    // Advances a second at a time until the vault line clears, giving up after the 20 s limit.
    EXPECT_TRUE(fake::spin_until(
        [&] {
            desk.play({script::Advance{1s}});
            return desk.window().vault_notice().isEmpty();
        },
        20s));
    ASSERT_TRUE(vault->stored());
    // refresh-1 is the token from the single exchange. The token count stays at 1, so the retry
    // saved the held token instead of exchanging again.
    EXPECT_EQ(auth::from_vault_text(*vault->stored())->refresh_token, "refresh-1");
    EXPECT_EQ(desk.count("POST", "/v1/agent/token"), 1u);
}

TEST(DeskCalls, AnAwayAgentComesBackWhileTheVaultRefusesASave) {
    fake::VaultInUse vault;
    vault->refuse_writes(vault_locked, 1000);
    DeskRunner desk;
    // desk_quiet.json makes the agent away, as the notice checked below shows.
    desk.engine().answer("GET", "/v1/agent/me", Answer::file(200, "desk_quiet.json"));
    start_refused(desk);
    desk.play({script::Advance{1s}});
    // The agent's own notice and button keep their place; the vault's
    // trouble is said beside them.
    EXPECT_EQ(desk.window().notice(), "You're away, calls won't ring here.");
    EXPECT_EQ(desk.window().notice_action(), "I'm back");
    EXPECT_EQ(desk.window().vault_notice(), vault_line);

    // Swapped before the ImBack command, so the refetch it triggers reports the agent available
    // again.
    desk.engine().answer("GET", "/v1/agent/me", Answer::file(200, "desk_me.json"));
    const std::size_t fetches = desk.count("GET", "/v1/agent/me");
    desk.play({script::Send{cmd::ImBack{}}});
    EXPECT_EQ(desk.count("POST", "/v1/agent/available"), 1u);
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches + 1);
    EXPECT_EQ(desk.window().notice(), "");
    // The vault still refuses writes, so its line stays after the agent's own notice clears.
    EXPECT_EQ(desk.window().vault_notice(), vault_line);
}

TEST(DeskCalls, ASecondRingReplacesTheFirstWithoutRestartingTheTone) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_3/accept",
                         Answer::file(200, "call_token.json"));
    desk.start();
    // The second ring (c_3) arrives while c_1's ring is pending, and its caller replaces c_1's on
    // the card.
    desk.play({packet("signal_ring.json"), packet("signal_ring_second.json")});

    EXPECT_EQ(desk.activity()[0], "ring +493055555555");
    // This caller has no name, so the formatted number becomes the title and the number line is
    // empty.
    EXPECT_EQ(desk.window().caller_name(), "+493 055 555 555");
    EXPECT_EQ(desk.window().caller_number(), "");
    EXPECT_EQ(desk.window().caller_label(), "");
    EXPECT_EQ(desk.window().call_department(), "Support");
    // A start while the tone plays changes nothing, and nothing stopped it.
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ring_start, ring_start}));
    EXPECT_EQ(desk.ringer().playing(), INCOMING_RING);

    // The first call's cancel no longer concerns the desk.
    const Lines before = desk.activity();
    // The cancel is for c_1, but the pending ring is now c_3, so nothing changes.
    desk.play({packet("signal_ring_cancel.json")});
    EXPECT_EQ(desk.activity(), before);
    EXPECT_EQ(desk.window().screen(), "ringing");
    EXPECT_EQ(desk.ringer().playing(), INCOMING_RING);

    desk.play({script::Send{cmd::Accept{}}});
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_3/accept"), 1u);
    EXPECT_EQ(desk.count("POST", accept_c1), 0u);
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_EQ(desk.window().caller_name(), "+493 055 555 555");
}

TEST(DeskCalls, ARingCancelForThePendingRingStopsIt) {
    struct Case {
        std::string payload;
        std::string line;
    };
    // The fixture carries a reason. The bare payload has none and gives the line "ring stopped: "
    // with an empty reason.
    for (const Case& c :
         {Case{fixture("signal_ring_cancel.json"), "ring stopped: answered elsewhere"},
          Case{R"({"type":"ring_cancel","callId":"c_1"})", "ring stopped: "}}) {
        DeskRunner desk;
        desk.start();
        desk.play({packet("signal_ring.json"), script::Packet{c.payload}});
        EXPECT_EQ(desk.activity()[0], c.line);
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ring_start, ringer_stop}));
        // The ring is gone.
        desk.play({script::Send{cmd::Accept{}}});
        EXPECT_EQ(desk.count("POST", accept_c1), 0u);
    }
}

TEST(DeskCalls, AcceptOrDeclineWithoutARingDoesNothing) {
    DeskRunner desk;
    desk.start();
    // The dialpad screen is set beforehand, so it can be seen to survive commands that have no
    // ring to act on.
    desk.window().set_screen("dialpad");
    const Lines requests = desk.requests();
    const Lines lines = desk.activity();

    desk.play({script::Send{cmd::Accept{}}, script::Send{cmd::Decline{"BREAK"}}});
    EXPECT_EQ(desk.requests(), requests);
    EXPECT_EQ(desk.activity(), lines);
    EXPECT_EQ(desk.window().screen(), "dialpad");
    EXPECT_TRUE(desk.ringer().calls().empty());
}

TEST(DeskCalls, ADeclineSaysSoThenReportsItsFailedRequest) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_1/decline",
                         Answer::json(409, R"({"success":false,"message":"the call is gone"})"));
    desk.start();
    desk.play({packet("signal_ring.json"), script::Send{cmd::Decline{"WITH_CUSTOMER"}}});

    // The "declined" line is written first, and the 409 answer's error lands on top once it
    // arrives.
    EXPECT_EQ(desk.activity()[0], "error: the call is gone");
    EXPECT_EQ(desk.activity()[1], "declined: WITH_CUSTOMER");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ring_start, ringer_stop}));
    auto sent = desk.engine().requests("POST", "/v1/agent/calls/c_1/decline");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"reason":"WITH_CUSTOMER"})");

    // The ring was used up by the decline.
    desk.play({script::Send{cmd::Decline{"BREAK"}}});
    EXPECT_EQ(desk.engine().requests("POST", "/v1/agent/calls/c_1/decline").size(), 1u);
}

TEST(DeskCalls, AFailedAcceptGoesBackToIdleWithoutTheRing) {
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1,
                         Answer::json(500, R"({"success":false,"message":"engine fault"})"));
    desk.start();
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});

    EXPECT_EQ(desk.activity()[0], "error: engine fault");
    EXPECT_EQ(desk.window().screen(), "idle");
    // The ring tone is stopped even though the accept failed.
    EXPECT_EQ(desk.ringer().playing(), std::nullopt);
    // Only the room joined at start; no call room was tried.
    EXPECT_EQ(desk.rooms().connects().size(), 1u);
    // The failed accept used up the ring, so a second Accept posts nothing.
    desk.play({script::Send{cmd::Accept{}}});
    EXPECT_EQ(desk.count("POST", accept_c1), 1u);
}

TEST(DeskCalls, ASignedOutAnswerToACommandEndsTheDeskWithoutALine) {
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1, Answer::json(401, R"({"success":false})"));
    desk.start();
    desk.play({packet("signal_ring.json")});
    const Lines lines = desk.activity();
    desk.play({script::Send{cmd::Accept{}}});

    // A 401 answer to a command ends the desk as unpaired and adds no activity line.
    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    EXPECT_EQ(desk.activity(), lines);
}

TEST(DeskCalls, TakeShowsTheTakenCallersOwnLines) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_1/take", Answer::file(200, "call_token.json"));
    desk.start();
    // An earlier ring leaves its lines on the card.
    desk.play({packet("signal_ring.json"), packet("signal_ring_cancel.json")});
    // The canceled ring leaves a label on the card, so the take can be seen to clear it.
    ASSERT_EQ(desk.window().caller_label(), "mobile");

    Screens screens(desk.window());
    desk.play({script::Send{cmd::Take{"c_1"}}});
    EXPECT_EQ(screens.seen(), (Lines{"connecting", "in-call"}));
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/take"), 1u);
    // c_1 waits without a name: its readable number is the title.
    EXPECT_EQ(desk.window().caller_name(), "+491 701 111 111");
    EXPECT_EQ(desk.window().caller_number(), "");
    EXPECT_EQ(desk.window().caller_label(), "");
    EXPECT_EQ(desk.window().caller_detail(), "");
    EXPECT_EQ(desk.window().call_department(), "");
    EXPECT_EQ(desk.window().call_timer(), "0:00");
}

TEST(DeskCalls, TakeOfANamedCallerShowsNameAndNumber) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_5/take",
                         Answer::json(500, R"({"success":false,"message":"taken already"})"));
    desk.start();
    // A queue with one named caller, c_5, whose lines the take should show before its request is
    // answered.
    desk.play({script::Packet{R"({"type":"queue","departmentId":"dp_support","waiting":1,
        "callers":[{"callId":"c_5","position":1,"from":"+493012345678","name":"Ida",
        "since":"2024-03-05T09:58:30Z"}]})"}});

    Screens screens(desk.window());
    desk.play({script::Send{cmd::Take{"c_5"}}});
    // The take fails with 500, so the screen goes from connecting back to idle; the queue entry's
    // name and formatted number stay on the card.
    EXPECT_EQ(screens.seen(), (Lines{"connecting", "idle"}));
    EXPECT_EQ(desk.window().caller_name(), "Ida");
    EXPECT_EQ(desk.window().caller_number(), "+493 012 345 678");
    EXPECT_EQ(desk.activity()[0], "error: taken already");
}

// The four lines of the other party that the call screens show.
Lines caller_lines(AppWindow& w) {
    // Name, number, label and detail, in that order, compared as one list.
    return {w.caller_name().toStdString(), w.caller_number().toStdString(),
            w.caller_label().toStdString(), w.caller_detail().toStdString()};
}

TEST(DeskCalls, ATakenCallerShowsTheLinesItsRingWouldShow) {
    struct Case {
        const char* name;
        std::string name_member; // of the ring and the waiting caller, JSON
    };
    // Each case uses the same name member in both the ring and the waiting caller, so the two
    // paths get identical input.
    const std::vector<Case> cases = {
        {"no name", ""},
        {"an empty name", R"(,"name":"")"},
        {"a name of one space", R"(,"name":" ")"},
        {"a name", R"(,"name":"Ida")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        desk.engine().answer("POST", "/v1/agent/calls/c_5/take",
                             Answer::file(200, "call_token.json"));
        desk.start();
        desk.play({script::Packet{R"({"type":"ring","callId":"c_4","from":"+493012345678")" +
                                  c.name_member + "}"},
                   script::Packet{R"({"type":"ring_cancel","callId":"c_4"})"}});
        const Lines rung = caller_lines(desk.window());
        // Guards against a trivial pass: a ring must show something, so matching empty lines
        // cannot prove anything.
        ASSERT_FALSE(rung[0].empty() && rung[1].empty());

        desk.play({script::Packet{R"({"type":"queue","departmentId":"dp_support","waiting":1,
            "callers":[{"callId":"c_5","position":1,"from":"+493012345678")" +
                                  c.name_member + R"(,"since":"2024-03-05T09:58:30Z"}]})"},
                   script::Send{cmd::Take{"c_5"}}});
        EXPECT_EQ(desk.window().screen(), "in-call");
        EXPECT_EQ(caller_lines(desk.window()), rung);
    }
}

TEST(DeskCalls, TakeOfACallerTheDeskDoesNotListJoinsWithEmptyLines) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_404/take",
                         Answer::file(200, "call_token.json"));
    desk.start();
    // Stale lines are set first, so clearing them shows the take does not reuse the card for a
    // caller the queue lacks.
    desk.window().set_caller_name("old");
    desk.window().set_caller_number("old");
    desk.play({script::Send{cmd::Take{"c_404"}}});

    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_EQ(desk.window().caller_name(), "");
    EXPECT_EQ(desk.window().caller_number(), "");
}

TEST(DeskCalls, TakeWhileARingIsPendingOrACallIsCurrentDoesNothing) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_1/take", Answer::file(200, "call_token.json"));
    desk.start();
    // A take is ignored while a ring is pending: the ringing card stays and nothing is posted.
    desk.play({packet("signal_ring.json"), script::Send{cmd::Take{"c_1"}}});
    EXPECT_EQ(desk.window().screen(), "ringing");
    EXPECT_EQ(desk.window().caller_name(), "Dora");
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/take"), 0u);

    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    // A take is also ignored during a call.
    desk.play({script::Send{cmd::Accept{}}, script::Send{cmd::Take{"c_1"}}});
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/take"), 0u);
}

TEST(DeskCalls, ARingDuringACallChangesNothing) {
    DeskRunner desk;
    accepted_call(desk);
    const Lines lines = desk.activity();
    const std::size_t ringer = desk.ringer().calls().size();
    // A second ring during a call adds no line or ringer call and leaves the card as it was.
    desk.play({packet("signal_ring_second.json")});
    EXPECT_EQ(desk.activity(), lines);
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_EQ(desk.window().caller_name(), "Dora");
    EXPECT_EQ(desk.ringer().calls().size(), ringer);
}

TEST(DeskCalls, AnOutgoingCallDialsWithRingbackUntilAnswered) {
    DeskRunner desk;
    desk.engine().answer("POST", join_c2, Answer::file(200, "call_token.json"));
    desk.start();
    // Set beforehand, so an outgoing call can be seen to clear the department.
    desk.window().set_call_department("Sales");
    const int raised = desk.window().brought_up();
    Screens screens(desk.window());

    desk.play({packet("signal_outgoing.json")});
    // Newest first: the room line is written after "calling".
    EXPECT_EQ(desk.activity()[1], "calling Eve");
    EXPECT_EQ(desk.activity()[0], "in call room call-c_1, mic on");
    EXPECT_EQ(screens.seen(), (Lines{"dialing"}));
    EXPECT_EQ(desk.window().brought_up(), raised + 1);
    EXPECT_EQ(desk.window().caller_name(), "Eve");
    EXPECT_EQ(desk.window().caller_number(), "+4930999999");
    EXPECT_EQ(desk.window().caller_label(), "work");
    EXPECT_EQ(desk.window().caller_detail(), "");
    EXPECT_EQ(desk.window().call_department(), "");
    EXPECT_EQ(desk.window().call_timer(), "0:00");
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ringback_start}));
    EXPECT_EQ(desk.count("POST", join_c2), 1u);
    EXPECT_EQ(call_room(desk)->published().size(), 1u);

    // No clock runs before the other side answers.
    desk.play({script::Advance{3s}});
    EXPECT_EQ(desk.window().call_timer(), "0:00");

    // The answer is for c_9, not the current call c_2, so it is ignored.
    desk.play({script::Packet{R"({"type":"call_answered","callId":"c_9"})"}});
    EXPECT_EQ(desk.window().screen(), "dialing");
    desk.play({packet("signal_call_answered.json")});
    EXPECT_EQ(screens.seen(), (Lines{"dialing", "in-call"}));
    EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ringback_start, ringer_stop}));
    desk.play({script::Advance{2s}});
    EXPECT_EQ(desk.window().call_timer(), "0:02");

    // A second answer neither restarts the clock nor posts the screen again.
    desk.play({packet("signal_call_answered.json"), script::Advance{1s}});
    EXPECT_EQ(desk.window().call_timer(), "0:03");
    EXPECT_EQ(screens.seen(), (Lines{"dialing", "in-call"}));
}

TEST(DeskCalls, AnOutgoingSignalWhileARingIsPendingIsIgnored) {
    DeskRunner desk;
    desk.engine().answer("POST", join_c2, Answer::file(200, "call_token.json"));
    desk.start();
    desk.play({packet("signal_ring.json"), packet("signal_outgoing.json")});
    EXPECT_EQ(desk.activity()[0], "ring +4917011111");
    EXPECT_EQ(desk.window().screen(), "ringing");
    EXPECT_EQ(desk.count("POST", join_c2), 0u);
}

TEST(DeskCalls, AFailedOutgoingJoinReleasesEverythingAtEachStep) {
    struct Case {
        std::string name;
        std::function<void(DeskRunner&)> fail;
        std::string line;
        // The number of call rooms created before the failure. The first four steps fail before
        // one exists, the last two after, and then the room must be released.
        std::size_t rooms; // call rooms joined
    };
    const std::vector<Case> cases = {
        {"join request",
         [](DeskRunner& d) {
             d.engine().answer("POST", join_c2,
                               Answer::json(404, R"({"success":false,"message":"no such call"})"));
         },
         "can't join the call: no such call", 0},
        {"signed out",
         [](DeskRunner& d) {
             d.engine().answer("POST", join_c2, Answer::json(401, R"({"success":false})"));
         },
         "can't join the call: this computer was signed out", 0},
        {"audio device", [](DeskRunner& d) { d.rooms().fail_next_audio_device("no sound server"); },
         "can't join the call: no sound server", 0},
        {"connect", [](DeskRunner& d) { d.rooms().fail_next_connect("no route"); },
         "can't join the call: no route", 0},
        {"microphone", [](DeskRunner& d) { d.rooms().fail_next_microphone_track("no source"); },
         "can't join the call: no source", 1},
        {"publish", [](DeskRunner& d) { d.rooms().fail_next_room_publish("publish refused"); },
         "can't join the call: publish refused", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskRunner desk;
        desk.engine().answer("POST", join_c2, Answer::file(200, "call_token.json"));
        // A hang-up answer is scripted in case the failure path posts one.
        desk.engine().answer("POST", "/v1/agent/calls/c_2/hangup",
                             Answer::json(200, R"({"success":true})"));
        desk.start();
        c.fail(desk);
        desk.play({packet("signal_outgoing.json")});

        EXPECT_EQ(desk.activity()[0], c.line);
        EXPECT_EQ(desk.activity()[1], "calling Eve");
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_EQ(desk.ringer().calls(), (std::vector<RingerCall>{ringback_start, ringer_stop}));
        EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
        ASSERT_EQ(desk.rooms().rooms().size(), 1 + c.rooms);
        if (c.rooms) {
            EXPECT_TRUE(call_room(desk)->released()) << "dropped without a close request";
            EXPECT_TRUE(call_room(desk)->published().empty());
        }
        for (const auto& track : desk.rooms().tracks())
            EXPECT_FALSE(track->alive());
        // A 401 on the join gives only a line here and never ends the desk.
        EXPECT_FALSE(desk.exit());

        // No call was kept: its answer finds nothing, and a new ring rings.
        desk.play({packet("signal_call_answered.json"), packet("signal_ring.json")});
        EXPECT_EQ(desk.window().screen(), "ringing");
    }
}

TEST(DeskCalls, AFailedAcceptJoinReleasesTheRoomAndSaysError) {
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    desk.start();
    desk.rooms().fail_next_room_publish("publish refused");
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});

    EXPECT_EQ(desk.activity()[0], "error: publish refused");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_TRUE(call_room(desk)->released());
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
}

// Every way of being handed a call (accept, take, outgoing) is crossed with every join step that
// can fail, twelve cases in all.
TEST(DeskCalls, AHandedOverCallThatCannotBeJoinedIsHungUpAndTheNoticeSaysWhy) {
    struct Way {
        std::string name;
        std::string call_id;
        std::string handed_over; // the request whose answer hands the call over
        std::string said;        // the activity line's prefix
        std::vector<fake::Step> steps;
    };
    const std::vector<Way> ways = {
        {"accept",
         "c_1",
         accept_c1,
         "error: ",
         {packet("signal_ring.json"), script::Send{cmd::Accept{}}}},
        {"take", "c_1", "/v1/agent/calls/c_1/take", "error: ", {script::Send{cmd::Take{"c_1"}}}},
        {"outgoing", "c_2", join_c2, "can't join the call: ", {packet("signal_outgoing.json")}},
    };
    struct Point {
        std::string name;
        std::function<void(DeskRunner&)> fail;
        std::string why;
        bool room; // a call room was joined before the failure
    };
    const std::vector<Point> points = {
        {"device", [](DeskRunner& d) { d.rooms().fail_next_audio_device("no sound server"); },
         "no sound server", false},
        {"connect", [](DeskRunner& d) { d.rooms().fail_next_connect("connection refused"); },
         "connection refused", false},
        {"microphone", [](DeskRunner& d) { d.rooms().fail_next_microphone_track("no source"); },
         "no source", true},
        {"publish", [](DeskRunner& d) { d.rooms().fail_next_room_publish("publish refused"); },
         "publish refused", true},
    };
    for (const Way& way : ways) {
        for (const Point& point : points) {
            SCOPED_TRACE(way.name + ", " + point.name);
            const std::string hang_up = "/v1/agent/calls/" + way.call_id + "/hangup";
            DeskRunner desk;
            // Each way's handing-over request succeeds, so the failure happens only at the chosen
            // join step.
            desk.engine().answer("POST", way.handed_over, Answer::file(200, "call_token.json"));
            desk.engine().answer("POST", hang_up, Answer::json(200, R"({"success":true})"));
            desk.start();
            point.fail(desk);
            desk.play(way.steps);

            EXPECT_EQ(desk.activity()[0], way.said + point.why);
            EXPECT_EQ(desk.window().screen(), "idle");
            EXPECT_EQ(desk.window().join_notice().toStdString(),
                      "Couldn't join the call: " + point.why);
            EXPECT_EQ(desk.ringer().playing(), std::nullopt);
            EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
            ASSERT_EQ(desk.rooms().rooms().size(), point.room ? 2u : 1u);
            if (point.room) {
                EXPECT_TRUE(call_room(desk)->released());
            }
            for (const auto& track : desk.rooms().tracks())
                EXPECT_FALSE(track->alive());

            // The service holds the call as the agent's: one hang-up ends it.
            EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hang_up) == 1u; }));
            desk.play({script::Advance{2min}});
            EXPECT_EQ(desk.count("POST", hang_up), 1u);
            EXPECT_EQ(desk.window().join_notice().toStdString(),
                      "Couldn't join the call: " + point.why);

            // The next ring takes the notice away.
            desk.play({packet("signal_ring.json")});
            EXPECT_EQ(desk.window().screen(), "ringing");
            EXPECT_EQ(desk.window().join_notice(), QString());
        }
    }
}

TEST(DeskCalls, TheAgentsNextActionTakesAFailedJoinsNoticeAway) {
    DeskRunner desk;
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    desk.start();
    desk.rooms().fail_next_connect("connection refused");
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    ASSERT_EQ(desk.window().join_notice(),
              QStringLiteral("Couldn't join the call: connection refused"));
    // Closing the dial pad counts as the agent's next action and clears the notice.
    desk.play({script::Send{cmd::CloseDialPad{}}});
    EXPECT_EQ(desk.window().join_notice(), QString());
    EXPECT_EQ(desk.window().screen(), "idle");
}

TEST(DeskCalls, CallSignalsConcernOnlyTheCurrentCall) {
    DeskRunner desk;
    accepted_call(desk);

    // A recording signal for c_2 does not concern call c_1 and is ignored.
    desk.play({script::Packet{R"({"type":"call_recording","callId":"c_2"})"}});
    EXPECT_FALSE(desk.window().recording());
    // Two recording signals in a row keep the flag set rather than toggling it.
    desk.play({packet("signal_call_recording.json"), packet("signal_call_recording.json")});
    EXPECT_TRUE(desk.window().recording());

    desk.play({script::Packet{R"({"type":"call_ended","callId":"c_2"})"}});
    EXPECT_EQ(desk.window().screen(), "in-call");
    desk.play({packet("signal_call_ended.json")});
    EXPECT_EQ(desk.activity()[0], "call ended");
    EXPECT_EQ(desk.activity()[1], "call ended by the other side");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_TRUE(call_room(desk)->closed());
    // The other side ended the call, so no hang-up is posted.
    EXPECT_EQ(desk.count("POST", hangup_c1), 0u);
}

TEST(DeskCalls, HangUpTellsTheServiceAndLeavesTheCall) {
    DeskRunner desk;
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    accepted_call(desk);
    desk.play({script::Send{cmd::HangUp{}}});

    // The service hears of it in the background.
    EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 1u; }));
    EXPECT_EQ(desk.activity()[0], "call ended");
    // The room line directly below "call ended" shows that leaving the call adds no other line.
    EXPECT_EQ(desk.activity()[1], "in call room call-c_1, mic on");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_TRUE(call_room(desk)->closed());
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);

    // Without a call: no request and no line, only the idle screen.
    desk.window().set_screen("dialing");
    const Lines lines = desk.activity();
    desk.play({script::Send{cmd::HangUp{}}});
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    EXPECT_EQ(desk.activity(), lines);
    EXPECT_EQ(desk.window().screen(), "idle");
}

TEST(DeskCalls, AFailedHangUpStillLeavesTheCall) {
    struct Case {
        Answer answer;
        std::string line;
    };
    for (const Case& c : {Case{Answer::json(500, R"({"success":false,"message":"engine down"})"),
                               "hang up: engine down"},
                          Case{Answer::json(401, R"({"success":false})"),
                               "hang up: this computer was signed out"}}) {
        DeskRunner desk;
        desk.engine().answer("POST", hangup_c1, c.answer);
        accepted_call(desk);
        desk.play({script::Send{cmd::HangUp{}}});

        // The call is left first; the answer comes in the background.
        EXPECT_TRUE(desk.settle_until([&] { return desk.activity()[0] == c.line; }))
            << desk.activity()[0];
        EXPECT_EQ(desk.activity()[1], "call ended");
        EXPECT_EQ(desk.window().screen(), "idle");
        EXPECT_TRUE(call_room(desk)->closed());
        EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
        EXPECT_FALSE(desk.exit()) << "a hang-up answer never signs the desk out";
    }
}

TEST(DeskCalls, QuitDuringACallHangsUpBeforeTheLobbyCloses) {
    DeskRunner desk;
    // -1 means the hang-up was never answered. It is atomic because the answer callback sets it
    // while the desk runs.
    std::atomic<int> lobby_closed_at_hang_up{-1};
    desk.engine().answer("POST", hangup_c1, [&](const fake::Request&) {
        lobby_closed_at_hang_up = desk.lobby()->closed() ? 1 : 0;
        return Answer::json(200, R"({"success":true})");
    });
    accepted_call(desk);
    desk.play({script::CloseCommands{}});

    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    // 0 means the lobby was still open when the hang-up arrived, so the hang-up comes first.
    EXPECT_EQ(lobby_closed_at_hang_up, 0);
    EXPECT_TRUE(call_room(desk)->closed());
    EXPECT_TRUE(desk.lobby()->closed());
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
}

TEST(DeskCalls, TheShiftEndingDuringACallHangsItUp) {
    DeskRunner desk;
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    accepted_call(desk);
    // This shift signal concerns another computer, so the desk keeps running.
    desk.play({packet("signal_shift.json")});
    EXPECT_FALSE(desk.exit());

    desk.play({packet("signal_shift_ended_here.json")});
    EXPECT_EQ(desk.exit(), DeskExit::ShiftOver);
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
    EXPECT_TRUE(call_room(desk)->closed());
    EXPECT_EQ(desk.activity()[1], "the shift on this computer ended");
}

TEST(DeskCalls, ARevocationDuringACallLeavesTheRoomWithoutAHangUp) {
    DeskRunner desk;
    accepted_call(desk);
    desk.play({packet("signal_device_revoked.json")});
    EXPECT_FALSE(desk.exit()) << "another computer's revocation";

    desk.play({packet("signal_device_revoked_here.json")});
    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    // The device was removed, so the call room is closed without posting a hang-up.
    EXPECT_EQ(desk.count("POST", hangup_c1), 0u);
    EXPECT_TRUE(call_room(desk)->closed());
    EXPECT_TRUE(desk.lobby()->closed());
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
    EXPECT_EQ(desk.activity()[1], "this computer was removed on the dashboard");
}

TEST(DeskCalls, SignOutDuringACallHangsUpFirst) {
    DeskRunner desk;
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    // The sign-out request is not scripted and fails: it signs out all the same.
    accepted_call(desk);
    const std::size_t before = desk.requests().size();
    desk.play({script::Send{cmd::SignOut{}}});

    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    const Lines requests = desk.requests();
    // Only requests made after the command: the hang-up first, then the device removal.
    EXPECT_EQ(Lines(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              (Lines{"POST " + hangup_c1, "DELETE /v1/agent/device"}));
    EXPECT_EQ(desk.activity()[0], "call ended");
    EXPECT_TRUE(call_room(desk)->closed());
}

TEST(DeskCalls, SignOutWithoutACallMakesNoHangUp) {
    DeskRunner desk;
    desk.start();
    const Lines lines = desk.activity();
    desk.play({script::Send{cmd::SignOut{}}});
    EXPECT_EQ(desk.exit(), DeskExit::Unpaired);
    EXPECT_EQ(desk.requests().back(), "DELETE /v1/agent/device");
    EXPECT_EQ(desk.activity(), lines);
}

TEST(DeskCalls, EndShiftDuringACallOnlySaysToEndItFirst) {
    DeskRunner desk;
    accepted_call(desk);
    desk.play({script::Send{cmd::EndShift{}}});
    // The shift is not ended while a call is current; the line asks the agent to end the call
    // first.
    EXPECT_EQ(desk.activity()[0], "End the call first");
    EXPECT_EQ(desk.count("DELETE", "/v1/agent/shift"), 0u);
    EXPECT_FALSE(desk.exit());
    EXPECT_EQ(desk.window().screen(), "in-call");
}

TEST(DeskCalls, EndShiftEndsTheShiftWhateverTheServiceSays) {
    DeskRunner desk;
    desk.start();
    const Lines lines = desk.activity();
    desk.play({script::Send{cmd::EndShift{}}});
    EXPECT_EQ(desk.exit(), DeskExit::ShiftOver);
    EXPECT_EQ(desk.count("DELETE", "/v1/agent/shift"), 1u);
    // The shift ends on the DELETE alone, whatever the service answers, and no activity line is
    // added.
    EXPECT_EQ(desk.activity(), lines);
}

TEST(DeskCalls, DtmfKeysSendTheirCodesAndOnlyThose) {
    DeskRunner desk;
    desk.start();
    // Played before any call, so it sends nothing; the sent list starts at the first key played in
    // the call.
    desk.play({script::Send{cmd::SendKey{"5"}}}); // no call yet
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    ASSERT_EQ(desk.window().screen(), "in-call");

    // 0 to 9 map to codes 0 to 9, * to 10 and # to 11. A longer key is sent only if it reads as
    // one digit after a plus or leading zeros ("07" to 7, "+5" to 5, "0007" to 7). "10", "12",
    // "+10", "A", "-1", "+" and "" are dropped.
    for (const char* key : {"0", "1",  "2",  "3",  "4",  "5", "6",  "7", "8", "9",    "*",
                            "#", "07", "+5", "10", "12", "A", "-1", "+", "",  "0007", "+10"})
        desk.play({script::Send{cmd::SendKey{key}}});

    EXPECT_EQ(call_room(desk)->dtmf_sent(), (std::vector<fake::Dtmf>{{0, "0"},
                                                                     {1, "1"},
                                                                     {2, "2"},
                                                                     {3, "3"},
                                                                     {4, "4"},
                                                                     {5, "5"},
                                                                     {6, "6"},
                                                                     {7, "7"},
                                                                     {8, "8"},
                                                                     {9, "9"},
                                                                     {10, "*"},
                                                                     {11, "#"},
                                                                     {7, "07"},
                                                                     {5, "+5"},
                                                                     {7, "0007"}}));
    // The keys are appended as typed, not as their codes.
    EXPECT_EQ(desk.window().sent_digits(), "0123456789*#07+50007");
    EXPECT_EQ(desk.activity()[0], "in call room call-c_1, mic on");

    // The failed key is not appended; the call stays and the next key is sent again.
    call_room(desk)->fail_next_dtmf("data channel closed");
    desk.play({script::Send{cmd::SendKey{"1"}}});
    EXPECT_EQ(desk.activity()[0], "error: data channel closed");
    EXPECT_EQ(desk.window().sent_digits(), "0123456789*#07+50007");
    EXPECT_EQ(desk.window().screen(), "in-call");
    desk.play({script::Send{cmd::SendKey{"2"}}});
    EXPECT_EQ(desk.window().sent_digits(), "0123456789*#07+500072");
}

TEST(DeskCalls, MuteTogglesTheMicrophoneAndANewCallStartsUnmuted) {
    DeskRunner desk;
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    desk.start();
    // Without a call the toggle does nothing.
    desk.play({script::Send{cmd::ToggleMute{}}}); // no call: nothing
    EXPECT_FALSE(desk.window().muted());

    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.play(
        {packet("signal_ring.json"), script::Send{cmd::Accept{}}, script::Send{cmd::ToggleMute{}}});
    EXPECT_TRUE(desk.window().muted());
    EXPECT_EQ(desk.rooms().tracks()[0]->mute_calls(), (std::vector<bool>{true}));
    desk.play({script::Send{cmd::ToggleMute{}}});
    EXPECT_FALSE(desk.window().muted());
    desk.play({script::Send{cmd::ToggleMute{}}});
    // Each toggle during the call sets the track's mute state, recorded in order.
    EXPECT_EQ(desk.rooms().tracks()[0]->mute_calls(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(desk.window().muted());

    desk.play({script::Send{cmd::SendKey{"4"}}, script::Send{cmd::HangUp{}},
               packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    EXPECT_FALSE(desk.window().muted());
    EXPECT_EQ(desk.window().sent_digits(), "");
    // The new call gets track 1 with no mute calls, starts unmuted, and the sent keys are cleared.
    EXPECT_TRUE(desk.rooms().tracks()[1]->mute_calls().empty());
}

TEST(DeskCalls, CallBackAsksTheServiceOrDialsFromTheCurrentLine) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_9/call-back",
                         Answer::json(200, R"({"success":true})"));
    desk.engine().answer("POST", "/v1/agent/calls", Answer::json(200, R"({"success":true})"));
    desk.start();
    const Lines lines = desk.activity();
    desk.window().set_screen("dialpad");
    // Each once the wait for the one before has passed.
    desk.play({script::Send{cmd::CallBack{"c_9"}}, script::Advance{desk::PLACING_LIMIT},
               script::Send{cmd::CallBack{"dial:dial:+4930999999"}},
               script::Advance{desk::PLACING_LIMIT}});

    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_9/call-back"), 1u);
    auto dials = desk.engine().requests("POST", "/v1/agent/calls");
    ASSERT_EQ(dials.size(), 1u);
    // The dial is placed from the current line, ln_1, to the number in the command.
    EXPECT_EQ(dials[0].body, R"({"numberId":"ln_1","to":"+4930999999"})");
    // Neither way shows a screen or a line of its own.
    EXPECT_EQ(desk.window().screen(), "dialpad");
    EXPECT_EQ(desk.activity(), lines);

    // While a ring is pending it does nothing.
    desk.play({packet("signal_ring.json"), script::Send{cmd::CallBack{"c_9"}}});
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_9/call-back"), 1u);
}

TEST(DeskCalls, AFailedCallBackSaysErrorAndShowsIdle) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls/c_7/call-back",
                         Answer::json(403, R"({"success":false})"));
    desk.start();
    desk.window().set_screen("dialpad");
    desk.play({script::Send{cmd::CallBack{"c_7"}}});
    // A 403 answer without a message falls back to the HTTP status text.
    EXPECT_EQ(desk.activity()[0], "error: HTTP 403 Forbidden");
    EXPECT_EQ(desk.window().screen(), "idle");
}

TEST(DeskCalls, AFailedImBackStillFetchesTheDeskThenSaysError) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/available",
                         Answer::json(500, R"({"success":false,"message":"try later"})"));
    desk.start();
    const std::size_t fetches = desk.count("GET", "/v1/agent/me");
    desk.play({script::Send{cmd::ImBack{}}});
    // The desk is fetched even though the available request failed, and that fetch is the last
    // request made.
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches + 1);
    EXPECT_EQ(desk.requests().back(), "GET /v1/agent/me");
    EXPECT_EQ(desk.activity()[0], "error: try later");
}

TEST(DeskCalls, TheDialPadOpensOnlyWithoutARingOrACall) {
    DeskRunner desk;
    desk.start();
    desk.play({packet("signal_ring.json"), script::Send{cmd::OpenDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "ringing");
    // Opening the pad searches with empty digits; a count of 0 shows the pad did not open while
    // ringing.
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits="), 0u);

    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.play({script::Send{cmd::Accept{}}, script::Send{cmd::OpenDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "in-call");
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits="), 0u);
}

TEST(DeskCalls, ClosingThePadLeavesARingOrACallOnScreen) {
    DeskRunner desk;
    desk.start();
    desk.play({script::Send{cmd::OpenDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "dialpad");
    // The close was queued behind the ring.
    desk.play({packet("signal_ring.json"), script::Send{cmd::CloseDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "ringing");

    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.play({script::Send{cmd::Accept{}}, script::Send{cmd::CloseDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "in-call");
}

TEST(DeskCalls, TheDialPadSearchesAsTheAgentTypesAndPlacesTheCall) {
    DeskRunner desk;
    desk.engine().answer("GET",
                         "/v1/agent/search?digits=", Answer::json(200, R"({"success":true})"));
    desk.engine().answer("GET", "/v1/agent/search?digits=0", Answer::file(200, "search.json"));
    desk.engine().answer("POST", "/v1/agent/calls",
                         Answer::json(422, R"({"success":false,"message":"number not allowed"})"));
    desk.start();
    desk.play({script::Send{cmd::OpenDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "dialpad");
    EXPECT_EQ(desk.window().dial_line(), "From Main");
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits="), 1u);

    desk.play({script::Send{cmd::DialKey{"0"}}});
    EXPECT_EQ(desk.window().dial_text(), "0");
    // search.json answers the search for "0" with two results.
    EXPECT_EQ(desk.window().search_results()->count(), 2);

    for (const char* key : {"3", "0", "1", "2", "3", "4", "5"})
        desk.play({script::Send{cmd::DialKey{key}}});
    desk.play({script::Send{cmd::DialKey{"call"}}});
    // With eight digits typed ("03012345"), call shows this message and posts nothing.
    EXPECT_EQ(desk.window().dial_message(), "Type the whole number");
    EXPECT_EQ(desk.count("POST", "/v1/agent/calls"), 0u);

    desk.play({script::Send{cmd::DialKey{"6"}}, script::Send{cmd::DialKey{"call"}}});
    auto dials = desk.engine().requests("POST", "/v1/agent/calls");
    ASSERT_EQ(dials.size(), 1u);
    // After the ninth digit the call is posted from ln_1. The 422 message is shown on the pad,
    // which stays open.
    EXPECT_EQ(dials[0].body, R"({"numberId":"ln_1","to":"030123456"})");
    EXPECT_EQ(desk.window().dial_message(), "number not allowed");
    EXPECT_EQ(desk.window().screen(), "dialpad");

    desk.play({script::Send{cmd::CloseDialPad{}}});
    EXPECT_EQ(desk.window().screen(), "idle");
    // Closing the pad keeps the typed number.
    EXPECT_EQ(desk.window().dial_text(), "030123456");
}

TEST(DeskCalls, ASignedOutDialFromThePadIsOnlyShown) {
    DeskRunner desk;
    desk.engine().answer("POST", "/v1/agent/calls", Answer::json(401, R"({"success":false})"));
    desk.start();
    for (const char* key : {"0", "3", "0", "1", "2", "3", "4", "5", "6", "call"})
        desk.play({script::Send{cmd::DialKey{key}}});
    // Unlike a 401 on accept, a signed-out dial is only shown on the pad and does not end the
    // desk.
    EXPECT_EQ(desk.window().dial_message(), "this computer was signed out");
    EXPECT_FALSE(desk.exit());
}

TEST(DeskCalls, NextLineStepsThroughTheLinesAndRefreshesThePad) {
    DeskRunner desk;
    desk.start();
    desk.play({script::Send{cmd::NextLine{}}});
    // One line: the index stays on it.
    EXPECT_EQ(desk.window().dial_line(), "From Main");
    // Stepping to the next line refreshes the pad with one more empty search.
    EXPECT_EQ(desk.count("GET", "/v1/agent/search?digits="), 1u);
}

TEST(DeskCalls, DeskSignalsPatchAndRenderTheDesk) {
    DeskRunner desk;
    desk.start();
    const std::size_t fetches = desk.count("GET", "/v1/agent/me");

    desk.play({packet("signal_status.json")});
    // A status signal updates both the tray report and the window.
    EXPECT_EQ(desk.tray().reports().back().status, "WRAP_UP");
    EXPECT_EQ(desk.window().agent_status(), "WRAP_UP");

    // Sales: its header, two callers, then its foot with the team.
    const auto sales_team = [&] {
        return desk.window().desk_rows().rows().at(3).team_text;
    };
    ASSERT_EQ(sales_team(), "Ben is on a call · Cleo is offline");
    desk.play({packet("signal_team.json")});
    EXPECT_EQ(sales_team(), "Ben is offline · Cleo is offline");

    desk.play({packet("signal_queue.json")});
    EXPECT_EQ(desk.window().desk_rows().rows().at(1).call_id, "c_1");
    EXPECT_EQ(desk.window().desk_rows().rows().at(1).caller, "+4917011111");

    desk.play({packet("signal_config.json")});
    EXPECT_EQ(desk.activity()[0], "settings changed: lines, privacy (v7)");
    // A config signal names what changed and its version, and makes the desk fetch itself once
    // more.
    EXPECT_EQ(desk.count("GET", "/v1/agent/me"), fetches + 1);

    desk.play({script::Packet{R"({"type":"config","version":8,"changed":[]})"}});
    // An empty changed list leaves two spaces before the version.
    EXPECT_EQ(desk.activity()[0], "settings changed:  (v8)");
}

TEST(DeskCalls, AStatusSignalBeforeTheFirstDeskAnswerOnlyRenders) {
    DeskRunner desk;
    // The first /me answer fails, so the desk has no data yet.
    desk.engine().answer("GET", "/v1/agent/me", Answer::json(500, R"({"success":false})"));
    desk.start();
    const std::size_t reports = desk.tray().reports().size();
    desk.play({packet("signal_status.json")});
    // The status signal still adds exactly one tray report and shows OFFLINE in the window.
    ASSERT_EQ(desk.tray().reports().size(), reports + 1);
    EXPECT_EQ(desk.tray().reports().back().status, "OFFLINE");
    EXPECT_TRUE(desk.window().connected());
    EXPECT_EQ(desk.window().agent_status(), "OFFLINE");
}
