/*
 * Implements the per-thread job queues and wakers. Each thread's executor lives in a thread-local
 * slot. Each post queues the job and has Qt deliver one queued call to a QObject on that thread,
 * and each delivered call runs one job. Wakers are enlisted when made and discharged when resumed,
 * so close() can abandon whatever is still suspended.
 */
#include "async/executor.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace async {

namespace {

// Closes the thread's executor on its own thread when the thread ends.
struct ExecutorSlot {
    std::shared_ptr<Executor> executor;
    ~ExecutorSlot() {
        if (executor)
            executor->close();
    }
};
// Destroyed at thread exit. A close() that follows an explicit one finds the queue, the context
// and the waiting set already empty.
thread_local ExecutorSlot this_thread_executor;

} // namespace

// current() builds the executor on its own thread, so the context QObject belongs to that thread
// and every posting to it runs there.
Executor::Executor(Tag, QThread* thread) : thread_(thread), context_(std::make_unique<QObject>()) {}

Executor::~Executor() = default;

std::shared_ptr<Executor> Executor::current() {
    auto& slot = this_thread_executor.executor;
    if (!slot)
        slot = std::make_shared<Executor>(Tag{}, QThread::currentThread());
    return slot;
}

bool Executor::post_job(std::unique_ptr<detail::Job> job) {
    {
        std::lock_guard lock(m_);
        if (context_) {
            jobs_.push_back(std::move(job));
            QMetaObject::invokeMethod(
                context_.get(),
                [weak = weak_from_this()] {
                    // There is one delivery per job. When run_until_idle() has already drained the
                    // queue, a delivery finds nothing and returns.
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

bool Executor::run_one() {
    std::unique_ptr<detail::Job> job;
    {
        std::lock_guard lock(m_);
        if (jobs_.empty())
            return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job counts as running until it has run and been destroyed, so wait_idle() cannot
        // return while a job or its captures are still alive.
        ++running_;
    }
    // Run outside the lock, so the job may post.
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

bool Executor::run_until_idle() {
    bool any = false;
    while (run_one())
        any = true;
    return any;
}

void Executor::wait_idle() {
    std::unique_lock lock(m_);
    // A closed executor also ends the wait, so callers waiting on a stopped thread return; close()
    // notifies them.
    idle_.wait(lock, [this] { return !context_ || (jobs_.empty() && running_ == 0); });
}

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

bool Waker::wake() {
    // The exchange lets only the first of any racing callers post. A refused post makes this
    // return false.
    if (woken_.exchange(true))
        return false;
    return executor_->post([self = shared_from_this()] { self->resume(); });
}

bool Waker::claim() {
    if (woken_.exchange(true))
        return false;
    // Set here so that a later resume() or abandon() cannot resume the coroutine again.
    resumed_ = true;
    executor_->discharge(shared_from_this());
    return true;
}

void Waker::resume() {
    // abandon() may already have resumed the coroutine to unwind it.
    if (resumed_)
        return;
    resumed_ = true;
    executor_->discharge(shared_from_this());
    handle_.resume();
}

void Waker::abandon() {
    if (resumed_)
        return;
    resumed_ = true;
    abandoned_ = true;
    // Set so that any later wake() does nothing, while check() throws.
    woken_ = true;
    handle_.resume();
}

WakerPtr make_waker(std::coroutine_handle<> handle) {
    auto waker = std::make_shared<Waker>(Executor::current(), handle);
    // Enlisted so that close() can unwind the coroutine if it is never resumed.
    waker->executor()->enlist(waker);
    return waker;
}

} // namespace detail

} // namespace async
