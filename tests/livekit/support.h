#pragma once
// Running coroutines of the room client to their end inside a test, and the
// logger's lines kept for looking at.

#include "fakes/wait.h"
#include "logging.h"

#include <QCoroTask>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// The logger's lines while it lives, under the given filter.
class LogLines {
public:
    explicit LogLines(std::string_view filter) {
        logging::configure(logging::Filter::parse(filter), logging::Style::Never);
        logging::set_writer([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            text_ += line;
        });
    }
    ~LogLines() { logging::set_writer({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

} // namespace livekit_test
