#pragma once
// The room client over the media library.
//
// A released room (its last handle dropped without close()) is also asked to
// disconnect, without waiting for it: the library never leaves a room just
// because its handle went, and a room left behind after a failed publish
// would keep the agent in the call as a silent participant. A room's handles
// go back only once the library has answered its disconnect, even when the
// room and the client have gone by then (a close that gave up, then the end
// of a session); a library that never answers keeps them to its end.

#include "livekit/ffi.h"
#include "room.h"

#include <chrono>
#include <memory>
#include <string>

namespace livekit {

// The media service's name of a disconnect reason ("ServerShutdown").
std::string disconnect_reason_name(int reason);

// How long a room's close waits for the library to answer.
inline constexpr std::chrono::milliseconds CLOSE_LIMIT{5000};
// How long a join waits for the library to answer; a join answered later is
// left at once. The library's own tries (signal, join answer, ICE, three
// attempts) may take longer than a healthy network ever needs.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{20000};

class Client final : public room::RoomClient {
public:
    // Opens the library and listens to its events. Make and use the client on
    // the thread that runs the room work (the async thread): every event is
    // handled there. A close that gets no answer within `close_limit`, and a
    // connect within `connect_limit`, give up.
    static Result<std::unique_ptr<Client>>
    open(const std::string& library_path, std::chrono::milliseconds close_limit = CLOSE_LIMIT,
         std::chrono::milliseconds connect_limit = CONNECT_LIMIT);
    ~Client() override;

    QCoro::Task<Result<room::Connection>> connect(std::string url, std::string token) override;
    Result<std::shared_ptr<room::AudioDevice>> audio_device() override;
    Result<std::shared_ptr<room::MicTrack>>
    microphone_track(std::shared_ptr<room::AudioDevice> device) override;

    struct Core;

private:
    explicit Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

// Mutes or unmutes a microphone track of this client and gives the muted
// state the library reports afterwards (set_muted() drops that answer).
Result<bool> mute_microphone(room::MicTrack& track, bool muted);

// The start-up check: loads the library, checks its version, initialises it,
// makes a platform audio source and a local audio track, and releases them.
// Gives the line to print, or an error "no audio track" with the cause.
Result<std::string> self_test(const std::string& library_path);

} // namespace livekit
