#pragma once
// Waiting from a test body while the caller's event loop runs: for a
// condition, or for a coroutine to end (also one whose result has no
// default value).

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace fake {

// Runs this thread's events until `done` holds or `limit` passes; returns done().
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const QDeadlineTimer deadline(limit.count());
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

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
