// The room client against a fake media library: what it asks, how library
// events become room events, on which thread, and that every handle it is
// given is dropped exactly once.
#include "async/executor.h"
#include "fakes/livekit_token.h"
#include "livekit/client.h"
#include "livekit/fake_ffi.h"
#include "livekit/ffi.h"
#include "livekit/support.h"
#include "logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using fake::spin_until;
using livekit_test::run;
namespace ffi = livekit_ffi;

namespace {

// Decodes with the client's own protocol types, so this checks across two independent encodings. A
// failed parse is recorded as a test failure, but the empty request is still appended, which keeps
// the indices aligned.
std::vector<ffi::FfiRequest> decoded_requests() {
    std::vector<ffi::FfiRequest> out;
    for (const auto& call : fake_ffi::requests()) {
        ffi::FfiRequest request;
        EXPECT_TRUE(request.ParseFromString(call.bytes));
        out.push_back(std::move(request));
    }
    return out;
}

// The kinds of the requests since the last `forget_history`, in order.
std::vector<ffi::FfiRequest::MessageCase> request_kinds() {
    std::vector<ffi::FfiRequest::MessageCase> out;
    for (const auto& request : decoded_requests())
        out.push_back(request.message_case());
    return out;
}

// True for any drop call that named the handle, whether or not it succeeded.
bool dropped(std::uint64_t handle) {
    for (const auto& drop : fake_ffi::drops())
        if (drop.handle == handle)
            return true;
    return false;
}

// Handles alive before the test began (tests may share one process).
std::set<std::uint64_t> earlier_handles;

// Every handle the client was given has gone back, once, from this thread.
void expect_all_handles_back(const std::set<std::uint64_t>& kept = {}) {
    // `live_handles` spans the whole process, so handles already alive before `SetUp` are filtered
    // out.
    std::set<std::uint64_t> live;
    for (auto id : fake_ffi::live_handles())
        if (!earlier_handles.contains(id))
            live.insert(id);
    // `kept` lists the handles the client may rightly still hold, such as the room and the local
    // participant after a join.
    EXPECT_EQ(live, kept);
    EXPECT_EQ(fake_ffi::bad_drops(), 0);
    // Each drop must come from the test's thread, which is the thread the client's work runs on
    // here.
    for (const auto& drop : fake_ffi::drops())
        EXPECT_EQ(drop.thread, std::this_thread::get_id()) << "handle " << drop.handle;
}

// Collects what reached the receiver until its end or the limit.
std::vector<room::RoomEvent> drain(async::Receiver<room::RoomEvent>& events, bool& ended,
                                   std::size_t expected) {
    std::vector<room::RoomEvent> out;
    // Reset on each call and set once the receiver reports that it has closed.
    ended = false;
    spin_until(
        [&] {
            // Each poll drains everything available and stops at the close.
            for (auto next = events.try_recv(); !next.empty(); next = events.try_recv()) {
                if (next.closed) {
                    ended = true;
                    return true;
                }
                out.push_back(std::move(*next.value));
            }
            // An `expected` of 0 means wait for the close or the 3 s limit. Otherwise it stops
            // once that many events have arrived; for example, 1 returns after the first event.
            return out.size() >= expected && expected != 0;
        },
        3s);
    return out;
}

class FakeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // History is cleared before the snapshot, so handles left by earlier tests in this process
        // are not counted against this one.
        fake_ffi::forget_history();
        earlier_handles = fake_ffi::live_handles();
        auto opened = livekit::Client::open(TELLVANE_FAKE_FFI);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        client = std::move(opened).value();
    }

    room::Connection join() {
        // `run`'s default 5 s limit bounds the join.
        auto joined = run(client->connect("wss://media.test", "room-token"));
        EXPECT_TRUE(joined.has_value() && joined->ok());
        return std::move(*joined).value();
    }

    // Releases the room and waits for the library to let it go, which
    // gives its handles back.
    void release(room::Connection& joined) {
        // Read before the reset. The room handle's drop is taken as the sign that the client has
        // let the room go.
        const auto room = fake_ffi::last_join().room;
        joined.room.reset();
        EXPECT_TRUE(spin_until([&] { return dropped(room); }, 2s));
    }

    // One client listens to the library at a time: the fixture's goes first.
    void reopen(std::chrono::milliseconds close_limit) {
        // The old client is destroyed first, so at most one client listens to the library.
        client.reset();
        // `close_limit` bounds how long `close` waits for the library's disconnect answer.
        auto opened = livekit::Client::open(TELLVANE_FAKE_FFI, close_limit);
        ASSERT_TRUE(opened.ok());
        client = std::move(opened).value();
    }

    // A track of the room, subscribed as the library tells it; the client
    // keeps its handle.
    std::uint64_t subscribe(room::Connection& joined) {
        // Stored so that `event_bytes` addresses events to this room.
        room_handle = fake_ffi::last_join().room;
        // `give_track` ties the handle to the room, so the room's close checks it.
        const auto track = fake_ffi::give_track(room_handle);
        ffi::RoomEvent subscribed;
        subscribed.mutable_track_subscribed()->set_participant_identity("sip_+15551234");
        subscribed.mutable_track_subscribed()->mutable_track()->mutable_handle()->set_id(track);
        fake_ffi::deliver(event_bytes(subscribed));
        // Exactly one `TrackSubscribed` event is expected.
        bool ended = false;
        EXPECT_EQ(drain(joined.events, ended, 1),
                  std::vector<room::RoomEvent>{room::event::TrackSubscribed{"sip_+15551234"}});
        return track;
    }

    // `room_handle` must already be set; the event is stamped with it and wrapped as an
    // `FfiEvent`.
    std::string event_bytes(ffi::RoomEvent event) {
        ffi::FfiEvent out;
        event.set_room_handle(room_handle);
        *out.mutable_room_event() = std::move(event);
        return out.SerializeAsString();
    }

    // A data packet of the room carrying a buffer the library gave.
    ffi::RoomEvent data_packet(std::uint64_t buffer, std::uint64_t length) {
        ffi::RoomEvent out;
        auto* user = out.mutable_data_packet_received()->mutable_user();
        user->mutable_data()->mutable_handle()->set_id(buffer);
        user->mutable_data()->mutable_data()->set_data_ptr(fake_ffi::buffer_address(buffer));
        user->mutable_data()->mutable_data()->set_data_len(length);
        return out;
    }

    std::unique_ptr<livekit::Client> client;
    std::uint64_t room_handle = 0;
};

