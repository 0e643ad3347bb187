#pragma once
// Runs a coroutine to its end from a test body, spinning the caller's event
// loop meanwhile; works for results without a default value.

#include <QCoroTask>
#include <QEventLoop>
#include <optional>
#include <utility>

namespace fake {

template <class T> T wait_for(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    auto runner = [](QCoro::Task<T> t, std::optional<T>& o, QEventLoop& l) -> QCoro::Task<> {
        o.emplace(co_await std::move(t));
        l.quit();
    };
    auto running = runner(std::move(task), out, loop);
    if (!out)
        loop.exec();
    return std::move(*out);
}

inline void wait_for(QCoro::Task<> task) {
    bool done = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<> t, bool& d, QEventLoop& l) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
        l.quit();
    };
    auto running = runner(std::move(task), done, loop);
    if (!done)
        loop.exec();
}

} // namespace fake
