#pragma once
// Every thread that runs coroutines has an Executor, a queue of jobs drained
// by that thread's Qt event loop. A coroutine that must wait hands a Waker
// (its handle plus its thread's Executor) to what it waits for; waking posts
// the resumption to that Executor, so it runs on the coroutine's own thread
// whatever thread woke it.
//
// When a thread stops, its executor closes: coroutines still waiting there
// are resumed once more, only to unwind (their wait throws Abandoned), so
// their frames and what they hold are freed on their own thread.

// <qcoro/coroutine.h> stands for <coroutine>, which moc cannot read alone.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <qcoro/coroutine.h>
#include <unordered_set>
#include <utility>

class QObject;
class QThread;

namespace async {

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

} // namespace async
