/*
 * Tests Ui, the handle through which code on any thread queues a change to an AppWindow, and
 * ui::bring_up, which raises the window. Queued updates run on the UI thread in the order posted,
 * and are dropped once the window is gone or when the handle was made off the UI thread. Copies of
 * a handle reach the same window without keeping it alive. The bring-up tests run with and without
 * a QWindow, and check the global ui::minimized_by_close flag, which bring_up clears.
 */
#include "fakes/wait.h"
#include "ui.h"
#include "window.h"

#include <QCoreApplication>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Three fixed passes of processEvents run what is queued without waiting on a timer.
void drain() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(Ui, UpdatesRunLaterInTheOrderPosted) {
    AppWindow w;
    Ui ui(&w);
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        ui.update([&order, i](AppWindow& window) {
            order.push_back(i);
            window.set_call_timer(QString::number(i));
        });
    // update() only queues the change, so nothing has run before drain().
    EXPECT_TRUE(order.empty());
    drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    // The updates ran in order, so the last one posted, 49, is the one left.
    EXPECT_EQ(w.call_timer(), QStringLiteral("49"));
}

TEST(Ui, AnUpdateForAWindowThatIsGoneIsDropped) {
    auto w = std::make_unique<AppWindow>();
    Ui ui(w.get());
    bool ran = false;
    ui.update([&ran](AppWindow&) { ran = true; });
    w.reset();
    drain();
    EXPECT_FALSE(ran);
    // Posting after the window is gone is fine as well.
    ui.update([&ran](AppWindow&) { ran = true; });
    drain();
    EXPECT_FALSE(ran);
}

TEST(Ui, AnUpdateFromAnotherThreadRunsOnTheUiThread) {
    AppWindow w;
    Ui ui(&w);
    QThread* ui_thread = QThread::currentThread();
    std::vector<QThread*> ran_on;
    // ui is captured by copy, so the worker posts through a handle of its own.
    std::thread worker([ui, &ran_on] {
        for (int i = 0; i < 3; ++i)
            ui.update([&ran_on](AppWindow& window) {
                ran_on.push_back(QThread::currentThread());
                window.set_screen(QStringLiteral("ringing"));
            });
    });
    worker.join();
    ASSERT_TRUE(fake::spin_until([&] { return ran_on.size() == 3; }, 2s));
    for (QThread* t : ran_on)
        EXPECT_EQ(t, ui_thread);
    EXPECT_EQ(w.screen(), QStringLiteral("ringing"));
}

// The handle is made on a worker thread that ends before any update is posted. Draining the UI
// thread's events still runs none of them.
TEST(Ui, AHandleMadeOffTheUiThreadWritesNothing) {
    AppWindow w;
    std::unique_ptr<Ui> ui;
    std::thread maker([&ui, &w] { ui = std::make_unique<Ui>(&w); });
    maker.join();
    bool ran = false;
    ui->update([&ran](AppWindow&) { ran = true; });
    drain();
    EXPECT_FALSE(ran);
}

TEST(Ui, CopiesReachTheSameWindowWithoutKeepingIt) {
    auto w = std::make_unique<AppWindow>();
    Ui first(w.get());
    Ui copy = first;
    int runs = 0;
    // Through the copy, the update runs once, so runs is 1. After the window is destroyed, both
    // handles' updates are dropped and runs stays 1.
    copy.update([&runs](AppWindow&) { ++runs; });
    drain();
    EXPECT_EQ(runs, 1);
    w.reset();
    first.update([&runs](AppWindow&) { ++runs; });
    copy.update([&runs](AppWindow&) { ++runs; });
    drain();
    EXPECT_EQ(runs, 1);
}

class BringUp : public ::testing::Test {
protected:
    // minimized_by_close is global, so it is reset before and after each test to keep one test's
    // setting out of the next.
    void SetUp() override { ui::minimized_by_close = false; }
    void TearDown() override { ui::minimized_by_close = false; }
};

// No QWindow is set, so bring_up can only count the call and clear the flag.
TEST_F(BringUp, WithoutAToolkitWindowItOnlyRecords) {
    AppWindow w;
    ui::minimized_by_close = true;
    ui::bring_up(w);
    EXPECT_EQ(w.brought_up(), 1);
    EXPECT_FALSE(ui::minimized_by_close);
}

TEST_F(BringUp, AMinimisedWindowIsShownAgainHiddenFirstOnlyAfterACloseMinimisedIt) {
    struct Case {
        bool minimized_by_close;
        std::vector<bool> visibility;
    };
    // With the flag set, bring_up hides the window and then shows it again, recorded as false then
    // true. Without the flag, it reports no change of visibility.
    for (const Case& c : {Case{true, {false, true}}, Case{false, {}}}) {
        SCOPED_TRACE(c.minimized_by_close);
        // Declared before the window, which reports its hiding when destroyed.
        std::vector<bool> visibility;
        AppWindow w;
        QWindow window;
        w.set_window(&window);
        window.show();
        window.setWindowStates(Qt::WindowMinimized);
        ui::minimized_by_close = c.minimized_by_close;

        // Connected after show() and after minimising, so only the changes bring_up makes are
        // recorded.
        QObject::connect(&window, &QWindow::visibleChanged,
                         [&visibility](bool visible) { visibility.push_back(visible); });
        ui::bring_up(w);
        EXPECT_EQ(visibility, c.visibility);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.windowStates().testFlag(Qt::WindowMinimized));
        EXPECT_FALSE(ui::minimized_by_close);
    }
}

TEST_F(BringUp, AHiddenWindowIsShown) {
    AppWindow w;
    QWindow window;
    w.set_window(&window);
    ui::bring_up(w);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(w.brought_up(), 1);
}

} // namespace
