/*
 * Implements the Timer and Interval sources that select() waits on: each arms the clock only when
 * it is not yet ready. Also holds the backoff and sleep helpers built on them.
 */
#include "async/timer.h"

#include <algorithm>

namespace async {

void Timer::reset(Instant deadline) {
    deadline_ = deadline;
    fired_ = false;
    pending_.reset();
}

Instant Timer::take() {
    fired_ = true;
    pending_.reset();
    return deadline_;
}

bool Timer::subscribe(const detail::WakerPtr& waker) {
    if (fired_)
        return false;
    if (ready())
        return true;
    pending_ = clock_->arm(deadline_, waker);
    return false;
}

Interval::Interval(Clock& clock, Duration period)
    : clock_(&clock), period_(std::max(period, Duration(1))), next_(clock.now()) {}

Instant Interval::take() {
    const Instant due = next_;
    next_ += period_;
    return due;
}

bool Interval::subscribe(const detail::WakerPtr& waker) {
    if (ready())
        return true;
    pending_ = clock_->arm(next_, waker);
    return false;
}

Duration backoff(Duration first, Duration longest, int failures) {
    Duration wait = first;
    // With first 1 s, longest 10 s and 5 failures, wait doubles to 2, 4, 8 and 16 s, the loop
    // stops once it reaches longest, and min gives 10 s.
    for (int n = 1; n < failures && wait < longest; ++n)
        wait *= 2;
    return std::min(wait, longest);
}

QCoro::Task<> sleep_until(Clock& clock, Instant deadline) {
    Timer timer(clock, deadline);
    co_await async::next(timer);
}

QCoro::Task<> sleep(Clock& clock, Duration delay) {
    return sleep_until(clock, clock.now() + delay);
}

} // namespace async
