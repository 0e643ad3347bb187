#pragma once
// Waiting on one or several sources (channels, timers, intervals).

#include "async/executor.h"

#include <QCoroTask>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace async {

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

} // namespace async
