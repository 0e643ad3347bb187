#pragma once
// Ring tones: a plain sine tone at the start of every cycle, played on the
// default audio output by a thread of its own while a run flag stays set.

#include <atomic>
#include <cstdint>
#include <memory>

struct RingPattern {
    std::uint64_t tone_ms = 0;  // how long each tone sounds
    std::uint64_t cycle_ms = 0; // from the start of one tone to the start of the next
    float frequency = 0;        // hertz, greater than 0
    float amplitude = 0;        // gain on a sine of peak 1.0

    bool operator==(const RingPattern&) const = default;
};

inline constexpr RingPattern INCOMING_RING{800, 2000, 480.0f, 0.15f};
inline constexpr RingPattern RINGBACK{1000, 5000, 425.0f, 0.08f};

namespace ringer {

// What the desk rings through. Ringer is the real one; tests record.
class Player {
public:
    virtual ~Player() = default;
    // While a ring runs, another start changes nothing.
    virtual void start(RingPattern pattern) = 0;
    virtual void stop() = 0;
};

// Samples per second of the generated tone.
inline constexpr unsigned SAMPLE_RATE = 48000;

} // namespace ringer

// One ring at a time. Neither start nor stop blocks; the tone thread sees a
// stop within about 100 ms and silences the output at once.
class Ringer final : public ringer::Player {
public:
    Ringer() = default;
    Ringer(const Ringer&) = delete;
    Ringer& operator=(const Ringer&) = delete;
    // A ring that nobody could stop any more is stopped.
    ~Ringer() override;

    void start(RingPattern pattern) override;
    void stop() override;

    // True from start until stop, also when no output could be opened.
    bool ringing() const { return run_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> run_;
};
