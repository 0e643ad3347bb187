// The one thread of blocking library calls (beside.h).
#include "async/beside.h"

#include <QThreadPool>
#include <condition_variable>
#include <mutex>

namespace async {

namespace {

// Never destroyed: a pool that goes waits for its calls, and at exit one
// may be stuck inside its library.
struct Lane {
    QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("beside"));
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    std::mutex m;
    std::condition_variable idle;
    int pending = 0;
};

Lane& lane() {
    static Lane* const one = new Lane;
    return *one;
}

} // namespace

void beside(std::function<void()> work) {
    Lane& l = lane();
    {
        std::lock_guard lock(l.m);
        ++l.pending;
    }
    l.pool->start([&l, work = std::move(work)]() mutable {
        work();
        // Whatever the work held goes before it counts as done.
        work = nullptr;
        {
            std::lock_guard lock(l.m);
            --l.pending;
        }
        l.idle.notify_all();
    });
}

bool beside_idle(std::chrono::milliseconds limit) {
    Lane& l = lane();
    std::unique_lock lock(l.m);
    return l.idle.wait_for(lock, limit, [&] { return l.pending == 0; });
}

} // namespace async
