// The sound server watcher a test drives.
#include "fakes/fake_sound.h"

namespace fake {

// Each listen replaces the sender, so only the newest receiver gets later changes, while listens()
// counts every call.
async::Receiver<sound::Change> FakeSoundWatch::listen() {
    auto [sender, receiver] = async::channel<sound::Change>();
    std::lock_guard lock(mutex_);
    listener_ = std::move(sender);
    ++listens_;
    return std::move(receiver);
}

bool FakeSoundWatch::say(sound::Change change) {
    // The lock keeps a say from racing a listen that swaps the sender.
    std::lock_guard lock(mutex_);
    return listener_.send(change);
}

int FakeSoundWatch::listens() const {
    std::lock_guard lock(mutex_);
    return listens_;
}

} // namespace fake
