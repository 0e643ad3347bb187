#include "fakes/recording_ringer.h"

namespace tellvane_test {

void RecordingRinger::start(RingPattern pattern) {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Start, pattern});
    if (!playing_)
        playing_ = pattern;
}

void RecordingRinger::stop() {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::Stop, {}});
    playing_.reset();
}

std::vector<RecordingRinger::Call> RecordingRinger::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<RingPattern> RecordingRinger::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

} // namespace tellvane_test
