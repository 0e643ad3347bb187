#pragma once
// The readings of time and the clocks behind every sleep, interval and
// deadline: the computer's, and a virtual one for tests.

#include "async/executor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace async {

using Duration = std::chrono::nanoseconds;
// Monotonic time, for deadlines and the call clock.
using Instant = std::chrono::steady_clock::time_point;
// Wall clock in UTC.
using SystemTime = std::chrono::system_clock::time_point;

// Monotonic time that keeps counting while the computer is suspended
// (CLOCK_BOOTTIME), for token expiry.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using BootInstant = BootClock::time_point;

// A pending timer; dropping it cancels the timer.
class TimerSlot {
public:
    virtual ~TimerSlot() = default;
};
using TimerHandle = std::unique_ptr<TimerSlot>;

// The three readings of time and the timers behind every sleep, interval and
// deadline. RealClock is the computer's; VirtualClock moves only when told.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual BootInstant boot_now() const = 0;
    virtual SystemTime utc_now() const = 0;
    // Wakes `waker` once monotonic time reaches `deadline`. Called on the
    // waiting coroutine's thread.
    virtual TimerHandle arm(Instant deadline, detail::WakerPtr waker) = 0;
};

class RealClock final : public Clock {
public:
    Instant now() const override;
    BootInstant boot_now() const override;
    SystemTime utc_now() const override;
    TimerHandle arm(Instant deadline, detail::WakerPtr waker) override;
};

// The process's real clock.
Clock& real_clock();

// Time for tests: it stands still until advance(). Timers that come due are
// fired one at a time in deadline order, each with the clock reading its own
// deadline, and the work each wakes is run to its next wait before the next
// timer fires: on the calling thread by running its jobs, on another thread
// by waiting until it is idle (so that thread must be running its loop).
class VirtualClock final : public Clock {
public:
    // 2024-01-01T00:00:00Z unless told otherwise.
    explicit VirtualClock(SystemTime utc_start = SystemTime(std::chrono::seconds(1704067200)));
    ~VirtualClock() override;

    Instant now() const override;
    BootInstant boot_now() const override;
    SystemTime utc_now() const override;
    TimerHandle arm(Instant deadline, detail::WakerPtr waker) override;

    void advance(Duration by);
    // A suspended computer: boot time and wall clock move, monotonic time does not.
    void suspend(Duration by);
    void set_utc(SystemTime utc);
    std::size_t pending_timers() const;

    struct State; // shared with the pending timers, which may outlive the clock

private:
    std::shared_ptr<State> state_;
};

} // namespace async
