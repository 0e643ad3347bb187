#pragma once
// Stands in for the ringer in desk tests: keeps every start and stop, in
// order. Safe to call from any thread.

#include "ringer.h"

#include <mutex>
#include <optional>
#include <vector>

namespace tellvane_test {

class RecordingRinger final : public ringer::Player {
public:
    struct Call {
        enum class Kind { Start, Stop } kind;
        RingPattern pattern; // for a start

        bool operator==(const Call&) const = default;
    };

    void start(RingPattern pattern) override;
    void stop() override;

    std::vector<Call> calls() const;
    // The pattern that would sound now: a start while ringing changes nothing.
    std::optional<RingPattern> playing() const;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<RingPattern> playing_;
};

} // namespace tellvane_test
