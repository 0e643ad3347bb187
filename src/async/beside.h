#pragma once
// Blocking library calls made beside the async thread's loop: one thread of
// their own runs them one at a time, in the order they were asked, so that
// what a library must see in order (a track let go before its source, the
// device after the track) stays in order, and a call that never returns
// holds up only the calls queued behind it. Nothing waits for that thread
// at exit.

#include "async/channel.h"

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

namespace async {

// Queues `work` there; returns at once.
void beside(std::function<void()> work);

// Queues `work` there; its result arrives on the receiver. A receiver that
// has gone by then drops it there.
template <class F> Receiver<std::invoke_result_t<F>> start_beside(F work) {
    using T = std::invoke_result_t<F>;
    auto [sender, receiver] = channel<T>();
    beside([work = std::move(work), sender = std::move(sender)]() mutable {
        (void)sender.send(work());
    });
    return std::move(receiver);
}

// True once nothing is queued or running there; waits at most `limit`.
bool beside_idle(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

} // namespace async
