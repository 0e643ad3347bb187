/*
 * Tests the async library that the app builds on: channels, virtual and real clocks, a fair mutex,
 * a worker Runtime, a helper thread for blocking calls, select over several sources, and interval
 * ticks. A receive or lock woken by another party resumes through a job posted to its executor, so
 * main-thread tests call run_posted before checking results. Virtual-clock tests advance time by
 * hand, and due timers fire inside advance. Tests that cross threads poll with spin_until, which
 * also runs the main event loop. QCoro tasks run up to their first wait when called, so every
 * returned task is kept alive for the whole test.
 */
#include "async.h"
#include "fakes/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Jobs posted to this thread run now.
void run_posted() {
    // Runs the jobs posted to the current thread's executor until none is left, including the ones
    // those jobs post.
    async::Executor::current()->run_until_idle();
}

// Collects items until recv yields nothing, that is, the end; items queued before the end are all
// included.
QCoro::Task<std::vector<int>> drain(async::Receiver<int>& rx) {
    std::vector<int> out;
    while (auto v = co_await rx.recv())
        out.push_back(*v);
    co_return out;
}

// Appends one receive's result, or nullopt for the end. The caller keeps the task and the vector
// alive until it runs.
QCoro::Task<> recv_into(async::Receiver<int>& rx, std::vector<std::optional<int>>& got) {
    got.push_back(co_await rx.recv());
}

// ---------------------------------------------------------------- channel

TEST(Channel, EndsWhenTheLastSenderGoesAndDrainsWithoutWaiting) {
    // The channel ends only when every sender has gone. try_recv then reports one of three things:
    // a value, empty while the channel is still open, or closed.
    auto [tx, rx] = async::channel<int>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx2.send(2));
    EXPECT_TRUE(rx.try_recv().value == 1);

    // Assigning an empty Sender drops this copy; the copy in tx2 keeps the channel open.
    tx = {};
    auto open = rx.try_recv();
    EXPECT_EQ(open.value, 2);
    auto empty = rx.try_recv();
    EXPECT_TRUE(empty.empty()) << "one sender is still there";

    EXPECT_TRUE(tx2.send(3));
    tx2 = {};
    EXPECT_EQ(rx.try_recv().value, 3) << "queued items outlive the senders";
    auto end = rx.try_recv();
    EXPECT_FALSE(end.value);
    EXPECT_TRUE(end.closed);
    EXPECT_TRUE(rx.try_recv().closed) << "the end is reported again";
}

TEST(Channel, RecvGivesItemsInOrderThenTheEnd) {
    auto [tx, rx] = async::channel<int>();
    for (int i = 0; i < 5; ++i)
        tx.send(i);
    tx = {};
    EXPECT_EQ(QCoro::waitFor(drain(rx)), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Channel, WaitingRecvWakesForASendAndForTheEnd) {
    // The first receive waits, because nothing is queued. The send wakes it only once run_posted
    // runs the posted resumption. Dropping the last sender wakes the second receive with nullopt
    // in the same way.
    auto [tx, rx] = async::channel<int>();
    std::vector<std::optional<int>> got;
    auto first = recv_into(rx, got);
    run_posted();
    EXPECT_TRUE(got.empty());
    tx.send(7);
    run_posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], 7);

    auto second = recv_into(rx, got);
    run_posted();
    EXPECT_EQ(got.size(), 1u);
    tx = {};
    run_posted();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::nullopt);
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDroppedAndReported) {
    // Destroying the receiver closes the channel for its senders; a default-constructed Sender
    // belongs to no channel and its send fails.
    auto [tx, rx] = async::channel<std::string>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("late"));
    EXPECT_FALSE(async::Sender<std::string>{}.send("nowhere"));
}

TEST(Channel, CloseEndsTheChannelWhileSendersRemain) {
    // Closing from the receiver side takes effect for the senders at once. Items already queued
    // still come out, and after them recv completes with nullopt without waiting.
    auto [tx, rx] = async::channel<int>();
    tx.send(1);
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.try_recv().value, 1) << "what was queued before close still comes out";
    EXPECT_TRUE(rx.try_recv().closed);
    EXPECT_EQ(QCoro::waitFor(rx.recv()), std::nullopt);
}

TEST(Channel, CloseFromAnotherThreadWakesAWaitingRecv) {
    // The close happens on another thread; the waiting coroutine's wake-up reaches the main thread
    // and runs in spin_until's event loop.
    auto [tx, rx] = async::channel<int>();
    std::vector<std::optional<int>> got;
    auto task = recv_into(rx, got);
    std::thread closer([&rx = rx] { rx.close(); });
    closer.join();
    ASSERT_TRUE(fake::spin_until([&] { return !got.empty(); }, 2s));
    EXPECT_EQ(got[0], std::nullopt);
}