TEST_F(FakeLibrary, ConnectJoinsWithAutoSubscribeAndSaysItIsReady) {
    auto joined = join();
    const auto handles = fake_ffi::last_join();
    const auto sent = decoded_requests();
    // Exactly two requests, connect then ready, and only after the join has finished.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[0].has_connect());
    EXPECT_EQ(sent[0].connect().url(), "wss://media.test");
    EXPECT_EQ(sent[0].connect().token(), "room-token");
    EXPECT_TRUE(sent[0].connect().options().auto_subscribe());
    ASSERT_TRUE(sent[1].has_ready_for_room_event());
    EXPECT_EQ(sent[1].ready_for_room_event().room_handle(), handles.room);
    // Only the room and our own participant are kept.
    EXPECT_TRUE(dropped(handles.remote_participant));
    EXPECT_TRUE(dropped(handles.remote_publication));
    expect_all_handles_back({handles.room, handles.local_participant});
    // Every request comes from the test's thread.
    for (const auto& call : fake_ffi::requests())
        EXPECT_EQ(call.thread, std::this_thread::get_id());
}

// The error text is the client's prefix plus the library's text. Only the connect's own answer
// handle was handed out, and it must be back.
TEST_F(FakeLibrary, ConnectErrorGivesTheLibrarysText) {
    fake_ffi::fail_next_connect("engine: signal failure: 401 Unauthorized");
    auto joined = run(client->connect("wss://media.test", "t"));
    ASSERT_TRUE(joined.has_value());
    ASSERT_FALSE(joined->ok());
    EXPECT_EQ(joined->error().text(),
              "can't join the room: engine: signal failure: 401 Unauthorized");
    // A failed join sends no ready request.
    EXPECT_EQ(request_kinds(), std::vector{ffi::FfiRequest::kConnect});
    expect_all_handles_back();
}

