/*
 * Runs delayed steps on one worker thread. after() files each step in a multimap keyed by due
 * time, so steps due at the same time keep their order, and then wakes the worker. The worker
 * sleeps until the earliest step is due and runs it with the mutex released.
 */
#include "timeline.h"

#include <utility>

namespace demo {

// worker_ is the last member, so the thread starts only after the mutex, condition variable and
// map it uses exist.
Timeline::Timeline() : worker_([this] { work(); }) {}

Timeline::~Timeline() {
    stop();
}

void Timeline::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void Timeline::after(std::chrono::milliseconds delay, std::function<void()> step) {
    {
        std::lock_guard lock(mutex_);
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(step));
    }
    wake_.notify_all();
}

void Timeline::work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            // This wait also ends when after() adds an earlier step, and the loop then looks at
            // the new first entry.
            wake_.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> step = std::move(first->second);
        due_.erase(first);
        // A step may schedule the next one.
        lock.unlock();
        step();
        lock.lock();
    }
}

} // namespace demo
