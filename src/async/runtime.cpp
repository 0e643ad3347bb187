/*
 * Runs one worker QThread with its own executor and event loop. The constructor blocks until the
 * worker has made that executor, and shutdown stops the loop, joining the thread unless it is
 * called from that thread. JoinState and JoinHandle let another thread wait, with a time limit,
 * for a task to finish.
 */
#include "async/runtime.h"

#include <QDeadlineTimer>
#include <QThread>

namespace async {

namespace detail {

void JoinState::finish() {
    {
        std::lock_guard lock(m);
        done = true;
    }
    // Notified after unlocking; waiters check the flag, not the notification.
    cv.notify_all();
}

} // namespace detail

bool JoinHandle::finished() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->m);
    return state_->done;
}

bool JoinHandle::wait_for(std::chrono::milliseconds limit) const {
    if (!state_)
        return false;
    // On the worker itself, waiting would block the worker's own loop, so only the current state
    // is returned.
    if (std::this_thread::get_id() == state_->worker)
        return finished();
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, limit, [this] { return state_->done; });
}

class Runtime::Worker final : public QThread {
public:
    std::shared_ptr<Executor> wait_started() {
        std::unique_lock lock(m_);
        // Blocks until run() has published the executor and the thread id.
        cv_.wait(lock, [this] { return executor_ != nullptr; });
        return executor_;
    }
    std::thread::id id() {
        std::lock_guard lock(m_);
        return id_;
    }

protected:
    void run() override {
        auto executor = Executor::current();
        {
            std::lock_guard lock(m_);
            executor_ = executor;
            id_ = std::this_thread::get_id();
        }
        cv_.notify_all();
        exec();
        // Closed on the worker thread after its loop ends, as close() requires.
        executor->close();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::shared_ptr<Executor> executor_;
    std::thread::id id_;
};

Runtime::Runtime() : worker_(std::make_unique<Worker>()) {
    worker_->setObjectName(QStringLiteral("async"));
    worker_->start();
    executor_ = worker_->wait_started();
    worker_id_ = worker_->id();
}

Runtime::~Runtime() {
    shutdown();
}

QThread* Runtime::thread() const {
    return worker_.get();
}

void Runtime::shutdown() {
    worker_->quit();
    // On the worker itself the loop ends once the running job returns.
    if (QThread::currentThread() != worker_.get())
        worker_->wait();
}

bool Runtime::shutdown_within(std::chrono::milliseconds limit) {
    worker_->quit();
    // False when called on the worker, which cannot join itself, or when the limit passes first.
    return QThread::currentThread() != worker_.get() && worker_->wait(QDeadlineTimer(limit));
}

bool Runtime::shutdown(const JoinHandle& task, std::chrono::milliseconds grace) {
    // The result tells whether the task ended within the grace period; shutdown follows either
    // way.
    const bool done = task.wait_for(grace);
    shutdown();
    return done;
}

} // namespace async