TEST(Channel, ASenderClosesTheChannelForEveryOtherSender) {
    // Closing through one sender ends the channel for every copy, and the waiting receive sees the
    // end.
    auto [tx, rx] = async::channel<int>();
    const async::Sender<int> other = tx;
    std::vector<std::optional<int>> got;
    auto task = recv_into(rx, got);
    other.send(1);
    ASSERT_TRUE(fake::spin_until([&] { return got.size() == 1; }, 2s));
    auto second = recv_into(rx, got);
    std::thread closer([&tx = tx] { tx.close(); });
    closer.join();
    ASSERT_TRUE(fake::spin_until([&] { return got.size() == 2; }, 2s));
    EXPECT_EQ(got[1], std::nullopt) << "the waiting receiver sees the end";
    EXPECT_FALSE(other.send(2));
    EXPECT_TRUE(other.is_closed());
}

TEST(Channel, SendsFromOtherThreadsAllArriveInTheirOrder) {
    // Each value encodes its thread and position: t is v / 2000 and the item is v % 2000. For
    // example, 4003 is thread 2's fourth item. Threads interleave freely, but each thread's items
    // must arrive in increasing order.
    constexpr int per_thread = 2000;
    auto [tx, rx] = async::channel<int>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([tx = tx, t] {
            for (int i = 0; i < per_thread; ++i)
                tx.send(t * per_thread + i);
        });
    }
    tx = {};
    auto got = QCoro::waitFor(drain(rx));
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(got.size(), 4u * per_thread);
    std::array<int, 4> last{-1, -1, -1, -1};
    for (int v : got) {
        const int t = v / per_thread;
        EXPECT_GT(v % per_thread, last[t]);
        last[t] = v % per_thread;
    }
}

// A coroutine on the worker waits for a send made on a plain thread and must
// carry on on the worker, not on the sender's thread.
QCoro::Task<> wait_on_worker(async::Receiver<int> rx, async::Sender<QThread*> report) {
    // This first report shows the thread the coroutine started on.
    report.send(QThread::currentThread());
    auto v = co_await rx.recv();
    report.send(v ? QThread::currentThread() : nullptr);
}

