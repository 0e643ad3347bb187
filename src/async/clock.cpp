/*
 * Gives time readings and timers either from the system, where each timer is a one-shot Qt timer,
 * or from a test clock whose readings and pending timers sit in one mutex-guarded State. A virtual
 * timer is a map entry keyed by deadline and arm order. Dropping its slot erases that entry, and
 * advance() pops entries in key order, waking and settling each in turn.
 */
#include "async/clock.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <time.h>

namespace async {

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

class QtTimerSlot final : public TimerSlot {
public:
    QtTimerSlot(std::chrono::milliseconds delay, detail::WakerPtr waker) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        // The lambda keeps its own reference to the waker. Destroying the slot destroys the
        // QTimer, which stops it, so a dropped timer never wakes.
        QObject::connect(&timer_, &QTimer::timeout, [waker = std::move(waker)] { waker->wake(); });
        // A QTimer fires on the event loop of the thread that made it, which here is the arming
        // coroutine's thread.
        timer_.start(delay);
    }

private:
    QTimer timer_;
};

} // namespace

Instant RealClock::now() const {
    return std::chrono::steady_clock::now();
}

BootInstant RealClock::boot_now() const {
    return BootClock::now();
}

SystemTime RealClock::utc_now() const {
    return std::chrono::system_clock::now();
}

TimerHandle RealClock::arm(Instant deadline, detail::WakerPtr waker) {
    using std::chrono::milliseconds;
    // Rounded up so the timer is never early; a far deadline is armed for the
    // longest delay a Qt timer takes and re-armed when that one fires.
    auto left = std::chrono::ceil<milliseconds>(deadline - now());
    // QTimer takes an int count of milliseconds. A deadline 1.2 ms ahead becomes 2 ms, and one
    // already past becomes 0, so it fires on the loop's next pass.
    left = std::clamp(left, milliseconds(0), milliseconds(INT_MAX));
    return std::make_unique<QtTimerSlot>(left, std::move(waker));
}

Clock& real_clock() {
    // Made once, on the first call, and shared by every caller.
    static RealClock clock;
    return clock;
}

struct VirtualClock::State {
    mutable std::mutex m;
    Instant now{std::chrono::hours(24)};
    BootInstant boot{std::chrono::hours(24)};
    SystemTime utc;
    std::map<std::pair<Instant, std::uint64_t>, detail::WakerPtr> timers;
    // Counts arms, so two timers with the same deadline get distinct keys and fire in the order
    // they were armed.
    std::uint64_t sequence = 0;

    // Called with the lock held; never moves backwards.
    void move_to(Instant t) {
        // A timer whose deadline is already past still fires, but the clock is not moved back.
        if (t <= now)
            return;
        const auto delta = t - now;
        now = t;
        boot += delta;
        utc += std::chrono::duration_cast<SystemTime::duration>(delta);
    }
};

namespace {

class VirtualTimerSlot final : public TimerSlot {
public:
    using Key = std::pair<Instant, std::uint64_t>;
    VirtualTimerSlot(std::weak_ptr<VirtualClock::State> state, Key key)
        : state_(std::move(state)), key_(key) {}
    ~VirtualTimerSlot() override {
        if (auto state = state_.lock()) {
            detail::WakerPtr waker;
            // The waker is moved out under the lock but declared before it, so the waker is
            // released only after the lock is.
            std::lock_guard lock(state->m);
            // Not found once advance() has already fired and erased this timer.
            auto it = state->timers.find(key_);
            if (it != state->timers.end()) {
                waker = std::move(it->second);
                state->timers.erase(it);
            }
        }
    }

private:
    std::weak_ptr<VirtualClock::State> state_;
    Key key_;
};

// Lets the work a fired timer woke run to its next wait: on this thread by
// running its jobs, on another by waiting until that thread is idle. Work it
// hands back to this thread runs too.
void settle(const std::shared_ptr<Executor>& target) {
    auto here = Executor::current();
    for (;;) {
        if (target != here)
            target->wait_idle();
        if (!here->run_until_idle())
            break;
    }
}

} // namespace

VirtualClock::VirtualClock(SystemTime utc_start) : state_(std::make_shared<State>()) {
    state_->utc = utc_start;
}

VirtualClock::~VirtualClock() = default;

Instant VirtualClock::now() const {
    std::lock_guard lock(state_->m);
    return state_->now;
}

BootInstant VirtualClock::boot_now() const {
    std::lock_guard lock(state_->m);
    return state_->boot;
}

SystemTime VirtualClock::utc_now() const {
    std::lock_guard lock(state_->m);
    return state_->utc;
}

TimerHandle VirtualClock::arm(Instant deadline, detail::WakerPtr waker) {
    std::lock_guard lock(state_->m);
    const VirtualTimerSlot::Key key{deadline, state_->sequence++};
    state_->timers.emplace(key, std::move(waker));
    return std::make_unique<VirtualTimerSlot>(state_, key);
}

void VirtualClock::advance(Duration by) {
    Instant target;
    {
        std::lock_guard lock(state_->m);
        // The target is fixed once; a negative step counts as zero and leaves the clock where it
        // is.
        target = state_->now + std::max(by, Duration::zero());
    }
    for (;;) {
        detail::WakerPtr waker;
        {
            std::lock_guard lock(state_->m);
            auto it = state_->timers.begin();
            // Timers armed while earlier ones settle also fire in this call if they are due by the
            // target. Example: now 0, advance(10 ms), timers at 3 and 7 ms: the clock reads 3,
            // that timer fires and settles, then it reads 7 and the same happens, then the clock
            // stops at 10.
            if (it == state_->timers.end() || it->first.first > target) {
                state_->move_to(target);
                return;
            }
            state_->move_to(it->first.first);
            waker = std::move(it->second);
            state_->timers.erase(it);
        }
        // Woken outside the lock, since the woken work that settle() runs may arm or drop timers,
        // and both take the lock.
        waker->wake();
        settle(waker->executor());
    }
}

void VirtualClock::suspend(Duration by) {
    std::lock_guard lock(state_->m);
    by = std::max(by, Duration::zero());
    // Monotonic time and the pending timers stay put, so no timer fires.
    state_->boot += by;
    state_->utc += std::chrono::duration_cast<SystemTime::duration>(by);
}

void VirtualClock::set_utc(SystemTime utc) {
    std::lock_guard lock(state_->m);
    // Only the wall clock changes, and it may go backwards.
    state_->utc = utc;
}

std::size_t VirtualClock::pending_timers() const {
    std::lock_guard lock(state_->m);
    return state_->timers.size();
}

} // namespace async
