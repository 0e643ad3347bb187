#pragma once
// The async side's toolkit: coroutines (QCoro tasks) that always resume on
// the thread they started on, unbounded channels, a fair select over several
// sources, timers that go through an injectable clock, an async mutex and the
// runtime that owns the worker thread.
//
// How a coroutine waits: every thread that runs coroutines has an Executor, a
// queue of jobs drained by that thread's Qt event loop. A coroutine that must
// wait hands a Waker (its handle plus its thread's Executor) to what it waits
// for; waking posts the resumption to that Executor, so it runs on the
// coroutine's own thread whatever thread woke it.
//
// When a thread stops, its executor closes: coroutines still waiting there
// are resumed once more, only to unwind (their wait throws Abandoned), so
// their frames and what they hold are freed on their own thread.

#include <QCoroTask>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

class QObject;
class QThread;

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

// Thrown from the wait of a coroutine whose thread stopped while it waited,
// to unwind its frames. It is no std::exception, so handlers of those let it
// pass; nothing should catch it.
struct Abandoned {};

namespace detail {
class Waker;
struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
};
template <class F> struct FnJob final : Job {
    explicit FnJob(F fn) : f(std::move(fn)) {}
    void run() override { f(); }
    F f;
};
} // namespace detail

// The job queue of one thread. Jobs run one at a time, oldest first, from
// that thread's Qt event loop. Posting is thread-safe; once the thread's
// executor is closed (its thread stopped), posts are refused and dropped.
class Executor : public std::enable_shared_from_this<Executor> {
    struct Tag {};

public:
    Executor(Tag, QThread* thread);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The calling thread's executor, made on first use.
    static std::shared_ptr<Executor> current();

    template <class F> bool post(F f) {
        return post_job(std::make_unique<detail::FnJob<F>>(std::move(f)));
    }
    bool post_job(std::unique_ptr<detail::Job> job);

    QThread* thread() const { return thread_; }
    bool is_current() const;

    // On the executor's own thread: run queued jobs until none is left;
    // true when at least one ran.
    bool run_until_idle();
    // From another thread: block until the queue is empty and no job runs.
    void wait_idle();
    // On the executor's own thread: refuse further posts, drop what is
    // queued and unwind the coroutines still waiting here.
    void close();

    // Wakers of this thread's coroutines not yet resumed, for close(); false
    // once closed.
    bool enlist(const std::shared_ptr<detail::Waker>& waker);
    void discharge(const std::shared_ptr<detail::Waker>& waker);

private:
    bool run_one();

    QThread* thread_;
    mutable std::mutex m_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<detail::Job>> jobs_;
    std::size_t running_ = 0;
    std::unique_ptr<QObject> context_;
    std::unordered_set<std::shared_ptr<detail::Waker>> waiting_;
};

namespace detail {

// One suspended coroutine, woken at most once. Its awaiter calls check()
// first thing on resuming.
class Waker : public std::enable_shared_from_this<Waker> {
public:
    Waker(std::shared_ptr<Executor> executor, std::coroutine_handle<> handle)
        : executor_(std::move(executor)), handle_(handle) {}
    // Schedules the resumption on the coroutine's thread; later calls do
    // nothing. False when nothing was scheduled (already woken, or the
    // thread has stopped).
    bool wake();
    // Marks the waker used, for a coroutine that goes on without suspending;
    // false when it was already woken.
    bool claim();
    // Throws Abandoned when the coroutine was resumed only to unwind.
    void check() const {
        if (abandoned_)
            throw Abandoned{};
    }
    const std::shared_ptr<Executor>& executor() const { return executor_; }

private:
    friend class async::Executor;
    void resume();
    // On the coroutine's thread, from Executor::close().
    void abandon();

    std::shared_ptr<Executor> executor_;
    std::coroutine_handle<> handle_;
    std::atomic<bool> woken_{false};
    // Both only touched on the coroutine's thread.
    bool resumed_ = false;
    bool abandoned_ = false;
};
using WakerPtr = std::shared_ptr<Waker>;

WakerPtr make_waker(std::coroutine_handle<> handle);

} // namespace detail

