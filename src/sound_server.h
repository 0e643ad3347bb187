#pragma once
// The sound server as the desk sees it: word that it went away and that one
// is back. The media library's audio device stays bound to the server it
// first reached, so whoever holds the media runtime must know when that
// server is gone. The real watcher speaks libpulse's protocol, which both
// PulseAudio and PipeWire serve; tests use tests/fakes/fake_sound.h.

#include "async.h"
#include "error.h"

#include <chrono>
#include <memory>
#include <string>

namespace sound {

enum class Change {
    // The server the program was connected to went away.
    Gone,
    // A server answers again, after one went away or none was there at first.
    Back,
};

// What the desk is given to watch the sound server.
class Watch {
public:
    virtual ~Watch() = default;
    // The changes from now on, for one listener: a later listener takes the
    // place of the one before, whose receiver ends.
    virtual async::Receiver<Change> listen() = 0;
};

// How often the watcher tries to reach a server that is away.
inline constexpr std::chrono::milliseconds RETRY{500};

// The watcher over libpulse. Its connection runs on libpulse's own thread
// (a threaded main loop), which never waits for anyone: each change goes out
// on the listener's channel. It never starts a server of its own.
class PulseWatch final : public Watch {
public:
    // Starts the thread and the first connection; fails only when libpulse
    // cannot start its loop.
    static Result<std::unique_ptr<PulseWatch>> start(std::chrono::milliseconds retry = RETRY);
    // Stops the thread: the loop only ever waits in its poll, which the stop
    // wakes, so this takes no longer than the callback running at the time.
    ~PulseWatch() override;
    PulseWatch(const PulseWatch&) = delete;
    PulseWatch& operator=(const PulseWatch&) = delete;

    async::Receiver<Change> listen() override;
    // Whether a server answers now, as last seen.
    bool up() const;

    struct State;

private:
    explicit PulseWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace sound