TEST_F(FakeLibrary, RoomEventsBecomeRoomEventsOnTheClientsThread) {
    auto joined = join();
    // Set so that `event_bytes` addresses this room.
    room_handle = fake_ffi::last_join().room;

    // 15 bytes, matching the length passed to `data_packet` below.
    const auto payload = fake_ffi::give_buffer(R"({"type":"ring"})");
    const auto track = fake_ffi::give_handle();
    const auto newcomer = fake_ffi::give_handle();
    const auto publication = fake_ffi::give_handle();
    const auto data = data_packet(payload, 15);
    ffi::RoomEvent left;
    left.mutable_participant_disconnected()->set_participant_identity("sip_+15551234");
    ffi::RoomEvent heard;
    heard.mutable_track_subscribed()->set_participant_identity("agent-2");
    heard.mutable_track_subscribed()->mutable_track()->mutable_handle()->set_id(track);
    ffi::RoomEvent came;
    came.mutable_participant_connected()->mutable_info()->mutable_handle()->set_id(newcomer);
    ffi::RoomEvent published;
    published.mutable_track_published()->mutable_publication()->mutable_handle()->set_id(
        publication);
    ffi::RoomEvent reconnecting, reconnected, eos;
    reconnecting.mutable_reconnecting();
    reconnected.mutable_reconnected();
    eos.mutable_eos();
    auto gone = [](int reason) {
        ffi::RoomEvent out;
        out.mutable_disconnected()->set_reason(reason);
        return out;
    };

    // `came` and `published` produce no room event, but their handles still have to come back.
    // Reasons 3 and 16 get names, 0 and 99 both become `UnknownReason`, and `eos` ends the stream
    // without producing an event.
    for (const auto& event : {data, left, came, heard, published, reconnecting, reconnected,
                              gone(3), gone(16), gone(0), gone(99), eos})
        fake_ffi::deliver(event_bytes(event));
    // The library's thread is free again before this thread has looked at anything.
    fake_ffi::flush();

    bool ended = false;
    // An `expected` of 0: drains until the close.
    const auto got = drain(joined.events, ended, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, (std::vector<room::RoomEvent>{
                       room::event::DataReceived{R"({"type":"ring"})"},
                       room::event::ParticipantDisconnected{"sip_+15551234"},
                       room::event::TrackSubscribed{"agent-2"},
                       room::event::Reconnecting{},
                       room::event::Reconnected{},
                       room::event::Disconnected{"ServerShutdown"},
                       room::event::Disconnected{"AgentError"},
                       room::event::Disconnected{"UnknownReason"},
                       room::event::Disconnected{"UnknownReason"},
                   }));
    const auto handles = fake_ffi::last_join();
    // Every handle carried by an event has gone back; only the room and the local participant
    // remain.
    expect_all_handles_back({handles.room, handles.local_participant});
}

TEST_F(FakeLibrary, DisconnectReasonsAreNamedAsTheMediaServiceNamesThem) {
    // Indexed by reason number, 0 through 16. Numbers outside that range, on either side, give
    // `UnknownReason`.
    const std::vector<std::string> names = {
        "UnknownReason",      "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
        "ParticipantRemoved", "RoomDeleted",     "StateMismatch",     "JoinFailure",
        "Migration",          "SignalClose",     "RoomClosed",        "UserUnavailable",
        "UserRejected",       "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
        "AgentError"};
    for (int reason = 0; reason < static_cast<int>(names.size()); ++reason)
        EXPECT_EQ(livekit::disconnect_reason_name(reason), names[reason]) << reason;
    EXPECT_EQ(livekit::disconnect_reason_name(17), "UnknownReason");
    EXPECT_EQ(livekit::disconnect_reason_name(-1), "UnknownReason");
}

TEST_F(FakeLibrary, ReleasedRoomLeavesWithoutWaitingAndItsEventsReachNobody) {
    auto joined = join();
    room_handle = fake_ffi::last_join().room;
    const auto handles = fake_ffi::last_join();
    // The receiver is moved out so it outlives the room.
    auto events = std::move(joined.events);
    // The disconnect is held, so it stays unanswered while the room is released.
    fake_ffi::hold_next_disconnect();
    joined.room.reset();

    // The reset returns without waiting, yet the disconnect has already been sent, so it can be
    // checked right away.
    const auto kinds = request_kinds();
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[2], ffi::FfiRequest::kDisconnect);
    EXPECT_EQ(decoded_requests()[2].disconnect().room_handle(), handles.room);
    // The library's disconnect looks the room up: its handles stay until it answers.
    EXPECT_FALSE(dropped(handles.room));
    EXPECT_FALSE(dropped(handles.local_participant));

    // The library goes on sending for the room; nothing of it comes through,
    // and what it carries is still given back.
    const auto payload = fake_ffi::give_buffer("late");
    fake_ffi::deliver(event_bytes(data_packet(payload, 4)));
    fake_ffi::flush();
    bool ended = false;
    // Nothing reaches the receiver, and it reports that it has closed.
    EXPECT_TRUE(drain(events, ended, 0).empty());
    EXPECT_TRUE(ended);
    // The late payload still goes back, even though its event is discarded.
    spin_until([&] { return dropped(payload); }, 2s);
    EXPECT_FALSE(dropped(handles.room));

    // The room is still live, so `close_room` counts no panic, then sends end-of-stream and the
    // answer.
    ASSERT_TRUE(fake_ffi::answer_held_disconnects());
    EXPECT_TRUE(spin_until([&] { return dropped(handles.room); }, 2s));
    EXPECT_EQ(fake_ffi::panics(), 0);
    expect_all_handles_back();
}

