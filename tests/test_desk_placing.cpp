// One call at a time: from a call the service took until its "outgoing"
// signal, the call's failure or the wait's bound, no other call or take goes
// out; driven through Desk::run in virtual time.
#include "cases.h"
#include "desk.h"
#include "fakes/desk_runner.h"
#include "ringer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::Answer;
using fake::DeskRunner;
namespace script = fake::script;
namespace cmd = desk::command;

namespace {

using Lines = std::vector<std::string>;
using Steps = std::vector<fake::Step>;

const std::string call_back_c9 = "/v1/agent/calls/c_9/call-back";
const std::string dial = "/v1/agent/calls";
const std::string take_c1 = "/v1/agent/calls/c_1/take";

script::Packet packet(const std::string& name) {
    return script::Packet{fixture(name)};
}

// The dial pad open with a whole number typed, or closed again over it.
Steps typed_number(bool pad_open) {
    Steps steps{script::Send{cmd::OpenDialPad{}}};
    for (const char* key : {"0", "3", "0", "1", "2", "3", "4", "5", "6"})
        steps.push_back(script::Send{cmd::DialKey{key}});
    if (!pad_open)
        steps.push_back(script::Send{cmd::CloseDialPad{}});
    return steps;
}

// One control that places a call: where the agent is, what it sends and the
// request it makes.
struct Way {
    std::string name;
    bool on_pad;
    desk::Command press;
    std::string target;
};

const std::vector<Way> ways = {
    {"a recent call's call-back", false, cmd::CallBack{"c_9"}, call_back_c9},
    {"a search hit", true, cmd::CallBack{"dial:+4930999999"}, dial},
    {"the pad's call key", true, cmd::DialKey{"call"}, dial},
};

// A started desk whose engine takes every call and take, with a number
// typed on the pad, shown for a way of the pad.
void start(DeskRunner& desk, const Way& way) {
    desk.engine().answer("POST", call_back_c9, Answer::json(200, R"({"success":true})"));
    desk.engine().answer("POST", dial, Answer::json(200, R"({"success":true})"));
    desk.engine().answer("POST", take_c1, Answer::file(200, "call_token.json"));
    desk.start();
    desk.play(typed_number(way.on_pad));
}

// Runs the check once for each way, on a started desk of its own.
template <class Check> void each_way(Check check) {
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        DeskRunner desk;
        start(desk, way);
        check(desk, way);
    }
}

} // namespace

TEST(DeskPlacing, NoSecondCallOrTakeGoesOutWhileTheFirstIsAwaited) {
    std::vector<std::pair<std::string, desk::Command>> seconds;
    for (const Way& way : ways)
        seconds.emplace_back(way.name, way.press);
    seconds.emplace_back("a take", cmd::Take{"c_1"});

    for (const Way& first : ways) {
        for (const auto& [second_name, second] : seconds) {
            SCOPED_TRACE(first.name + ", then " + second_name);
            DeskRunner desk;
            start(desk, first);
            desk.play({script::Send{first.press}});
            ASSERT_EQ(desk.count("POST", first.target), 1u);
            const Lines requests = desk.requests();
            const Lines activity = desk.activity();
            const QString screen = desk.window().screen();
            const QString message = desk.window().dial_message();

            // A double-click's second press.
            desk.play({script::Advance{120ms}, script::Send{second}});
            EXPECT_EQ(desk.requests(), requests);
            EXPECT_EQ(desk.activity(), activity);
            EXPECT_EQ(desk.window().screen(), screen);
            EXPECT_EQ(desk.window().dial_message(), message);
        }
    }
}

TEST(DeskPlacing, AFailedCallLeavesTheNextOneFree) {
    each_way([](DeskRunner& desk, const Way& way) {
        desk.engine().answer_once(
            "POST", way.target,
            Answer::json(422, R"({"success":false,"message":"number not allowed"})"));
        desk.play({script::Send{way.press}});
        ASSERT_EQ(desk.count("POST", way.target), 1u);
        // The pad shows its own failure; the others end in the activity line.
        const bool key = std::holds_alternative<cmd::DialKey>(way.press);
        EXPECT_EQ(key ? desk.window().dial_message().toStdString() : desk.activity()[0],
                  key ? "number not allowed" : "error: number not allowed");

        desk.play({script::Send{way.press}});
        EXPECT_EQ(desk.count("POST", way.target), 2u);
    });
}

TEST(DeskPlacing, ACallWithoutItsOutgoingSignalIsAwaitedOnlyUpToTheBound) {
    each_way([](DeskRunner& desk, const Way& way) {
        desk.play({script::Send{way.press}, script::Advance{desk::PLACING_LIMIT - 1ms},
                   script::Send{way.press}});
        EXPECT_EQ(desk.count("POST", way.target), 1u);
        desk.play({script::Advance{1ms}, script::Send{way.press}});
        EXPECT_EQ(desk.count("POST", way.target), 2u);
    });
}

TEST(DeskPlacing, TheOutgoingSignalEndsTheWait) {
    each_way([](DeskRunner& desk, const Way& way) {
        // The service dials, but the call room cannot be joined: the desk is
        // back, and the agent may call again at once.
        desk.play({script::Send{way.press}, packet("signal_outgoing.json")});
        ASSERT_EQ(desk.activity()[0].rfind("can't join the call: ", 0), 0u) << desk.activity()[0];
        ASSERT_EQ(desk.window().screen(), "idle");
        desk.play({script::Send{way.press}});
        EXPECT_EQ(desk.count("POST", way.target), 2u);
    });
}

TEST(DeskPlacing, ARingWhileACallIsAwaitedRingsAndIsAccepted) {
    each_way([](DeskRunner& desk, const Way& way) {
        desk.engine().answer("POST", "/v1/agent/calls/c_1/accept",
                             Answer::file(200, "call_token.json"));
        desk.play({script::Send{way.press}, packet("signal_ring.json")});
        EXPECT_EQ(desk.window().screen(), "ringing");
        EXPECT_EQ(desk.window().caller_name(), "Dora");
        EXPECT_EQ(desk.ringer().calls().back(),
                  (tellvane_test::RecordingRinger::Call{
                      tellvane_test::RecordingRinger::Call::Kind::Start, INCOMING_RING}));
        desk.play({script::Send{cmd::Accept{}}});
        EXPECT_EQ(desk.window().screen(), "in-call");
        EXPECT_EQ(desk.count("POST", "/v1/agent/calls/c_1/accept"), 1u);
    });
}