QThread* next_report(async::Receiver<QThread*>& rx) {
    // Polls about every millisecond for roughly two seconds; nullptr on timeout fails the
    // comparison that follows.
    for (int i = 0; i < 2000; ++i) {
        if (auto r = rx.try_recv(); r.value)
            return *r.value;
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

TEST(Channel, WaitingCoroutineResumesOnItsOwnThread) {
    async::Runtime rt;
    auto [tx, rx] = async::channel<int>();
    auto [report_tx, report_rx] = async::channel<QThread*>();
    auto task = rt.spawn([rx = std::move(rx), report = std::move(report_tx)]() mutable {
        return wait_on_worker(std::move(rx), std::move(report));
    });
    EXPECT_EQ(next_report(report_rx), rt.thread());
    // Gives the coroutine time to be waiting before the send, so that the send has a parked waiter
    // to wake.
    std::this_thread::sleep_for(20ms);
    std::thread sender([tx = tx] { tx.send(5); });
    sender.join();
    EXPECT_EQ(next_report(report_rx), rt.thread());
    // wait_for gives true once the coroutine has finished.
    EXPECT_TRUE(task.wait_for(2000ms));
}

QCoro::Task<> recv_on_main(async::Receiver<int>& rx, QThread*& resumed_on) {
    co_await rx.recv();
    resumed_on = QThread::currentThread();
}

// The wake-up comes from a job on the worker, yet the coroutine started on the main thread must
// resume there.
TEST(Channel, MainThreadCoroutineResumesOnTheMainThreadAfterAWorkerSends) {
    async::Runtime rt;
    auto [tx, rx] = async::channel<int>();
    QThread* resumed_on = nullptr;
    auto task = recv_on_main(rx, resumed_on);
    rt.post([tx = tx] { tx.send(1); });
    ASSERT_TRUE(fake::spin_until([&] { return resumed_on != nullptr; }, 2s));
    EXPECT_EQ(resumed_on, QCoreApplication::instance()->thread());
}

// ---------------------------------------------------------------- time

QCoro::Task<> sleeper(async::Clock& clock, async::Duration d, int id,
                      std::vector<std::pair<int, async::Instant>>& woke) {
    co_await async::sleep(clock, d);
    woke.emplace_back(id, clock.now());
}

TEST(VirtualTime, SleepEndsExactlyWhenTheClockReachesItsDeadline) {
    async::VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::pair<int, async::Instant>> woke;
    auto task = sleeper(clock, 5s, 1, woke);
    // One millisecond short of the deadline nothing fires; the last millisecond fires it, and no
    // timer is left pending.
    clock.advance(4999ms);
    EXPECT_TRUE(woke.empty());
    clock.advance(1ms);
    ASSERT_EQ(woke.size(), 1u);
    EXPECT_EQ(woke[0].second, t0 + 5s);
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(VirtualTime, DueTimersFireInDeadlineOrderEachAtItsOwnTime) {
    async::VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::pair<int, async::Instant>> woke;
    auto a = sleeper(clock, 3s, 3, woke);
    auto b = sleeper(clock, 1s, 1, woke);
    auto c = sleeper(clock, 2s, 2, woke);
    auto d = sleeper(clock, 2s, 4, woke);
    // One advance of 10 s fires the timers one by one in deadline order, each seeing now at its
    // own deadline. The two 2 s sleeps keep their start order, id 2 before id 4.
    clock.advance(10s);
    const std::vector<std::pair<int, async::Instant>> want{
        {1, t0 + 1s}, {2, t0 + 2s}, {4, t0 + 2s}, {3, t0 + 3s}};
    EXPECT_EQ(woke, want);
    EXPECT_EQ(clock.now(), t0 + 10s);
}

// Both sleeps are already due, so each completes during its call, with no advance and no
// run_posted.
TEST(VirtualTime, ZeroOrPastSleepEndsWithoutTheClockMoving) {
    async::VirtualClock clock;
    std::vector<std::pair<int, async::Instant>> woke;
    auto a = sleeper(clock, 0s, 1, woke);
    auto b = sleeper(clock, -3s, 2, woke);
    EXPECT_EQ(woke.size(), 2u);
}

TEST(VirtualTime, SuspendMovesBootTimeAndWallClockButNotMonotonicTime) {
    // Starting the wall clock at 1000 s, 2 s of running plus 60 s of suspend move boot time and
    // UTC by 62 s, to 1062 s. Monotonic time moves only by the 2 s.
    async::VirtualClock clock(async::SystemTime(1000s));
    const auto mono = clock.now();
    const auto boot = clock.boot_now();
    clock.advance(2s);
    clock.suspend(60s);
    EXPECT_EQ(clock.now(), mono + 2s);
    EXPECT_EQ(clock.boot_now(), boot + 62s);
    EXPECT_EQ(clock.utc_now(), async::SystemTime(1062s));
}

TEST(RealTime, SleepTakesAboutItsTime) {
    QElapsedTimer t;
    t.start();
    // The upper bound of one second only catches a sleep that hangs; boot time must never go
    // backwards.
    QCoro::waitFor(async::sleep(async::real_clock(), 30ms));
    EXPECT_GE(t.elapsed(), 30);
    EXPECT_LT(t.elapsed(), 1000);
    const auto b0 = async::real_clock().boot_now();
    EXPECT_GE(async::real_clock().boot_now() - b0, async::Duration::zero());
}

// ---------------------------------------------------------------- mutex

QCoro::Task<> hold_until(async::Mutex<std::vector<int>>& m, async::Receiver<int>& release) {
    // Takes the lock, marks it with -1 and keeps it until something arrives on release.
    auto guard = co_await m.lock();
    guard->push_back(-1);
    co_await release.recv();
}

QCoro::Task<> append(async::Mutex<std::vector<int>>& m, int id, int& done) {
    auto guard = co_await m.lock();
    guard->push_back(id);
    ++done;
}

// The waiters queue in creation order, 4 0 3 1 2, which is not sorted. The single send releases
// the holder, and each guard's release hands the lock to the next waiter, all within one
// run_posted.
TEST(Mutex, WaitersAreServedInTheOrderTheyCame) {
    async::Mutex<std::vector<int>> m;
    auto [tx, rx] = async::channel<int>();
    auto holder = hold_until(m, rx);
    int done = 0;
    std::vector<QCoro::Task<>> waiters;
    for (int id : {4, 0, 3, 1, 2})
        waiters.push_back(append(m, id, done));
    run_posted();
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(m.try_lock()) << "held";

    tx.send(0);
    run_posted();
    EXPECT_EQ(done, 5);
    auto guard = m.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, (std::vector<int>{-1, 4, 0, 3, 1, 2}));
}

TEST(Mutex, ThePermitGoesToTheOldestWaiterNotToALateComer) {
    // Releasing the guard hands the permit straight to the queued waiter. A try_lock made before
    // that waiter runs therefore fails instead of jumping the queue.
    async::Mutex<> m;
    auto first = m.try_lock();
    ASSERT_TRUE(first);
    int done = 0;
    auto waiter = [](async::Mutex<>& m, int& done) -> QCoro::Task<> {
        auto g = co_await m.lock();
        ++done;
    }(m, done);
    first.reset();
    // The waiter has not run yet, but the permit is already its own.
    EXPECT_FALSE(m.try_lock());
    run_posted();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(m.try_lock());
}

// ---------------------------------------------------------------- runtime

QCoro::Task<> note_thread(QThread*& where) {
    where = QThread::currentThread();
    co_return;
}

QCoro::Task<> wait_forever(async::Receiver<int> rx) {
    // Suspends until an item or the end arrives; with its sender kept, the task can only finish
    // when something is sent.
    co_await rx.recv();
}

TEST(Runtime, SpawnedTaskRunsOnTheWorkerAndIsSeenToFinish) {
    // The task runs on the runtime's worker thread, not on the test's thread, and wait_for sees it
    // finish.
    async::Runtime rt;
    QThread* where = nullptr;
    auto task = rt.spawn([&where] { return note_thread(where); });
    ASSERT_TRUE(task.wait_for(2000ms));
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(where, rt.thread());
    EXPECT_NE(where, QThread::currentThread());
}

TEST(Runtime, ShutdownWaitsAtMostTheGraceThenDropsWhatStillWaits) {
    // The task can never finish, so shutdown gives up after the 100 ms grace. After that, post
    // refuses work, and the later send must not resume the abandoned task on any thread.
    auto [tx, rx] = async::channel<int>();
    QElapsedTimer t;
    bool in_time = true;
    {
        async::Runtime rt;
        auto task =
            rt.spawn([rx = std::move(rx)]() mutable { return wait_forever(std::move(rx)); });
        t.start();
        in_time = rt.shutdown(task, 100ms);
        EXPECT_FALSE(task.finished());
        EXPECT_FALSE(rt.post([] {})) << "a stopped runtime takes no work";
        // Waking the abandoned task must not run it anywhere.
        tx.send(1);
    }
    EXPECT_FALSE(in_time);
    EXPECT_GE(t.elapsed(), 100);
    EXPECT_LT(t.elapsed(), 2000);
}

// Notes the thread it is destroyed on.
struct Noted {
    // Shared, so the thread can still be read after the coroutine frame that owned the Noted is
    // gone.
    std::shared_ptr<std::atomic<QThread*>> where;
    ~Noted() {
        if (where)
            *where = QThread::currentThread();
    }
};

TEST(Runtime, ShutdownUnwindsWhatStillWaitsOnTheWorker) {
    // A chain of two coroutines, the inner waiting on a channel, the outer on
    // the inner and on the lock of a mutex the inner holds: what each holds
    // is freed on the worker at shutdown, and nothing runs past a wait.
    auto inner_at = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto outer_at = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto locker_at = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto ran_on = std::make_shared<std::atomic<int>>(0);
    auto [tx, rx] = async::channel<int>();
    auto mutex = std::make_shared<async::Mutex<>>();
    QThread* worker = nullptr;
    {
        async::Runtime rt;
        worker = rt.thread();
        auto inner = [](async::Receiver<int> rx, std::shared_ptr<async::Mutex<>> m,
                        std::shared_ptr<std::atomic<QThread*>> at,
                        std::shared_ptr<std::atomic<int>> ran) -> QCoro::Task<> {
            Noted noted{std::move(at)};
            auto guard = co_await m->lock();
            co_await rx.recv();
            ++*ran;
        };
        auto outer = [inner](async::Receiver<int> rx, std::shared_ptr<async::Mutex<>> m,
                             std::shared_ptr<std::atomic<QThread*>> inner_at,
                             std::shared_ptr<std::atomic<QThread*>> at,
                             std::shared_ptr<std::atomic<int>> ran) -> QCoro::Task<> {
            Noted noted{std::move(at)};
            co_await inner(std::move(rx), m, std::move(inner_at), ran);
            ++*ran;
        };
        auto locker = [](std::shared_ptr<async::Mutex<>> m,
                         std::shared_ptr<std::atomic<QThread*>> at,
                         std::shared_ptr<std::atomic<int>> ran) -> QCoro::Task<> {
            Noted noted{std::move(at)};
            auto guard = co_await m->lock();
            ++*ran;
        };
        // Through the inner coroutine, the outer one holds the mutex. The locker's wait on that
        // mutex cannot be met, so the shutdown must time out. It then destroys all three frames on
        // the worker with none of them running past a wait, and ran_on stays 0.
        auto task = rt.spawn([&, rx = std::move(rx)]() mutable {
            return outer(std::move(rx), mutex, inner_at, outer_at, ran_on);
        });
        rt.spawn([&] { return locker(mutex, locker_at, ran_on); });
        EXPECT_FALSE(rt.shutdown(task, 100ms));
        EXPECT_EQ(*inner_at, worker);
        EXPECT_EQ(*outer_at, worker);
        EXPECT_EQ(*locker_at, worker);
        EXPECT_EQ(*ran_on, 0);
        // Sent after the shutdown and before the runtime is destroyed; it must not resume the
        // inner coroutine.
        tx.send(1);
    }
    EXPECT_EQ(*ran_on, 0);
    // The permit the inner coroutine held is back, and no abandoned waiter
    // keeps it.
    EXPECT_TRUE(mutex->try_lock().has_value());
}

TEST(Runtime, ShutdownReturnsAtOnceWhenTheTaskEnds) {
    // The item lets the task finish, so shutdown returns true well before its 5 s limit.
    async::Runtime rt;
    auto [tx, rx] = async::channel<int>();
    auto task = rt.spawn([rx = std::move(rx)]() mutable { return wait_forever(std::move(rx)); });
    tx.send(1);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(rt.shutdown(task, 5000ms));
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(Runtime, AWaitOnTheWorkerForItsOwnTaskDoesNotBlockIt) {
    // Waiting on the worker for a task that only the worker can run would block it. wait_for is
    // expected to return false at once, under 500 ms, rather than block for its 2 s.
    async::Runtime rt;
    auto [tx, rx] = async::channel<int>();
    auto task = rt.spawn([rx = std::move(rx)]() mutable { return wait_forever(std::move(rx)); });
    auto [answers, answer] = async::channel<std::pair<bool, qint64>>();
    rt.post([task, answers = answers] {
        QElapsedTimer t;
        t.start();
        const bool done = task.wait_for(2000ms);
        answers.send({done, t.elapsed()});
    });
    std::optional<std::pair<bool, qint64>> got;
    ASSERT_TRUE(fake::spin_until([&] { return (got = answer.try_recv().value).has_value(); }, 5s));
    EXPECT_FALSE(got->first);
    EXPECT_LT(got->second, 500);
}

TEST(Runtime, PostedClosuresRunOnTheWorkerInOrder) {
    // Each closure sends its index and thread. Receiving in index order shows that posts run in
    // order, all on the worker.
    async::Runtime rt;
    auto [tx, rx] = async::channel<std::pair<int, QThread*>>();
    for (int i = 0; i < 50; ++i)
        rt.post([tx = tx, i] { tx.send({i, QThread::currentThread()}); });
    tx = {};
    rt.post([] {});
    ASSERT_TRUE(fake::spin_until([&] { return rx.ready(); }, 2s));
    for (int i = 0; i < 50; ++i) {
        std::optional<std::pair<int, QThread*>> got;
        ASSERT_TRUE(fake::spin_until([&] { return (got = rx.try_recv().value).has_value(); }, 2s));
        EXPECT_EQ(got->first, i);
        EXPECT_EQ(got->second, rt.thread());
    }
}

TEST(Runtime, AShutdownWithinALimitGivesUpOnAWorkerStuckInACall) {
    // The posted call blocks until the promise is set. shutdown_within must give up after its 200
    // ms instead of waiting for it. The promise is set before the runtime is destroyed so that the
    // worker can return. An idle runtime's shutdown_within succeeds.
    auto stuck = std::make_shared<std::promise<void>>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer t;
    {
        async::Runtime rt;
        rt.post([until = stuck->get_future().share(), entered] {
            *entered = true;
            until.wait();
        });
        ASSERT_TRUE(fake::spin_until([&] { return entered->load(); }, 2s));
        t.start();
        EXPECT_FALSE(rt.shutdown_within(200ms));
        EXPECT_GE(t.elapsed(), 200);
        EXPECT_LT(t.elapsed(), 2000);
        stuck->set_value();
    }
    async::Runtime idle;
    EXPECT_TRUE(idle.shutdown_within(2000ms));
}

// ---------------------------------------------------------------- beside

TEST(Beside, CallsRunInTheOrderAskedOnAThreadOfTheirOwn) {
    auto [tx, rx] = async::channel<std::pair<int, std::thread::id>>();
    auto until = std::make_shared<std::promise<void>>();
    // The first holds the others back: they wait behind it, not beside it.
    async::beside([go = until->get_future().share()] { go.wait(); });
    for (int i = 0; i < 20; ++i)
        async::beside([tx = tx, i] { tx.send({i, std::this_thread::get_id()}); });
    tx = {};
    EXPECT_FALSE(async::beside_idle(100ms));
    EXPECT_TRUE(rx.try_recv().empty());
    until->set_value();
    ASSERT_TRUE(async::beside_idle(5000ms));
    std::optional<std::thread::id> thread;
    for (int i = 0; i < 20; ++i) {
        auto got = rx.try_recv().value;
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, i);
        EXPECT_NE(got->second, std::this_thread::get_id());
        // value_or makes the first check trivially true; every later result must come from the
        // thread seen first.
        EXPECT_EQ(got->second, thread.value_or(got->second)) << "one thread";
        thread = got->second;
    }
    // Closed only once every copy of tx captured by the calls has been destroyed, so the calls'
    // closures are freed as they finish.
    EXPECT_TRUE(rx.try_recv().closed);
}

TEST(Beside, AResultArrivesOnItsReceiverAndWhatTheCallHeldGoesThere) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    auto got = async::start_beside([held = std::move(held)] { return *held + 1; });
    ASSERT_TRUE(async::beside_idle(5000ms));
    // The captured shared_ptr must be released before beside_idle reports the helper idle; the
    // result 7 + 1 arrives on the receiver.
    EXPECT_TRUE(watch.expired()) << "let go before the call counts as done";
    EXPECT_EQ(got.try_recv().value, 8);
}

// ---------------------------------------------------------------- select

TEST(Select, TheEndOfAChannelWinsWhateverIsStillQueued) {
    auto [tx, rx] = async::channel<int>();
    // ended() gives a source that wins only when the channel ends, not when items are queued.
    // Winning on it takes nothing, so both queued items are still there afterwards.
    auto ended = rx.ended();
    tx.send(1);
    std::optional<std::size_t> winner;
    auto [never_tx, never] = async::channel<int>();
    auto task = [](async::Receiver<int>& other, async::Receiver<int>::Ended& end,
                   std::optional<std::size_t>& w) -> QCoro::Task<> {
        auto won = co_await async::select(other, end);
        w = won.index();
    }(never, ended, winner);
    run_posted();
    EXPECT_FALSE(winner) << "an item queued is no end";
    tx.send(2);
    run_posted();
    EXPECT_FALSE(winner);
    tx.close();
    run_posted();
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(rx.try_recv().value, 1) << "nothing was taken";
    EXPECT_EQ(rx.try_recv().value, 2);
}

TEST(Select, EveryReadySourceWinsAFairShareAndAnAbsentOneNever) {
    constexpr int rounds = 3000;
    std::array<async::Sender<int>, 3> tx;
    std::array<async::Receiver<int>, 3> rx;
    for (int i = 0; i < 3; ++i) {
        std::tie(tx[i], rx[i]) = async::channel<int>();
        for (int k = 0; k < rounds; ++k)
            tx[i].send(k);
    }
    std::optional<async::Receiver<int>> absent;
    // A null pointer, an empty optional Receiver and an empty optional Interval count as absent
    // sources, at indices 1, 3 and 4 here. The three channels each hold 3000 items, so every round
    // has three ready sources, and each should win about 1000 rounds, within 200 either way.
    async::Receiver<int>* none = nullptr;
    async::VirtualClock clock;
    std::optional<async::Interval> no_tick;

    std::array<int, 6> wins{};
    for (int r = 0; r < rounds; ++r) {
        auto won = QCoro::waitFor(async::select(rx[0], absent, rx[1], none, no_tick, rx[2]));
        ++wins[won.index()];
    }
    EXPECT_EQ(wins[1] + wins[3] + wins[4], 0) << "absent sources never win";
    for (int i : {0, 2, 5}) {
        EXPECT_GT(wins[i], rounds / 3 - 200) << "source " << i;
        EXPECT_LT(wins[i], rounds / 3 + 200) << "source " << i;
    }
}

TEST(Select, TheWinnerAloneIsTakenSoALoserKeepsItsItem) {
    async::VirtualClock clock;
    // An Interval's first tick is due at once, so all three sources start out ready.
    async::Interval tick(clock, 1s);
    auto [tx_a, rx_a] = async::channel<std::string>();
    auto [tx_b, rx_b] = async::channel<std::string>();
    tx_a.send("a");
    tx_b.send("b");

    std::vector<std::string> got;
    // Only the winning source is consumed, so three selects take exactly one item from each, in
    // whatever order, and leave all three empty.
    for (int i = 0; i < 3; ++i) {
        auto won = QCoro::waitFor(async::select(rx_a, rx_b, tick));
        switch (won.index()) {
        case 0:
            got.push_back(*std::get<0>(won));
            break;
        case 1:
            got.push_back(*std::get<1>(won));
            break;
        case 2:
            got.push_back("tick");
            break;
        }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "tick"}));
    EXPECT_TRUE(rx_a.try_recv().empty());
    EXPECT_TRUE(rx_b.try_recv().empty());
    EXPECT_FALSE(tick.ready());
}

