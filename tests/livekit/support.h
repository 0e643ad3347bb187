#pragma once
// Running coroutines of the room client to their end inside a test.

#include "fakes/wait.h"

#include <QCoroTask>
#include <chrono>
#include <optional>

namespace livekit_test {

// The task's result, or nothing when it did not finish within `limit`.
template <class T>
std::optional<T> run(QCoro::Task<T> task,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::optional<T> out;
    // Parameters, not captures: they live in the coroutine's frame.
    [](QCoro::Task<T> t, std::optional<T>* into) -> QCoro::Task<> {
        into->emplace(co_await std::move(t));
    }(std::move(task), &out);
    fake::spin_until([&] { return out.has_value(); }, limit);
    return out;
}

} // namespace livekit_test
