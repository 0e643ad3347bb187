#pragma once
// The worker thread that runs the async side, and the handles of the tasks
// spawned on it.

#include "async/executor.h"

#include <QCoroTask>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class QThread;

namespace async {

namespace detail {
struct JoinState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The thread the task runs on.
    std::thread::id worker;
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
    // Blocks the caller at most `limit`; true when done. On the task's own
    // worker, which the task would need to get done, it does not wait.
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
        state->worker = worker_id_;
        post([make = std::move(make), state]() mutable {
            detail::run_root(std::move(make), state);
        });
        return JoinHandle(state);
    }

    // Shuts down and waits for the thread to end.
    void shutdown();
    // Shuts down, waiting at most `limit` for the thread to end; false when
    // it is still inside a job then (a library call that blocks). The thread
    // runs on, and the runtime must not go while it does, as its end would
    // wait for it: the caller ends the process instead (app::run).
    bool shutdown_within(std::chrono::milliseconds limit);
    // Gives `task` at most `grace` to complete, then shuts down; true when it did.
    bool shutdown(const JoinHandle& task, std::chrono::milliseconds grace);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
    std::thread::id worker_id_;
    std::shared_ptr<Executor> executor_;
};

} // namespace async