// Takes from two channels fed by other threads until both have ended; an
// ended source is made absent, as the desk does with a room's events.
QCoro::Task<std::array<std::vector<int>, 2>> merge(async::Receiver<int> a, async::Receiver<int> b) {
    std::array<std::vector<int>, 2> out;
    // An ended source is reset to an empty optional so that select skips it; the loop stops once
    // both are absent.
    std::optional<async::Receiver<int>> src[2] = {std::move(a), std::move(b)};
    while (src[0] || src[1]) {
        auto won = co_await async::select(src[0], src[1]);
        const auto i = won.index();
        // The variant alternative at index i is the item from source i, or nullopt when that
        // source ended.
        auto item = i == 0 ? std::get<0>(std::move(won)) : std::get<1>(std::move(won));
        if (item)
            out[i].push_back(*item);
        else
            src[i].reset();
    }
    co_return out;
}

TEST(Select, NothingIsLostWhileOtherThreadsSendToEverySource) {
    // Each producer sends 0 to 4999. Both lists must come out complete and in order while the two
    // threads send at the same time.
    constexpr int n = 5000;
    auto [tx_a, rx_a] = async::channel<int>();
    auto [tx_b, rx_b] = async::channel<int>();
    std::thread pa([tx = std::move(tx_a)] {
        for (int i = 0; i < n; ++i)
            tx.send(i);
    });
    std::thread pb([tx = std::move(tx_b)] {
        for (int i = 0; i < n; ++i)
            tx.send(i);
    });
    auto got = QCoro::waitFor(merge(std::move(rx_a), std::move(rx_b)));
    pa.join();
    pb.join();
    std::vector<int> want(n);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got[0], want);
    EXPECT_EQ(got[1], want);
}

