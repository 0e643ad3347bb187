#pragma once
// One-shot timers, intervals and sleeps, all through a Clock.

#include "async/clock.h"
#include "async/select.h"

#include <QCoroTask>

namespace async {

// A one-shot timer: ready once the clock reaches its deadline, taken once
// (it gives the deadline); a fired timer never becomes ready again.
class Timer {
public:
    Timer(Clock& clock, Instant deadline) : clock_(&clock), deadline_(deadline) {}
    static Timer after(Clock& clock, Duration delay) { return Timer(clock, clock.now() + delay); }

    Instant deadline() const { return deadline_; }
    bool fired() const { return fired_; }
    // Sets a new deadline and makes the timer pending again.
    void reset(Instant deadline);

    bool ready() const { return !fired_ && clock_->now() >= deadline_; }
    Instant take();
    bool subscribe(const detail::WakerPtr& waker);
    void unsubscribe() { pending_.reset(); }

private:
    Clock* clock_;
    Instant deadline_;
    bool fired_ = false;
    TimerHandle pending_;
};

// A periodic timer. The first tick is due at once; later ones keep the
// schedule, so ticks missed while the owner was busy come back to back.
// A tick gives the instant it was due.
class Interval {
public:
    Interval(Clock& clock, Duration period);

    Duration period() const { return period_; }
    Instant next_due() const { return next_; }
    QCoro::Task<Instant> tick() { return async::next(*this); }

    bool ready() const { return clock_->now() >= next_; }
    Instant take();
    bool subscribe(const detail::WakerPtr& waker);
    void unsubscribe() { pending_.reset(); }

private:
    Clock* clock_;
    Duration period_;
    Instant next_;
    TimerHandle pending_;
};

// The wait before the next try after `failures` failed ones in a row (from
// 1): `first`, doubled with each further failure, never above `longest`.
Duration backoff(Duration first, Duration longest, int failures);

QCoro::Task<> sleep_until(Clock& clock, Instant deadline);
QCoro::Task<> sleep(Clock& clock, Duration delay);

} // namespace async
