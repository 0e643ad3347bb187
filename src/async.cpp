/*
 * Runs coroutine work on the thread that started it: each thread gets one Executor, made on first
 * use, which queues jobs and runs them through queued Qt calls on that thread's event loop. A
 * suspended coroutine enlists a Waker with its executor; waking posts a resume job, and closing
 * the executor resumes every waker still waiting as abandoned so its chain unwinds. Timers ask a
 * Clock to arm a slot that wakes a waker at a deadline: RealClock uses single-shot Qt timers,
 * while VirtualClock keeps an ordered map that advance() fires in deadline order, letting each
 * woken thread settle before the next. Runtime starts the "async" worker thread, blocks until its
 * executor exists, and on shutdown quits the loop and joins it; the worker closes its executor
 * once exec() returns.
 */
#include "async.h"

#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <climits>
#include <map>
#include <time.h>

namespace async {

// ---------------------------------------------------------------- executor

namespace {

// Closes the thread's executor on its own thread when the thread ends.
struct ExecutorSlot {
    // Empty until Executor::current() first runs on this thread, so a thread that never used async
    // has nothing to close.
    std::shared_ptr<Executor> executor;
    ~ExecutorSlot() {
        if (executor)
            executor->close();
    }
};
// thread_local, so each thread's slot is destroyed when that thread ends and closes only that
// thread's executor.
thread_local ExecutorSlot this_thread_executor;

} // namespace

Executor::Executor(Tag, QThread* thread) : thread_(thread), context_(std::make_unique<QObject>()) {}

Executor::~Executor() = default;

// Repeated calls on one thread return the same executor; the first call binds it to the calling
// QThread.
std::shared_ptr<Executor> Executor::current() {
    auto& slot = this_thread_executor.executor;
    if (!slot)
        slot = std::make_shared<Executor>(Tag{}, QThread::currentThread());
    return slot;
}

// A job is accepted only while the context object exists, that is, before close(). Each accepted
// job gets its own queued call, which runs whatever job is at the front. The lambda holds a weak
// pointer, so a call delivered after the executor is gone does nothing.
bool Executor::post_job(std::unique_ptr<detail::Job> job) {
    {
        std::lock_guard lock(m_);
        if (context_) {
            jobs_.push_back(std::move(job));
            QMetaObject::invokeMethod(
                context_.get(),
                [weak = weak_from_this()] {
                    if (auto self = weak.lock())
                        self->run_one();
                },
                Qt::QueuedConnection);
            return true;
        }
    }
    // Refused: the job is dropped here, outside the lock, since dropping it
    // may post again.
    job.reset();
    return false;
}

bool Executor::is_current() const {
    return QThread::currentThread() == thread_;
}

// The job runs outside the lock so it can post more jobs. running_ counts it, so wait_idle cannot
// see idle in the middle of a job. The job is destroyed before running_ drops, so whatever it held
// is released before idle is announced.
bool Executor::run_one() {
    std::unique_ptr<detail::Job> job;
    {
        std::lock_guard lock(m_);
        if (jobs_.empty())
            return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
    }
    job->run();
    job.reset();
    bool idle;
    {
        std::lock_guard lock(m_);
        --running_;
        idle = jobs_.empty() && running_ == 0;
    }
    if (idle)
        idle_.notify_all();
    return true;
}

// True when at least one job ran; settle uses this to know whether to go round again.
bool Executor::run_until_idle() {
    bool any = false;
    while (run_one())
        any = true;
    return any;
}

// Also returns once the executor is closed, so a waiter on another thread is not stuck after that
// thread ends.
void Executor::wait_idle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [this] { return !context_ || (jobs_.empty() && running_ == 0); });
}

// Everything is swapped out under the lock and destroyed after it is released, because destroying
// jobs or resuming wakers can call post_job or enlist, which take the same non-recursive mutex.
// Posts made from here on are refused, since the context is gone.
void Executor::close() {
    std::deque<std::unique_ptr<detail::Job>> dropped;
    std::unique_ptr<QObject> context;
    std::unordered_set<detail::WakerPtr> waiting;
    {
        std::lock_guard lock(m_);
        dropped.swap(jobs_);
        context = std::move(context_);
        waiting.swap(waiting_);
    }
    idle_.notify_all();
    // Deleting the context also discards its undelivered postings.
    context.reset();
    dropped.clear();
    // Nothing will resume these any more. A suspended QCoro chain cannot be
    // destroyed from outside (each frame frees itself when it ends), so each
    // is resumed to unwind instead, and ends.
    for (const auto& waker : waiting)
        waker->abandon();
}