QCoro::Task<> select_into(async::Receiver<int>& a, std::optional<async::Receiver<int>>& b,
                          std::optional<std::size_t>& winner) {
    auto won = co_await async::select(a, b);
    winner = won.index();
}

TEST(Select, WaitsUntilAPresentSourceBecomesReady) {
    // An absent source never wins, so the select keeps waiting until the present channel gets an
    // item.
    auto [tx, rx] = async::channel<int>();
    std::optional<async::Receiver<int>> absent;
    std::optional<std::size_t> winner;
    auto task = select_into(rx, absent, winner);
    run_posted();
    EXPECT_FALSE(winner);
    tx.send(1);
    run_posted();
    EXPECT_EQ(winner, 0u);
}

TEST(Select, WithEverySourceAbsentItNeverCompletes) {
    // With no present source the select must stay suspended through both the posted jobs and a
    // round of Qt events.
    std::optional<async::Receiver<int>> absent;
    async::Receiver<int>* none = nullptr;
    std::optional<std::size_t> winner;
    auto task = [](async::Receiver<int>* a, std::optional<async::Receiver<int>>& b,
                   std::optional<std::size_t>& w) -> QCoro::Task<> {
        auto won = co_await async::select(a, b);
        w = won.index();
    }(none, absent, winner);
    run_posted();
    QCoreApplication::processEvents();
    EXPECT_FALSE(winner);
}