// ---------------------------------------------------------------- clocks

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

// ---------------------------------------------------------------- sources
//
// A source can be waited on by select(): ready() says whether take() would
// give something now (an item, a tick, the end), take() consumes it, and
// subscribe() registers a waker for when it may become ready (true when it
// already is). Only the winner of a select is taken, so losers lose nothing.

template <class S>
concept Source = requires(S& s, const detail::WakerPtr& w) {
    { s.ready() } -> std::same_as<bool>;
    s.take();
    { s.subscribe(w) } -> std::same_as<bool>;
    s.unsubscribe();
};

namespace detail {

// An argument of select(): a source, or an optional one or a pointer to one,
// which counts as absent when empty and then never wins.
template <class A> struct Slot;
template <Source S> struct Slot<S> {
    using source = S;
    static S* get(S& s) { return &s; }
};
template <Source S> struct Slot<std::optional<S>> {
    using source = S;
    static S* get(std::optional<S>& s) { return s ? &*s : nullptr; }
};
template <Source S> struct Slot<S*> {
    using source = S;
    static S* get(S* s) { return s; }
};
template <class A> using slot_source_t = typename Slot<std::remove_cv_t<A>>::source;
template <class A> using slot_output_t = decltype(std::declval<slot_source_t<A>&>().take());

// Suspends until any present source of the tuple of pointers may be ready.
template <class Tuple> struct WaitAny {
    Tuple& sources;
    WakerPtr waker{};

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        waker = make_waker(handle);
        bool ready = false;
        std::apply(
            [&](auto*... s) {
                ((s != nullptr && s->subscribe(waker) ? ready = true : false), ...);
            },
            sources);
        if (ready && waker->claim()) {
            drop();
            return false;
        }
        return true;
    }
    void await_resume() {
        // An abandoned wait leaves the sources alone: they may be gone.
        waker->check();
        drop();
    }
    void drop() {
        std::apply([](auto*... s) { ((s != nullptr ? (s->unsubscribe(), 0) : 0), ...); }, sources);
    }
};

template <class Tuple, std::size_t... I>
std::size_t ready_mask(Tuple& sources, std::index_sequence<I...>) {
    std::size_t mask = 0;
    ((std::get<I>(sources) != nullptr && std::get<I>(sources)->ready() ? mask |= std::size_t(1) << I
                                                                       : 0),
     ...);
    return mask;
}

template <class V, class Tuple, std::size_t... I>
V take_at(Tuple& sources, std::size_t i, std::index_sequence<I...>) {
    std::optional<V> out;
    (void)((I == i ? (out.emplace(std::in_place_index<I>, std::get<I>(sources)->take()), true)
                   : false) ||
           ...);
    return std::move(*out);
}

// The index of a uniformly chosen set bit of a non-zero mask.
std::size_t random_bit(std::size_t mask);

} // namespace detail

// Waits for the first ready of several sources and takes only that one.
// When several are ready, each is equally likely to win, so every ready
// source gets its fair share; an absent one never wins. The result's index()
// names the winner. With no source present it never completes. Arguments
// must outlive the wait.
template <class... A> QCoro::Task<std::variant<detail::slot_output_t<A>...>> select(A&... args) {
    static_assert(sizeof...(A) > 0 && sizeof...(A) < 8 * sizeof(std::size_t));
    using V = std::variant<detail::slot_output_t<A>...>;
    std::tuple<detail::slot_source_t<A>*...> sources{
        detail::Slot<std::remove_cv_t<A>>::get(args)...};
    for (;;) {
        const auto ready = detail::ready_mask(sources, std::index_sequence_for<A...>{});
        if (ready != 0)
            co_return detail::take_at<V>(sources, detail::random_bit(ready),
                                         std::index_sequence_for<A...>{});
        // A named awaiter: GCC 12 destroys members of an aggregate made
        // inside a co_await expression twice.
        detail::WaitAny<decltype(sources)> any{sources};
        co_await any;
    }
}