TEST_F(FakeLibrary, CloseWaitsForTheLibraryAndLeavesOnce) {
    auto joined = join();
    const auto handles = fake_ffi::last_join();
    // `close` waits for the library's answer, which is not held here.
    auto closed = run(joined.room->close());
    ASSERT_TRUE(closed.has_value()) << "close never finished";
    EXPECT_TRUE(closed->ok());
    bool ended = false;
    EXPECT_TRUE(drain(joined.events, ended, 0).empty());
    EXPECT_TRUE(ended);
    joined.room.reset();
    // Leaves exactly once, even though the room is reset after closing.
    EXPECT_EQ(request_kinds(),
              (std::vector{ffi::FfiRequest::kConnect, ffi::FfiRequest::kReadyForRoomEvent,
                           ffi::FfiRequest::kDisconnect}));
    EXPECT_TRUE(dropped(handles.room));
    EXPECT_EQ(fake_ffi::panics(), 0);
    expect_all_handles_back();
}

// The library drops a room's subscribed tracks itself when the room closes;
// the client's own drop must come after that.
TEST_F(FakeLibrary, SubscribedTracksGoBackAfterTheRoomIsLeft) {
    // Both ways of leaving are tried; `forget_history` resets `bad_drops` between the passes.
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "closed");
        fake_ffi::forget_history();
        auto joined = join();
        const auto track = subscribe(joined);
        EXPECT_FALSE(dropped(track)) << "the library still holds it";

        if (released) {
            release(joined);
        } else {
            auto closed = run(joined.room->close());
            ASSERT_TRUE(closed.has_value() && closed->ok());
        }
        // The client drops the track only after the library's close has checked it; the
        // `bad_drops` check proves it was not dropped earlier.
        EXPECT_TRUE(spin_until([&] { return dropped(track); }, 2s));
        EXPECT_EQ(fake_ffi::bad_drops(), 0) << "no handle dropped twice";
        joined.room.reset();
        expect_all_handles_back();
    }
}

TEST_F(FakeLibrary, CloseGivesUpAtItsLimitAndTheHandlesGoWhenTheLibraryAnswers) {
    // With a 300 ms limit, the held disconnect makes `close` fail after between 250 and 3000 ms.
    reopen(300ms);
    auto joined = join();
    const auto handles = fake_ffi::last_join();
    fake_ffi::hold_next_disconnect();
    QElapsedTimer clock;
    clock.start();
    auto closed = run(joined.room->close(), 5s);
    ASSERT_TRUE(closed.has_value()) << "close never finished";
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_FALSE(closed->ok());
    EXPECT_EQ(closed->error().text(),
              "can't leave the room: the media library did not answer in time");
    bool ended = false;
    EXPECT_TRUE(drain(joined.events, ended, 0).empty());
    EXPECT_TRUE(ended);
    joined.room.reset();
    // Giving the room handle back now would make the held disconnect panic when it is finally
    // answered.
    EXPECT_FALSE(dropped(handles.room)) << "the library's disconnect still needs it";
    EXPECT_EQ(request_kinds().back(), ffi::FfiRequest::kDisconnect);
    EXPECT_EQ(request_kinds().size(), 3u) << "left once";

    // Once the late answer arrives, the client still gives the room handle back.
    ASSERT_TRUE(fake_ffi::answer_held_disconnects());
    EXPECT_TRUE(spin_until([&] { return dropped(handles.room); }, 2s));
    EXPECT_EQ(fake_ffi::panics(), 0);
    expect_all_handles_back();
}