TEST(Select, AFiredTimerNeverWinsAgain) {
    // The timer fires once at 2 s. A later select over the same timer must ignore it, even after
    // 10 s more, and win only when the channel gets an item.
    async::VirtualClock clock;
    async::Timer timer = async::Timer::after(clock, 2s);
    auto [tx, rx] = async::channel<int>();
    std::optional<std::size_t> winner;
    auto wait = [](async::Receiver<int>& rx, async::Timer& t,
                   std::optional<std::size_t>& w) -> QCoro::Task<> {
        w = (co_await async::select(rx, t)).index();
    };
    auto first = wait(rx, timer, winner);
    clock.advance(2s);
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(timer.fired());

    winner.reset();
    auto second = wait(rx, timer, winner);
    clock.advance(10s);
    EXPECT_FALSE(winner);
    tx.send(3);
    run_posted();
    EXPECT_EQ(winner, 0u);
}

// ---------------------------------------------------------------- interval

TEST(Interval, FirstTickIsDueAtOnce) {
    // The first tick is due at the instant the Interval is made, so waiting for it neither
    // advances the clock nor leaves another tick ready.
    async::VirtualClock clock;
    const auto t0 = clock.now();
    async::Interval tick(clock, 1s);
    EXPECT_EQ(QCoro::waitFor(tick.tick()), t0);
    EXPECT_EQ(clock.now(), t0);
    EXPECT_FALSE(tick.ready());
}