// After close this returns false and the waker is not tracked.
bool Executor::enlist(const std::shared_ptr<detail::Waker>& waker) {
    std::lock_guard lock(m_);
    if (!context_)
        return false;
    waiting_.insert(waker);
    return true;
}

void Executor::discharge(const std::shared_ptr<detail::Waker>& waker) {
    std::lock_guard lock(m_);
    waiting_.erase(waker);
}

namespace detail {

// The woken_ exchange lets only the first of wake, claim and abandon win; later calls return
// false. After close the post is refused and false comes back.
bool Waker::wake() {
    if (woken_.exchange(true))
        return false;
    return executor_->post([self = shared_from_this()] { self->resume(); });
}

// Takes the wake without posting anything, for a waiter that proceeds at once; marking resumed_
// makes any resume job already queued do nothing.
bool Waker::claim() {
    if (woken_.exchange(true))
        return false;
    resumed_ = true;
    executor_->discharge(shared_from_this());
    return true;
}

// Runs as a posted job on the executor's thread. The waker is discharged before resuming, so a
// close during the resumed work will not abandon it again.
void Waker::resume() {
    if (resumed_)
        return;
    resumed_ = true;
    executor_->discharge(shared_from_this());
    handle_.resume();
}

// Called only from close(), which has already emptied waiting_, so no discharge is needed; setting
// woken_ makes any later wake fail.
void Waker::abandon() {
    if (resumed_)
        return;
    resumed_ = true;
    abandoned_ = true;
    woken_ = true;
    handle_.resume();
}

WakerPtr make_waker(std::coroutine_handle<> handle) {
    auto waker = std::make_shared<Waker>(Executor::current(), handle);
    waker->executor()->enlist(waker);
    return waker;
}

// Picks one set bit uniformly. Example: mask 0b10110 has three set bits; with pick 1, bit 1 uses
// up the pick and bit 2 is returned.
std::size_t random_bit(std::size_t mask) {
    const auto count = static_cast<quint32>(std::popcount(mask));
    auto pick = count > 1 ? QRandomGenerator::global()->bounded(count) : 0;
    for (std::size_t i = 0;; ++i) {
        if ((mask >> i & 1) != 0 && pick-- == 0)
            return i;
    }
}

// done is set under the lock before the notify, so a wait_for that checks its predicate cannot
// miss it.
void JoinState::finish() {
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
}

} // namespace detail

// ---------------------------------------------------------------- clocks

BootClock::time_point BootClock::now() noexcept {
    // CLOCK_BOOTTIME keeps counting while the system is suspended.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

class QtTimerSlot final : public TimerSlot {
public:
    // The connection owns the waker; destroying this slot destroys the timer, so a dropped handle
    // never wakes anyone.
    QtTimerSlot(std::chrono::milliseconds delay, detail::WakerPtr waker) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [waker = std::move(waker)] { waker->wake(); });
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
    // Example: a deadline 2.3 ms away is armed as 3 ms; a deadline already past is armed as 0 and
    // fires on the next pass of the loop.
    left = std::clamp(left, milliseconds(0), milliseconds(INT_MAX));
    return std::make_unique<QtTimerSlot>(left, std::move(waker));
}

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

struct VirtualClock::State {
    mutable std::mutex m;
    Instant now{std::chrono::hours(24)};
    BootInstant boot{std::chrono::hours(24)};
    SystemTime utc;
    // Keyed by deadline and then arming sequence, so timers with equal deadlines fire in the order
    // they were armed.
    std::map<std::pair<Instant, std::uint64_t>, detail::WakerPtr> timers;
    std::uint64_t sequence = 0;