TEST_F(FakeLibrary, ConnectGivesUpAtItsLimitAndAJoinThatComesLaterIsLeft) {
    client.reset();
    // The third argument is the connect limit, 300 ms; `CLOSE_LIMIT` keeps close's usual limit.
    auto opened = livekit::Client::open(TELLVANE_FAKE_FFI, livekit::CLOSE_LIMIT, 300ms);
    ASSERT_TRUE(opened.ok());
    client = std::move(opened).value();
    fake_ffi::hold_next_connect();
    QElapsedTimer clock;
    clock.start();
    auto joined = run(client->connect("wss://media.test", "room-token"), 5s);
    ASSERT_TRUE(joined.has_value()) << "connect never finished";
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_FALSE(joined->ok());
    EXPECT_EQ(joined->error().text(),
              "can't join the room: the media library did not answer in time");

    // The handles are made when the connect is answered, and only its event is held, so
    // `last_join` already names them.
    const auto handles = fake_ffi::last_join();
    // When the held join arrives after the timeout, the client leaves at once with a disconnect
    // and never sends ready.
    ASSERT_TRUE(fake_ffi::answer_held_connects());
    EXPECT_TRUE(spin_until([&] { return dropped(handles.room); }, 2s));
    EXPECT_EQ(request_kinds(),
              (std::vector{ffi::FfiRequest::kConnect, ffi::FfiRequest::kDisconnect}))
        << "left at once, never readied";
    EXPECT_EQ(fake_ffi::panics(), 0);
    expect_all_handles_back();
}

// The end of a session after a stalled close: the room and then the client
// go before the library has left the room.
TEST_F(FakeLibrary, HandlesOfARoomLeftStalledOutliveTheClientUntilTheLibraryAnswers) {
    reopen(300ms);
    auto joined = join();
    const auto handles = fake_ffi::last_join();
    const auto track = subscribe(joined);

    fake_ffi::hold_next_disconnect();
    auto closed = run(joined.room->close(), 5s);
    ASSERT_TRUE(closed.has_value()) << "close never finished";
    ASSERT_FALSE(closed->ok()) << "the library was to answer too late";
    // The room and the client both go while the library still holds the room.
    joined = {};
    client.reset();
    // Runs any work the client posted, so a drop it queued would show before the check below.
    QCoreApplication::processEvents(); // what the client left queued
    for (const auto handle : {handles.room, handles.local_participant, track})
        EXPECT_FALSE(dropped(handle)) << "handle " << handle << " went before the library let go";

    ASSERT_TRUE(fake_ffi::answer_held_disconnects());
    // After the answer, the handles come back even though the client is gone.
    EXPECT_TRUE(spin_until([&] { return dropped(handles.room); }, 2s));
    EXPECT_EQ(fake_ffi::panics(), 0);
    EXPECT_TRUE(dropped(track));
    EXPECT_TRUE(dropped(handles.local_participant));
    expect_all_handles_back();
}

// Once the library has answered its leaves, nothing of a client that has
// gone is left: no one listens to the library any more, so an event then
// reaches no one, and what it carries stays with the library.
TEST_F(FakeLibrary, AGoneClientListensNoMoreOnceTheLibraryHasAnsweredItsLeaves) {
    // In the `false` pass the disconnect is answered during the close; in the `true` pass it is
    // answered after the client has gone.
    for (const bool stalled : {false, true}) {
        SCOPED_TRACE(stalled ? "answered after the client went" : "answered at the close");
        reopen(300ms);
        auto joined = join();
        room_handle = fake_ffi::last_join().room;
        if (stalled)
            fake_ffi::hold_next_disconnect();
        auto closed = run(joined.room->close(), 5s);
        ASSERT_TRUE(closed.has_value()) << "close never finished";
        // `close` succeeds only when its answer was not held.
        EXPECT_EQ(closed->ok(), !stalled);
        joined = {};
        client.reset();
        if (stalled) {
            ASSERT_TRUE(fake_ffi::answer_held_disconnects());
            EXPECT_TRUE(spin_until([&] { return dropped(room_handle); }, 2s));
        }
        EXPECT_TRUE(dropped(room_handle));

        // The buffer is delivered after the client has gone.
        const auto late = fake_ffi::give_buffer("late");
        fake_ffi::deliver(event_bytes(data_packet(late, 4)));
        fake_ffi::flush();
        // Whatever a listener posted for it runs before this.
        bool handled = false;
        // Waiting for a posted marker, rather than a fixed sleep, bounds the check.
        async::Executor::current()->post([&] { handled = true; });
        ASSERT_TRUE(spin_until([&] { return handled; }, 2s));
        EXPECT_FALSE(dropped(late)) << "the gone client still listens";
        // The test returns the buffer itself through the library, so the handle check still
        // balances.
        livekit::Library::get()->drop_handle(late);
        EXPECT_EQ(fake_ffi::panics(), 0);
        expect_all_handles_back();
    }
}

