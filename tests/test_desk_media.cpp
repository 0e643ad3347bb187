// The desk's calls into the media library: the device, the track, its mute
// and their release run beside the desk's loop, a join waits for them at
// most its limit or until the desk is told to end, and a quit tells the
// service before it lets the call's media go.
#include "cases.h"
#include "desk.h"
#include "fakes/desk_runner.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::Answer;
using fake::DeskRunner;
using fake::Hold;
namespace script = fake::script;
namespace cmd = desk::command;

namespace {

// The accept and hang-up paths for call c_1, the call the ring fixture offers, so the desk posts
// to these.
const std::string accept_c1 = "/v1/agent/calls/c_1/accept";
const std::string hangup_c1 = "/v1/agent/calls/c_1/hangup";

// Wraps a fixture file's text as a packet delivered by the lobby.
script::Packet packet(const std::string& name) {
    return script::Packet{fixture(name)};
}

// A started desk with Dora's ring accepted and the call room joined.
void accepted_call(DeskRunner& desk) {
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.start();
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    // The screen check stops the test unless play() finished the join of the call room.
    ASSERT_EQ(desk.window().screen(), "in-call");
}

// A started desk whose accepted ring waits for a device the library does
// not open.
void accepting_while_the_device_is_held(DeskRunner& desk) {
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    desk.start();
    desk.rooms().hold(Hold::DeviceOpen);
    desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
    // The device open runs beside the loop, not inside play(), so settle_until waits in real time,
    // up to 3 s, for the library to reach the hold.
    ASSERT_TRUE(desk.settle_until([&] { return desk.rooms().held(Hold::DeviceOpen) == 1; }, 3s));
    ASSERT_EQ(desk.window().screen(), "connecting");
}

} // namespace

// Hanging up lets the track go beside the loop. The held drop keeps neither the screen from going
// idle nor the next ring from showing, while the device stays in use until its track has gone.
TEST(DeskMedia, ARingWhileTheCallsTrackIsLetGoIsShownAtOnce) {
    DeskRunner desk;
    accepted_call(desk);
    desk.rooms().hold(Hold::TrackDrop);
    desk.play({script::Send{cmd::HangUp{}}});
    ASSERT_TRUE(desk.settle_until([&] { return desk.rooms().held(Hold::TrackDrop) == 1; }, 3s));
    EXPECT_EQ(desk.window().screen(), "idle");

    desk.play({packet("signal_ring_second.json")});
    EXPECT_EQ(desk.window().screen(), "ringing");
    EXPECT_EQ(desk.rooms().held(Hold::TrackDrop), 1) << "shown while the library still holds on";
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 1) << "the device goes after its track";

    // Once released, the drop finishes, and then the device goes too, leaving none in use.
    desk.rooms().release();
    EXPECT_TRUE(desk.settle_until([&] { return desk.rooms().audio_devices_in_use() == 0; }, 3s));
    EXPECT_FALSE(desk.rooms().tracks()[0]->alive());
}

// The join gives up exactly at DEVICE_LIMIT. One second short it is still connecting. At the limit
// there is an error line, the screen goes idle, no call room is joined and a hang-up is posted for
// the call.
TEST(DeskMedia, AJoinWaitsForTheDeviceAtMostItsLimit) {
    DeskRunner desk;
    accepting_while_the_device_is_held(desk);
    desk.play({script::Advance{desk::DEVICE_LIMIT - 1s}});
    EXPECT_EQ(desk.window().screen(), "connecting");
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.activity()[0], "error: can't use the microphone and speaker: the media library "
                                  "did not answer in time");
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_EQ(desk.rooms().rooms().size(), 1u) << "no call room joined";
    EXPECT_EQ(desk.rooms().held(Hold::DeviceOpen), 1);
    EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 1u; }))
        << "the call the service handed over is hung up";

    // The device the library opens late goes again beside the loop.
    desk.rooms().release();
    EXPECT_TRUE(desk.settle_until([&] { return async::beside_idle(); }, 3s));
    EXPECT_EQ(desk.rooms().audio_device_calls(), 1);
    EXPECT_EQ(desk.rooms().audio_devices_in_use(), 0);
}

// A quit while the device open is held does not wait for it. The desk exits at once and closes the
// lobby while the open is still held.
TEST(DeskMedia, AQuitWhileTheDeviceIsOpeningEndsTheDeskAtOnce) {
    DeskRunner desk;
    accepting_while_the_device_is_held(desk);
    desk.play({script::CloseCommands{}});
    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(desk.rooms().held(Hold::DeviceOpen), 1);
    EXPECT_TRUE(desk.lobby()->closed());
}

// On quit, the hang-up is posted while the room's close is still held. The desk exits only after
// the close is released, and the hang-up is sent just once.
TEST(DeskMedia, AQuitDuringACallTellsTheServiceBeforeTheRoomIsClosed) {
    DeskRunner desk;
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    accepted_call(desk);
    desk.rooms().hold(Hold::Close);
    desk.play({script::CloseCommands{}});
    EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 1; }, 3s));
    EXPECT_EQ(desk.rooms().held(Hold::Close), 1) << "the close still waits";

    desk.rooms().release();
    EXPECT_TRUE(desk.settle_until([&] { return desk.exit().has_value(); }, 3s));
    EXPECT_EQ(desk.exit(), DeskExit::Quit);
    EXPECT_EQ(desk.count("POST", hangup_c1), 1u);
}

