#pragma once
// The room client as the session and the desk see it: join a media room,
// read its events, publish the microphone, mute it, send DTMF keys, and
// close or release the room. The real client lives in src/livekit/; tests
// use the scripted fake in tests/fakes/fake_room.h.

#include "async.h"
#include "error.h"

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace room {

// What a joined room reports. The end of the room's event stream is the end
// of its receiver: the receiver reports it once the room has stopped for good
// (closed, disconnected, or released).
namespace event {
// A data packet from the room; only its payload bytes are kept.
struct DataReceived {
    std::string payload;
    bool operator==(const DataReceived&) const = default;
};
// The room is gone; the reason as the media service names it ("ServerShutdown").
struct Disconnected {
    std::string reason;
    bool operator==(const Disconnected&) const = default;
};
// The connection to the media service was lost and is being resumed or rebuilt.
struct Reconnecting {
    bool operator==(const Reconnecting&) const = default;
};
struct Reconnected {
    bool operator==(const Reconnected&) const = default;
};
// A remote participant left the room.
struct ParticipantDisconnected {
    std::string identity;
    bool operator==(const ParticipantDisconnected&) const = default;
};
// A remote participant's track is now received.
struct TrackSubscribed {
    std::string identity;
    bool operator==(const TrackSubscribed&) const = default;
};
} // namespace event

using RoomEvent =
    std::variant<event::DataReceived, event::Disconnected, event::Reconnecting, event::Reconnected,
                 event::ParticipantDisconnected, event::TrackSubscribed>;

// The platform audio device: the default microphone and speaker, in use while
// any holder keeps its shared handle. Letting go of the last one may block
// while the library stops the device.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
};

// The local audio track "microphone", fed by the platform audio device,
// which it keeps in use: the device goes only after the track. Letting go
// of it, and muting it, may block while the library is busy with the device.
class MicTrack {
public:
    virtual ~MicTrack() = default;
    virtual void set_muted(bool muted) = 0;
};

// A joined room. Dropping the last handle releases the room without a close
// request; from then on none of its events reach anyone.
class Room {
public:
    virtual ~Room() = default;
    // Publishes the track with the client's default publish options and the
    // track source set to the microphone. It keeps no hold on the track while
    // it waits, and goes on to its end when the room is let go meanwhile.
    virtual QCoro::Task<Status> publish(std::shared_ptr<MicTrack> track) = 0;
    // The SIP DTMF data packet, over the reliable channel, to every
    // participant; it too goes on when the room is let go meanwhile.
    virtual QCoro::Task<Status> dtmf(std::uint32_t code, std::string digit) = 0;
    // Leaves the room and waits until it has been left.
    virtual QCoro::Task<Status> close() = 0;
};

struct Connection {
    std::shared_ptr<Room> room;
    async::Receiver<RoomEvent> events;
};

// What the session and the desk are given to reach rooms. The device and
// the track are made by calls that block until the library answers (a sound
// server that does not answer holds them for as long as the library waits
// for it): callers make them beside their loop (async::beside), and let go
// of tracks and devices there too.
class RoomClient {
public:
    virtual ~RoomClient() = default;
    // Joins with the client's default room options (auto-subscribe on).
    virtual QCoro::Task<Result<Connection>> connect(std::string url, std::string token) = 0;
    virtual Result<std::shared_ptr<AudioDevice>> audio_device() = 0;
    virtual Result<std::shared_ptr<MicTrack>>
    microphone_track(std::shared_ptr<AudioDevice> device) = 0;
};

} // namespace room