// Waits for one source and takes from it.
template <Source S> QCoro::Task<decltype(std::declval<S&>().take())> next(S& source) {
    for (;;) {
        if (source.ready())
            co_return source.take();
        std::tuple<S*> one{&source};
        // Named for GCC 12, as in select().
        detail::WaitAny<std::tuple<S*>> any{one};
        co_await any;
    }
}

// ---------------------------------------------------------------- channel

namespace detail {
template <class T> struct ChannelState {
    std::mutex m;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool closed = false;
    WakerPtr waiter;

    bool ended() const { return closed || senders == 0; }

    // Refuses further sends; gives the waiter to wake.
    WakerPtr close() {
        std::lock_guard lock(m);
        closed = true;
        return std::move(waiter);
    }
};
} // namespace detail

template <class T> class Receiver;

// The sending end: copyable, usable from any thread, never waits.
template <class T> class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { acquire(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            acquire();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; false (and the value dropped) when the receiver is
    // gone or closed, or for a sender of no channel.
    bool send(T value) const {
        if (!state_)
            return false;
        detail::WakerPtr waiter;
        {
            std::lock_guard lock(state_->m);
            if (!state_->receiver_alive || state_->closed)
                return false;
            state_->queue.push_back(std::move(value));
            waiter = std::move(state_->waiter);
        }
        if (waiter)
            waiter->wake();
        return true;
    }

    // Ends the channel for every sender: what is queued still comes out,
    // then the receiver sees the end although senders remain.
    void close() const {
        if (!state_)
            return;
        if (detail::WakerPtr waiter = state_->close())
            waiter->wake();
    }

    // True when a send would be dropped.
    bool is_closed() const {
        if (!state_)
            return true;
        std::lock_guard lock(state_->m);
        return !state_->receiver_alive || state_->closed;
    }

private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        acquire();
    }
    void acquire() {
        if (!state_)
            return;
        std::lock_guard lock(state_->m);
        ++state_->senders;
    }
    void release() {
        if (!state_)
            return;
        detail::WakerPtr waiter;
        {
            std::lock_guard lock(state_->m);
            if (--state_->senders == 0)
                waiter = std::move(state_->waiter);
        }
        if (waiter)
            waiter->wake();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// What try_recv() found: an item, or none and whether the channel has ended.
template <class T> struct TryRecv {
    std::optional<T> value;
    bool closed = false;
    bool empty() const { return !value && !closed; }
};

// The receiving end: one owner, move-only. Dropping it drops what is queued
// and makes later sends fail.
template <class T> class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { detach(); }

    // The next item; nullopt once the channel has ended (every sender gone, or
    // closed) and nothing is left queued.
    QCoro::Task<std::optional<T>> recv() { return async::next(*this); }

    // Without waiting.
    TryRecv<T> try_recv() {
        if (!state_)
            return {std::nullopt, true};
        std::lock_guard lock(state_->m);
        if (!state_->queue.empty()) {
            TryRecv<T> out{std::move(state_->queue.front()), false};
            state_->queue.pop_front();
            return out;
        }
        return {std::nullopt, state_->ended()};
    }

    // Refuses further sends although senders remain; what is queued still
    // comes out, then the end. Safe from any thread.
    void close() {
        if (!state_)
            return;
        if (detail::WakerPtr waiter = state_->close())
            waiter->wake();
    }

    // Source of select(): gives an item, or nullopt for the end.
    bool ready() {
        if (!state_)
            return true;
        std::lock_guard lock(state_->m);
        return !state_->queue.empty() || state_->ended();
    }
    std::optional<T> take() { return try_recv().value; }
    bool subscribe(const detail::WakerPtr& waker) {
        if (!state_)
            return true;
        std::lock_guard lock(state_->m);
        if (!state_->queue.empty() || state_->ended())
            return true;
        state_->waiter = waker;
        return false;
    }
    void unsubscribe() {
        if (!state_)
            return;
        std::lock_guard lock(state_->m);
        state_->waiter.reset();
    }

private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void detach() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->m);
            state_->receiver_alive = false;
            state_->waiter.reset();
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded channel.
template <class T> std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// ---------------------------------------------------------------- timers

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

QCoro::Task<> sleep_until(Clock& clock, Instant deadline);
QCoro::Task<> sleep(Clock& clock, Duration delay);

// ---------------------------------------------------------------- mutex

// An async mutex with one permit around a value. Waiters are served in the
// order they came; an unlock hands the permit straight to the oldest waiter.
template <class T = std::monostate> class Mutex {
public:
    class LockAwaiter;
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (mutex_)
                mutex_->unlock();
        }
        T& operator*() const { return mutex_->value_; }
        T* operator->() const { return &mutex_->value_; }

    private:
        friend class Mutex;
        friend class LockAwaiter;
        explicit Guard(Mutex* m) : mutex_(m) {}
        Mutex* mutex_;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(Mutex& m) : mutex_(m) {}
        bool await_ready() {
            std::lock_guard lock(mutex_.m_);
            if (mutex_.locked_)
                return false;
            mutex_.locked_ = true;
            return true;
        }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(mutex_.m_);
            if (!mutex_.locked_) {
                mutex_.locked_ = true;
                return false;
            }
            waker_ = detail::make_waker(handle);
            mutex_.waiters_.push_back(waker_);
            return true;
        }
        Guard await_resume() {
            if (waker_)
                waker_->check();
            return Guard(&mutex_);
        }

    private:
        Mutex& mutex_;
        detail::WakerPtr waker_;
    };

    explicit Mutex(T value = T{}) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // co_await m.lock() gives the guard.
    LockAwaiter lock() { return LockAwaiter(*this); }
    std::optional<Guard> try_lock() {
        std::lock_guard lock(m_);
        if (locked_)
            return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

private:
    // Hands the permit to the oldest waiter that can still take it: one
    // whose thread has stopped cannot.
    void unlock() {
        for (;;) {
            detail::WakerPtr next;
            {
                std::lock_guard lock(m_);
                if (waiters_.empty()) {
                    locked_ = false;
                    return;
                }
                next = std::move(waiters_.front());
                waiters_.pop_front();
            }
            if (next->wake())
                return;
        }
    }

    std::mutex m_;
    bool locked_ = false;
    std::deque<detail::WakerPtr> waiters_;
    T value_;
};

