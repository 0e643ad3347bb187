#pragma once
// A sound server watcher the test drives: it says the server went away or
// is back whenever the test asks.
//
//   auto sound = std::make_shared<fake::FakeSoundWatch>();
//   ... the desk listens ...
//   sound->say(sound::Change::Gone);

#include "sound_server.h"

#include <mutex>

namespace fake {

class FakeSoundWatch : public sound::Watch {
public:
    async::Receiver<sound::Change> listen() override;
    // Delivers the change to the listener; false when nobody listens.
    bool say(sound::Change change);
    int listens() const;

private:
    mutable std::mutex mutex_;
    async::Sender<sound::Change> listener_;
    int listens_ = 0;
};

} // namespace fake