TEST(Interval, MissedTicksComeBackToBackThenTheScheduleGoesOn) {
    async::VirtualClock clock;
    const auto t0 = clock.now();
    async::Interval tick(clock, 1s);
    EXPECT_EQ(QCoro::waitFor(tick.tick()), t0);

    // Advancing to 3.5 s with nobody waiting leaves the ticks due at 1 s, 2 s and 3 s. They come
    // back to back, each reporting its due time and not now. The next tick stays on the old
    // schedule at 4 s, 500 ms after the clock.
    clock.advance(3500ms); // nobody waits: three ticks are missed
    for (auto due : {t0 + 1s, t0 + 2s, t0 + 3s}) {
        ASSERT_TRUE(tick.ready());
        EXPECT_EQ(QCoro::waitFor(tick.tick()), due);
    }
    EXPECT_FALSE(tick.ready()) << "the next tick keeps the old schedule";

    std::optional<async::Instant> next;
    auto task = [](async::Interval& i, std::optional<async::Instant>& out) -> QCoro::Task<> {
        out = co_await i.tick();
    }(tick, next);
    clock.advance(499ms);
    EXPECT_FALSE(next);
    clock.advance(1ms);
    EXPECT_EQ(next, t0 + 4s);
}

QCoro::Task<> record_ticks(async::Clock& clock, async::Interval& i, int n,
                           std::vector<async::Instant>& seen) {
    for (int k = 0; k < n; ++k) {
        co_await i.tick();
        seen.push_back(clock.now());
    }
}