// ---------------------------------------------------------------- runtime

namespace detail {
struct JoinState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void finish();
};
template <class F> QCoro::Task<> run_root(F f, std::shared_ptr<JoinState> state) {
    co_await f();
    state->finish();
}
} // namespace detail

// Tells whether a spawned task has completed.
class JoinHandle {
public:
    JoinHandle() = default;
    bool finished() const;
    // Blocks the caller (never the worker) at most `limit`; true when done.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    friend class Runtime;
    explicit JoinHandle(std::shared_ptr<detail::JoinState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::JoinState> state_;
};

// Owns the one worker thread with its own event loop. Shutdown stops the
// thread: queued jobs are dropped, and coroutines still waiting there are
// abandoned: unwound there by Abandoned, never resumed otherwise.
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    QThread* thread() const;
    const std::shared_ptr<Executor>& executor() const { return executor_; }

    // Runs a closure on the worker; false once the runtime is shut down.
    template <class F> bool post(F f) { return executor_->post(std::move(f)); }

    // Calls `make` on the worker; the QCoro::Task<> it gives runs there.
    template <class F> JoinHandle spawn(F make) {
        auto state = std::make_shared<detail::JoinState>();
        post([make = std::move(make), state]() mutable {
            detail::run_root(std::move(make), state);
        });
        return JoinHandle(state);
    }

    void shutdown();
    // Gives `task` at most `grace` to complete, then shuts down; true when it did.
    bool shutdown(const JoinHandle& task, std::chrono::milliseconds grace);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<Executor> executor_;
};

} // namespace async