// Nine requests in order: platform audio, source, track, connect, ready, publish, two mutes and
// the key. Indices 3 and 4, connect and ready, are not checked.
TEST_F(FakeLibrary, MicrophoneIsMadePublishedMutedAndSendsKeys) {
    auto device = client->audio_device();
    ASSERT_TRUE(device.ok()) << device.error().text();
    auto track = client->microphone_track(*device);
    ASSERT_TRUE(track.ok()) << track.error().text();
    auto joined = join();
    const auto handles = fake_ffi::last_join();

    auto published = run(joined.room->publish(*track));
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->ok());
    (*track)->set_muted(true);
    (*track)->set_muted(false);
    auto sent = run(joined.room->dtmf(11, "#"));
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->ok());

    const auto requests = decoded_requests();
    ASSERT_EQ(requests.size(), 9u);
    const auto platform = requests[0];
    EXPECT_TRUE(platform.has_new_platform_audio());
    const auto& source = requests[1].new_audio_source();
    EXPECT_EQ(source.type(), ffi::AUDIO_SOURCE_PLATFORM);
    EXPECT_NE(source.platform_audio_handle(), 0u);
    EXPECT_TRUE(source.options().echo_cancellation());
    EXPECT_TRUE(source.options().auto_gain_control());
    EXPECT_EQ(requests[2].create_audio_track().name(), "microphone");
    const auto& publish = requests[5].publish_track();
    EXPECT_EQ(publish.local_participant_handle(), handles.local_participant);
    EXPECT_EQ(publish.options().source(), ffi::SOURCE_MICROPHONE);
    // The mute requests refer to the published track.
    EXPECT_EQ(publish.track_handle(), requests[6].local_track_mute().track_handle());
    EXPECT_TRUE(requests[6].local_track_mute().mute());
    EXPECT_FALSE(requests[7].local_track_mute().mute());
    const auto& dtmf = requests[8].publish_sip_dtmf();
    EXPECT_EQ(dtmf.local_participant_handle(), handles.local_participant);
    EXPECT_EQ(dtmf.code(), 11u);
    EXPECT_EQ(dtmf.digit(), "#");
    // The key request names no destination identities.
    EXPECT_EQ(dtmf.destination_identities_size(), 0);

    // The track holds the device: both go back once the last holder lets go.
    device = Error("released");
    track = Error("released");
    release(joined);
    expect_all_handles_back();
}

// Each scripted failure is one-shot, so the second `audio_device` call succeeds.
TEST_F(FakeLibrary, FailuresOfTheMicrophoneStepsCarryTheLibrarysText) {
    fake_ffi::fail_next_platform_audio("Failed to initialize platform audio");
    auto none = client->audio_device();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(),
              "can't use the microphone and speaker: Failed to initialize platform audio");

    auto device = client->audio_device();
    auto track = client->microphone_track(*device);
    auto joined = join();
    fake_ffi::fail_next_publish("insufficient permissions");
    auto published = run(joined.room->publish(*track));
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->error().text(), "can't publish the microphone: insufficient permissions");
    fake_ffi::fail_next_dtmf("data channel closed");
    auto sent = run(joined.room->dtmf(1, "1"));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->error().text(), "can't send the key: data channel closed");

    device = Error("released");
    track = Error("released");
    release(joined);
    expect_all_handles_back();
}

TEST(FakeLibraryVersion, AnotherVersionIsRefused) {
    // The library is loaded once per process, so this test runs only in a fresh process.
    if (livekit::Library::get() != nullptr)
        GTEST_SKIP() << "needs a process of its own: the library is opened once";
    fake_ffi::set_version("0.12.79");
    auto opened = livekit::Client::open(TELLVANE_FAKE_FFI);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(),
              "can't load the media library: it is version 0.12.79, and this program needs "
              "0.12.80");
    // A refused open leaves no library loaded, so the open with the matching version afterwards
    // succeeds.
    EXPECT_EQ(livekit::Library::get(), nullptr);
    fake_ffi::set_version("0.12.80");
    EXPECT_TRUE(livekit::Client::open(TELLVANE_FAKE_FFI).ok());
}