// Within one 3 s advance, the waiting coroutine wakes at 0, 1, 2 and 3 s, each at its own time.
TEST(Interval, AWaitingOwnerSeesEachTickAtItsOwnTime) {
    async::VirtualClock clock;
    const auto t0 = clock.now();
    async::Interval tick(clock, 1s);
    std::vector<async::Instant> seen;
    auto task = record_ticks(clock, tick, 4, seen);
    clock.advance(3s);
    EXPECT_EQ(seen, (std::vector<async::Instant>{t0, t0 + 1s, t0 + 2s, t0 + 3s}));
}

// The desk's wait: commands, two room event streams that may be absent, and
// a one-second tick, all in virtual time.
QCoro::Task<> desk_like(async::Receiver<int>& commands, std::optional<async::Receiver<int>>& lobby,
                        std::optional<async::Receiver<int>>& call, async::Interval& tick,
                        async::Clock& clock, std::vector<std::string>& log) {
    const auto t0 = clock.now();
    for (;;) {
        // The loop ends when the commands channel ends; the absent lobby and call sources are
        // skipped until the caller fills them in.
        auto won = co_await async::select(commands, lobby, call, tick);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0);
        const auto at = " at " + std::to_string(ms.count());
        switch (won.index()) {
        case 0:
            if (!std::get<0>(won)) {
                log.push_back("quit" + at);
                co_return;
            }
            log.push_back("command " + std::to_string(*std::get<0>(won)) + at);
            break;
        case 1:
            log.push_back("lobby" + at);
            break;
        case 2:
            log.push_back("call" + at);
            break;
        case 3:
            log.push_back("tick" + at);
            break;
        }
    }
}

TEST(Select, DeskLikeLoopInVirtualTime) {
    // The first tick is due at once (0), and advancing to 1500 gives the tick at 1000. Command 7
    // is logged at 1500 by run_posted. The lobby is filled in while the select already waits, so
    // the advance to 2000 is won by the tick. Only the next select sees the lobby's queued item,
    // also at 2000. Dropping tx at 2200 logs the quit.
    async::VirtualClock clock;
    async::Interval tick(clock, 1s);
    auto [tx, rx] = async::channel<int>();
    auto [lobby_tx, lobby_rx] = async::channel<int>();
    std::optional<async::Receiver<int>> lobby, call;
    std::vector<std::string> log;
    auto task = desk_like(rx, lobby, call, tick, clock, log);
    clock.advance(1500ms);
    tx.send(7);
    run_posted();
    lobby = std::move(lobby_rx);
    lobby_tx.send(1);
    clock.advance(500ms);
    clock.advance(200ms);
    tx = {};
    run_posted();
    const std::vector<std::string> want{"tick at 0",    "tick at 1000",  "command 7 at 1500",
                                        "tick at 2000", "lobby at 2000", "quit at 2200"};
    EXPECT_EQ(log, want);
}

} // namespace
