#pragma once

#include "async/executor.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace async {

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

} // namespace async