TEST(FakeLibraryLogs, RecordsGoToTheLoggerAsTheFilterSays) {
    if (livekit::Library::get() != nullptr)
        GTEST_SKIP() << "needs a process of its own: the library is opened once";
    // With `livekit=warn`, the warning record is written with its target after a `livekit:`
    // prefix, and the trace record is dropped.
    logging::configure(logging::Filter::parse("tellvane=info,livekit=warn"), logging::Style::Never);
    std::string lines;
    std::mutex mutex;
    logging::set_writer([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines += line;
    });
    auto client = livekit::Client::open(TELLVANE_FAKE_FFI);
    ASSERT_TRUE(client.ok());
    // The filter wants some library records, so log capture was requested at initialize.
    EXPECT_TRUE(fake_ffi::captures_logs());
    // Log records reach the client as an `FfiEvent` through the library's callback.
    ffi::FfiEvent batch;
    auto* warn = batch.mutable_logs()->add_records();
    warn->set_level(ffi::LOG_WARN);
    warn->set_target("livekit::rtc_engine");
    warn->set_message("signal lost");
    auto* trace = batch.mutable_logs()->add_records();
    trace->set_level(ffi::LOG_TRACE);
    trace->set_target("libwebrtc");
    trace->set_message("packet sent");
    fake_ffi::deliver(batch.SerializeAsString());
    fake_ffi::flush();
    // The writer is cleared before `lines` is read, so no further writes overlap the reads.
    logging::set_writer({});
    EXPECT_NE(lines.find("livekit: livekit::rtc_engine: signal lost"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("packet sent"), std::string::npos) << lines;
}

TEST(FakeLibraryLogs, AHandshakeRecordAtTraceIsWrittenWithoutItsToken) {
    if (livekit::Library::get() != nullptr)
        GTEST_SKIP() << "needs a process of its own: the library is opened once";
    // At trace level the handshake record is written, with the bearer token replaced by
    // `[redacted]`.
    livekit_test::LogLines log("livekit=trace");
    auto client = livekit::Client::open(TELLVANE_FAKE_FFI);
    ASSERT_TRUE(client.ok());
    const std::string token =
        fake::livekit_token("key", "a-secret-of-at-least-32-bytes-for-hs256",
                            {.identity = "agent", .name = "Agent", .room = "call"});
    ffi::FfiEvent batch;
    auto* handshake = batch.mutable_logs()->add_records();
    handshake->set_level(ffi::LOG_TRACE);
    handshake->set_target("tungstenite::handshake::client");
    handshake->set_message(R"(Request: "GET /rtc/v1?join_request=CAESqAwf HTTP/1.1\r\nHost: )"
                           R"(198.18.0.1:7880\r\nauthorization: Bearer )" +
                           token + R"(\r\n\r\n")");
    fake_ffi::deliver(batch.SerializeAsString());
    fake_ffi::flush();
    const std::string lines = log.text();
    EXPECT_NE(lines.find(R"(TRACE livekit: tungstenite::handshake::client: Request: "GET )"
                         R"(/rtc/v1?join_request=CAESqAwf HTTP/1.1\r\nHost: )"
                         R"(198.18.0.1:7880\r\nauthorization: Bearer [redacted]\r\n\r\n")"),
              std::string::npos)
        << lines;
    // The token must appear nowhere in the output.
    EXPECT_EQ(lines.find(token), std::string::npos) << lines;
}

TEST(FakeLibraryLogs, NoCaptureWhenTheFilterWantsNoLibraryRecords) {
    if (livekit::Library::get() != nullptr)
        GTEST_SKIP() << "needs a process of its own: the library is opened once";
    // `livekit=off` makes the client ask the library not to capture logs.
    logging::configure(logging::Filter::parse("tellvane=info,livekit=off"), logging::Style::Never);
    auto client = livekit::Client::open(TELLVANE_FAKE_FFI);
    ASSERT_TRUE(client.ok());
    EXPECT_FALSE(fake_ffi::captures_logs());
}

} // namespace
