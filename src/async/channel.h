#pragma once
// Unbounded channels between threads.

#include "async/select.h"

#include <QCoroTask>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace async {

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

    // A source of select() that is ready once the channel has ended (closed,
    // or every sender gone), whatever is still queued, and takes nothing: for
    // a step that stops waiting when its owner is told to end. It uses the
    // receiver's one waiter, so it is never waited on beside the receiver.
    class Ended {
    public:
        bool ready() {
            if (!state_)
                return true;
            std::lock_guard lock(state_->m);
            return state_->ended();
        }
        std::monostate take() { return {}; }
        bool subscribe(const detail::WakerPtr& waker) {
            if (!state_)
                return true;
            std::lock_guard lock(state_->m);
            if (state_->ended())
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
        friend class Receiver;
        explicit Ended(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::ChannelState<T>> state_;
    };
    Ended ended() const { return Ended(state_); }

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

} // namespace async
