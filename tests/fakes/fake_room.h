#pragma once
// A scripted room client for tests of the session and the desk. Each joined
// room gets a FakeRoomControl through which the test pushes events, makes a
// step fail and reads what the code under test did with the room.
//
//   fake::FakeRoomClient rooms;
//   rooms.fail_next_connect("no route");      // the next connect fails
//   ... code under test connects ...
//   auto lobby = rooms.last_room();
//   lobby->push(room::event::DataReceived{R"({"type":"ring",...})"});
//   lobby->push(room::event::Disconnected{"ServerShutdown"});
//   EXPECT_TRUE(lobby->released());

#include "room.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake {

struct MediaRuntimes;

struct Dtmf {
    std::uint32_t code = 0;
    std::string digit;
    bool operator==(const Dtmf&) const = default;
};

// What happened to one microphone track. The fake keeps only this record, so
// a dropped track really releases its platform audio device.
class MicRecord {
public:
    bool muted() const;
    // Every set_muted call, in order.
    std::vector<bool> mute_calls() const;
    // The track has not been dropped yet.
    bool alive() const;

private:
    friend class FakeMicTrack;
    mutable std::mutex mutex_;
    std::vector<bool> calls_;
    bool alive_ = true;
};

// Steps of the room client that a test can hold: a device open, a track's
// drop and its mute block the thread that made them, as the media library's
// do, and a room's close, publish and DTMF key wait without blocking, as the
// real client's do, until release() (a held publish or key goes on after
// the room has gone, as the library's answer comes then). A blocked thread
// goes on by itself after HOLD_LIMIT, so that code which blocks a test's own
// thread fails its test instead of hanging it.
enum class Hold { DeviceOpen, TrackDrop, Mute, Close, Publish, Dtmf };
inline constexpr std::chrono::seconds HOLD_LIMIT{5};

struct Holds;

// The test's side of one joined room.
class FakeRoomControl {
public:
    FakeRoomControl(std::string url, std::string token, async::Sender<room::RoomEvent> events);

    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }

    // Delivers an event to the room's receiver; dropped once the room was
    // closed or released, as the real client drops them.
    void push(room::RoomEvent event);
    // Ends the room's event stream.
    void end_stream();

    // The next call of that step fails with this text.
    void fail_next_publish(std::string text);
    void fail_next_dtmf(std::string text);
    void fail_next_close(std::string text);

    // What the code under test did.
    bool closed() const;   // close() was called
    bool released() const; // the last handle went without a close() first
    bool dropped() const;  // the last handle went, closed or not
    int close_calls() const;
    int publish_calls() const;
    // Tracks published successfully, in order; for comparing only.
    std::vector<const room::MicTrack*> published() const;
    std::vector<Dtmf> dtmf_sent() const;

private:
    friend class FakeRoom;
    friend class FakeRoomClient;
    mutable std::mutex mutex_;
    std::shared_ptr<Holds> holds_;
    std::string url_;
    std::string token_;
    std::optional<async::Sender<room::RoomEvent>> events_;
    std::optional<std::string> publish_failure_;
    std::optional<std::string> dtmf_failure_;
    std::optional<std::string> close_failure_;
    bool closed_ = false;
    bool dropped_ = false;
    int close_calls_ = 0;
    int publish_calls_ = 0;
    std::vector<const room::MicTrack*> published_;
    std::vector<Dtmf> dtmf_;
};

class FakeRoomClient : public room::RoomClient {
public:
    FakeRoomClient();
    // Lets every held step go on.
    ~FakeRoomClient() override;

    // Every later call of that step, in any room, waits until release(), or
    // a blocked one at most `limit`.
    void hold(Hold step, std::chrono::milliseconds limit = HOLD_LIMIT);
    void release();
    // Calls waiting at that hold now.
    int held(Hold step) const;
    // Called on the held thread each time a call comes to a hold.
    void on_held(std::function<void(Hold)> held);

    // Script: connects succeed unless told otherwise, one failure per call.
    void fail_next_connect(std::string text);
    void fail_next_audio_device(std::string text);
    void fail_next_microphone_track(std::string text);
    // The first publish in the next room joined fails, for a step that joins
    // and publishes before the test can reach the room.
    void fail_next_room_publish(std::string text);

    // Called with each room as it is joined, on the thread that joins it.
    void on_join(std::function<void(std::shared_ptr<FakeRoomControl>)> joined);

    // Every connect asked for, failed ones included.
    struct ConnectCall {
        std::string url;
        std::string token;
    };
    std::vector<ConnectCall> connects() const;
    // The rooms joined so far, in order; the control outlives the room.
    std::vector<std::shared_ptr<FakeRoomControl>> rooms() const;
    std::shared_ptr<FakeRoomControl> last_room() const;

    // Platform audio devices handed out and still held by someone.
    int audio_devices_in_use() const;
    int audio_device_calls() const;
    // The media runtime, as the library keeps it: one is made with the first
    // room or device while there is none, and ends once every room is closed
    // or dropped and every device dropped. Runtimes made and ended so far,
    // and the one each device was made on (1 for the first), in order.
    int runtimes_made() const;
    int runtimes_ended() const;
    std::vector<int> device_runtimes() const;
    // The microphone tracks made so far, in order.
    std::vector<std::shared_ptr<const MicRecord>> tracks() const;

    QCoro::Task<Result<room::Connection>> connect(std::string url, std::string token) override;
    Result<std::shared_ptr<room::AudioDevice>> audio_device() override;
    Result<std::shared_ptr<room::MicTrack>>
    microphone_track(std::shared_ptr<room::AudioDevice> device) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace fake
