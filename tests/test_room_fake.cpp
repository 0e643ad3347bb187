// The scripted room client that the session and desk tests stand on.
#include "fakes/fake_room.h"

#include <QCoroTask>
#include <gtest/gtest.h>

namespace {

// The fake's coroutines never suspend, so a task is complete once started.
template <class T> T run(QCoro::Task<T> task) {
    // The wrapper coroutine is started by its call and runs until it first suspends; the fake's
    // task never suspends, so out is already filled when the call returns, and the expectation
    // below catches a task that did suspend.
    std::optional<T> out;
    // Parameters, not captures: they live in the coroutine's frame.
    [](QCoro::Task<T> t, std::optional<T>* into) -> QCoro::Task<> {
        into->emplace(co_await std::move(t));
    }(std::move(task), &out);
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
}

// Takes every event that is already queued, without waiting. It stops at the first try_recv that
// has no value and sets ended from that result's closed flag, so an empty vector with ended false
// means the stream is open but has nothing queued yet.
std::vector<room::RoomEvent> drain(async::Receiver<room::RoomEvent>& events, bool& ended) {
    std::vector<room::RoomEvent> out;
    for (;;) {
        auto next = events.try_recv();
        if (!next.value) {
            ended = next.closed;
            return out;
        }
        out.push_back(std::move(*next.value));
    }
}

// Connect records the url and token it was given, and events pushed through the control come out
// of the receiver in push order; end_stream makes the receiver report closed after the last one.
TEST(FakeRoom, ConnectGivesARoomWhoseEventsArriveInOrder) {
    fake::FakeRoomClient client;
    auto joined = run(client.connect("wss://media.test", "tok"));
    ASSERT_TRUE(joined.ok());
    ASSERT_EQ(client.connects().size(), 1u);
    EXPECT_EQ(client.connects()[0].url, "wss://media.test");
    EXPECT_EQ(client.connects()[0].token, "tok");

    // last_room is the controlling side of the room that this connect produced.
    auto control = client.last_room();
    control->push(room::event::DataReceived{"{}"});
    control->push(room::event::Disconnected{"ServerShutdown"});
    control->end_stream();

    bool ended = false;
    auto events = drain(joined->events, ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(events, (std::vector<room::RoomEvent>{room::event::DataReceived{"{}"},
                                                    room::event::Disconnected{"ServerShutdown"}}));
}

// The join callback sees only connects that succeed. An event it pushes before the joiner holds
// the receiver is kept and is drained later.
TEST(FakeRoom, EachJoinedRoomIsToldOfAndWhatItIsGivenArrives) {
    fake::FakeRoomClient client;
    std::vector<std::string> told;
    client.on_join([&told](std::shared_ptr<fake::FakeRoomControl> room) {
        told.push_back(room->token());
        // Pushed before the joiner has the room's events: they wait for it.
        room->push(room::event::DataReceived{"first"});
    });
    // The scripted failure is used up by the very next connect, so the token "lost" fails and
    // "lobby" joins.
    client.fail_next_connect("refused");
    EXPECT_FALSE(run(client.connect("wss://a", "lost")).ok());
    auto joined = run(client.connect("wss://a", "lobby"));
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(told, std::vector<std::string>{"lobby"}) << "a failed connect is not a join";
    bool ended = false;
    EXPECT_EQ(drain(joined->events, ended),
              std::vector<room::RoomEvent>{room::event::DataReceived{"first"}});
}

// The scripted text reaches the error unchanged and no room is created for the failed connect.
// Both attempts, the failed one and the one that follows and succeeds, are counted in connects.
TEST(FakeRoom, ScriptedConnectFailureGivesItsTextOnce) {
    fake::FakeRoomClient client;
    client.fail_next_connect("no route to the media service");
    auto failed = run(client.connect("wss://a", "t"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "no route to the media service");
    EXPECT_TRUE(client.rooms().empty());
    EXPECT_TRUE(run(client.connect("wss://a", "t")).ok());
    EXPECT_EQ(client.connects().size(), 2u);
}

// Letting go of the room while keeping its receiver marks the control released but not closed.
// Events pushed after that are not delivered, and the receiver reports ended.
TEST(FakeRoom, EventsOfAReleasedRoomReachNobody) {
    fake::FakeRoomClient client;
    auto joined = run(client.connect("wss://a", "t"));
    auto control = client.last_room();
    auto events = std::move(joined->events);
    joined->room.reset();
    EXPECT_TRUE(control->released());
    EXPECT_FALSE(control->closed());
    control->push(room::event::Reconnected{});
    bool ended = false;
    EXPECT_TRUE(drain(events, ended).empty());
    EXPECT_TRUE(ended);
}

// A close counts even when it is scripted to fail. Closed and dropped are then both true, while
// released stays false, so released marks a room that was dropped without any close call.
TEST(FakeRoom, ClosedRoomIsNotCountedAsReleased) {
    fake::FakeRoomClient client;
    auto joined = run(client.connect("wss://a", "t"));
    auto control = client.last_room();
    control->fail_next_close("already gone");
    EXPECT_EQ(run(joined->room->close()).error().text(), "already gone");
    joined->room.reset();
    EXPECT_TRUE(control->closed());
    EXPECT_TRUE(control->dropped());
    EXPECT_FALSE(control->released());
    EXPECT_EQ(control->close_calls(), 1);
}

// Each scripted failure is used up by one call. Both publish attempts are counted, but only the
// successful one is listed in published. Mute calls are kept in order and muted reflects the last
// of them. A failed dtmf is left out of dtmf_sent.
TEST(FakeRoom, PublishMuteAndDtmfAreRecordedAndCanFail) {
    fake::FakeRoomClient client;
    auto device = client.audio_device();
    ASSERT_TRUE(device.ok());
    auto track = client.microphone_track(*device);
    ASSERT_TRUE(track.ok());
    auto joined = run(client.connect("wss://a", "t"));
    auto control = client.last_room();

    control->fail_next_publish("publish refused");
    EXPECT_EQ(run(joined->room->publish(*track)).error().text(), "publish refused");
    EXPECT_TRUE(run(joined->room->publish(*track)).ok());
    EXPECT_EQ(control->publish_calls(), 2);
    ASSERT_EQ(control->published().size(), 1u);
    EXPECT_EQ(control->published()[0], track->get());

    (*track)->set_muted(true);
    (*track)->set_muted(false);
    EXPECT_EQ(client.tracks()[0]->mute_calls(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(client.tracks()[0]->muted());

    control->fail_next_dtmf("data channel closed");
    EXPECT_FALSE(run(joined->room->dtmf(11, "#")).ok());
    EXPECT_TRUE(run(joined->room->dtmf(7, "07")).ok());
    EXPECT_EQ(control->dtmf_sent(), (std::vector<fake::Dtmf>{{7, "07"}}));
}

// fail_next_room_publish arms the next room to be created, so the first publish on the first room
// fails and the second room's publish is unaffected.
TEST(FakeRoom, APublishFailureCanWaitForTheNextRoom) {
    fake::FakeRoomClient client;
    auto device = client.audio_device();
    auto track = client.microphone_track(*device);
    client.fail_next_room_publish("publish refused");
    auto first = run(client.connect("wss://a", "t"));
    EXPECT_EQ(run(first->room->publish(*track)).error().text(), "publish refused");
    EXPECT_TRUE(run(first->room->publish(*track)).ok());
    auto second = run(client.connect("wss://b", "t"));
    EXPECT_TRUE(run(second->room->publish(*track)).ok());
}

// A device stays in use while any holder of it lives. The failed audio_device call is not counted
// as in use, but it is counted by audio_device_calls, which ends at 2.
TEST(FakeRoom, AudioDeviceStaysInUseUntilTheLastHolderGoes) {
    fake::FakeRoomClient client;
    client.fail_next_audio_device("no sound server");
    EXPECT_EQ(client.audio_device().error().text(), "no sound server");
    EXPECT_EQ(client.audio_devices_in_use(), 0);

    auto device = client.audio_device();
    ASSERT_TRUE(device.ok());
    EXPECT_EQ(client.audio_devices_in_use(), 1);
    client.fail_next_microphone_track("no source");
    EXPECT_FALSE(client.microphone_track(*device).ok());
    auto track = client.microphone_track(*device);
    ASSERT_TRUE(track.ok());
    auto joined = run(client.connect("wss://a", "t"));
    EXPECT_TRUE(run(joined->room->publish(*track)).ok());

    // Assigning an Error drops this holder's reference to the device.
    device = Error("dropped");
    EXPECT_EQ(client.audio_devices_in_use(), 1) << "the track keeps the device in use";
    track = Error("dropped");
    // Both the track and the room that published it are let go before the count is checked.
    joined->room.reset();
    EXPECT_EQ(client.audio_devices_in_use(), 0);
    ASSERT_EQ(client.tracks().size(), 1u);
    EXPECT_FALSE(client.tracks()[0]->alive());
    EXPECT_EQ(client.audio_device_calls(), 2);
}

} // namespace