    // Called with the lock held; never moves backwards.
    void move_to(Instant t) {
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
            // Declared before the lock guard, so the removed waker is destroyed only after the
            // lock is released.
            detail::WakerPtr waker;
            std::lock_guard lock(state->m);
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
    // Loops because running jobs here can hand work to the target and the target can hand work
    // back, until one pass here runs nothing.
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

// Fires timers due by the target one at a time. Time moves to each deadline before its waker
// wakes, so woken code sees now() equal to that deadline. Timers armed by the woken work fire too
// if they fall within the target. Example: timers at +1 s and +3 s with advance(2 s) fire the
// first, then stop at +2 s.
void VirtualClock::advance(Duration by) {
    Instant target;
    {
        std::lock_guard lock(state_->m);
        target = state_->now + std::max(by, Duration::zero());
    }
    for (;;) {
        detail::WakerPtr waker;
        {
            std::lock_guard lock(state_->m);
            auto it = state_->timers.begin();
            if (it == state_->timers.end() || it->first.first > target) {
                state_->move_to(target);
                return;
            }
            state_->move_to(it->first.first);
            waker = std::move(it->second);
            state_->timers.erase(it);
        }
        waker->wake();
        settle(waker->executor());
    }
}

// Only boot and UTC time move, as across a system sleep; now() and pending timers stay where they
// are.
void VirtualClock::suspend(Duration by) {
    std::lock_guard lock(state_->m);
    by = std::max(by, Duration::zero());
    state_->boot += by;
    state_->utc += std::chrono::duration_cast<SystemTime::duration>(by);
}

void VirtualClock::set_utc(SystemTime utc) {
    std::lock_guard lock(state_->m);
    state_->utc = utc;
}

std::size_t VirtualClock::pending_timers() const {
    std::lock_guard lock(state_->m);
    return state_->timers.size();
}

// ---------------------------------------------------------------- timers

void Timer::reset(Instant deadline) {
    // Dropping the pending slot cancels any armed timer, so the old deadline cannot wake the
    // waiter.
    deadline_ = deadline;
    fired_ = false;
    pending_.reset();
}

Instant Timer::take() {
    fired_ = true;
    pending_.reset();
    return deadline_;
}

// Arming replaces pending_, so an earlier slot is dropped and cancelled; after take() nothing is
// armed.
bool Timer::subscribe(const detail::WakerPtr& waker) {
    if (fired_)
        return false;
    if (ready())
        return true;
    pending_ = clock_->arm(deadline_, waker);
    return false;
}

// The period is at least one tick, so take() always moves forward; the first tick is due at
// construction.
Interval::Interval(Clock& clock, Duration period)
    : clock_(&clock), period_(std::max(period, Duration(1))), next_(clock.now()) {}

Instant Interval::take() {
    const Instant due = next_;
    // Each due time follows the previous one by exactly one period, not the time it was taken.
    next_ += period_;
    return due;
}

bool Interval::subscribe(const detail::WakerPtr& waker) {
    if (ready())
        return true;
    pending_ = clock_->arm(next_, waker);
    return false;
}

QCoro::Task<> sleep_until(Clock& clock, Instant deadline) {
    Timer timer(clock, deadline);
    co_await async::next(timer);
}

QCoro::Task<> sleep(Clock& clock, Duration delay) {
    return sleep_until(clock, clock.now() + delay);
}

// ---------------------------------------------------------------- runtime

bool JoinHandle::finished() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->m);
    return state_->done;
}

// An empty handle returns false at once, without waiting.
bool JoinHandle::wait_for(std::chrono::milliseconds limit) const {
    if (!state_)
        return false;
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, limit, [this] { return state_->done; });
}

class Runtime::Worker final : public QThread {
public:
    // Blocks until run() has made the executor on the worker thread.
    std::shared_ptr<Executor> wait_started() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return executor_ != nullptr; });
        return executor_;
    }

protected:
    void run() override {
        auto executor = Executor::current();
        {
            std::lock_guard lock(m_);
            executor_ = executor;
        }
        cv_.notify_all();
        exec();
        // Closing on the worker itself makes abandoned coroutine chains unwind on their own
        // thread.
        executor->close();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::shared_ptr<Executor> executor_;
};

Runtime::Runtime() : worker_(std::make_unique<Worker>()) {
    worker_->setObjectName(QStringLiteral("async"));
    worker_->start();
    executor_ = worker_->wait_started();
}

Runtime::~Runtime() {
    shutdown();
}

QThread* Runtime::thread() const {
    return worker_.get();
}

void Runtime::shutdown() {
    worker_->quit();
    // The worker cannot join itself, so from inside it this only asks its loop to end.
    if (QThread::currentThread() != worker_.get())
        worker_->wait();
}

// The worker stops whether or not the task ended; the result says whether it ended within grace.
bool Runtime::shutdown(const JoinHandle& task, std::chrono::milliseconds grace) {
    const bool done = task.wait_for(grace);
    shutdown();
    return done;
}

} // namespace async