// Three toggles are sent while the first mute is held. The window shows the latest state at once,
// and the track later receives true, false, true in the order sent.
TEST(DeskMedia, MutesWhileTheLibraryIsBusyShowAtOnceAndReachItInOrder) {
    DeskRunner desk;
    accepted_call(desk);
    desk.rooms().hold(Hold::Mute);
    desk.play({script::Send{cmd::ToggleMute{}}, script::Send{cmd::ToggleMute{}},
               script::Send{cmd::ToggleMute{}}});
    EXPECT_TRUE(desk.window().muted());
    EXPECT_EQ(desk.rooms().held(Hold::Mute), 1) << "the first mute waits beside the loop";
    desk.rooms().release();
    EXPECT_TRUE(desk.settle_until(
        [&] {
            return desk.rooms().tracks()[0]->mute_calls() == std::vector<bool>{true, false, true};
        },
        3s))
        << desk.rooms().tracks()[0]->mute_calls().size();
}

// A room's step the library never answers holds the desk only so long, and
// not at all once it is told to end.
TEST(DeskMedia, APublishOrAKeyTheLibraryDoesNotAnswerGivesUpAtItsLimit) {
    // Each case names the held step, its limit, the error text, and the screen while it waits and
    // after it gives up.
    struct Case {
        std::string name;
        Hold step;
        async::Duration limit;
        std::string said;
        // The screen while it waits and after it gave up.
        std::string waiting_on;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"publish", Hold::Publish, desk::PUBLISH_LIMIT, "can't publish the microphone",
         "connecting", "idle"},
        {"key", Hold::Dtmf, desk::DTMF_LIMIT, "can't send the key", "in-call", "in-call"},
    };
    for (const Case& c : cases) {
        // Each step is run twice: once quitting while it is held, and once letting its limit pass.
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(c.name + (quit ? ", quit" : ", limit"));
            DeskRunner desk;
            desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
            // A held publish stalls the accept's join, so the screen waits on connecting. A held
            // key stalls inside a call that is already accepted.
            if (c.step == Hold::Publish) {
                desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
                desk.start();
                desk.rooms().hold(Hold::Publish);
                desk.play({packet("signal_ring.json"), script::Send{cmd::Accept{}}});
            } else {
                accepted_call(desk);
                desk.rooms().hold(Hold::Dtmf);
                desk.play({script::Send{cmd::SendKey{"5"}}});
            }
            ASSERT_TRUE(desk.settle_until([&] { return desk.rooms().held(c.step) == 1; }, 3s));
            EXPECT_EQ(desk.window().screen().toStdString(), c.waiting_on);
            // A quit ends the desk at once and still posts one hang-up for the call.
            if (quit) {
                desk.play({script::CloseCommands{}});
                EXPECT_EQ(desk.exit(), DeskExit::Quit);
                EXPECT_TRUE(desk.lobby()->closed());
                EXPECT_EQ(desk.count("POST", hangup_c1), 1u) << "the call was not hung up";
                continue;
            }
            // One second short of the limit, the newest line is not yet an error.
            desk.play({script::Advance{c.limit - 1s}});
            EXPECT_EQ(desk.activity()[0].rfind("error: ", 0), std::string::npos)
                << desk.activity()[0];
            desk.play({script::Advance{1s}});
            EXPECT_EQ(desk.activity()[0],
                      "error: " + c.said + ": the media library did not answer in time");
            EXPECT_EQ(desk.window().screen().toStdString(), c.after);
            if (c.step == Hold::Publish) {
                // A failed join: the call the service handed over is hung up.
                EXPECT_EQ(desk.window().join_notice().toStdString(),
                          "Couldn't join the call: " + c.said +
                              ": the media library did not answer in time");
                // The call room sits at index 1, after the lobby, and the failed join releases it.
                EXPECT_TRUE(desk.rooms().rooms().at(1)->released());
                EXPECT_TRUE(
                    desk.settle_until([&] { return desk.rooms().audio_devices_in_use() == 0; }));
                EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 1; }));
            } else {
                desk.play({script::Send{cmd::HangUp{}}});
                EXPECT_EQ(desk.window().screen(), "idle");
                EXPECT_TRUE(desk.settle_until([&] { return desk.count("POST", hangup_c1) == 1; }));
            }
            // The late answer changes nothing.
            desk.rooms().release();
            desk.play({script::Advance{1s}});
            EXPECT_EQ(desk.window().screen(), "idle");
            EXPECT_EQ(desk.window().sent_digits(), "");
            EXPECT_EQ(desk.rooms().rooms().at(1)->dtmf_sent().size(),
                      c.step == Hold::Dtmf ? 1u : 0u);
        }
    }
}
