// A busy desk: 50 departments with 40 callers waiting each, rendered once a
// second as the desk does, into the program's window shown on a display.
// One tick is the render (on the async thread), then on the UI thread the
// tray's and the desk's postings and the window's update for its next frame
// (polish and scene sync; the render thread draws and swaps it meanwhile).
// The replaced list models go later, with the event loop's deferred deletes.
// The floor is the same tick for one department with one caller: what any
// render and frame cost.
#include "async.h"
#include "bench.h"
#include "markup.h"
#include "records.h"
#include "tray.h"
#include "ui.h"
#include "view.h"
#include "window.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <atomic>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DEPARTMENTS = 50;
constexpr int CALLERS = 40;
constexpr double TARGET_MS = 16;

using namespace std::chrono;

DeskView busy_desk(system_clock::time_point now, int departments, int callers) {
    DeskView desk;
    desk.agent = {"Robin Achterberg", "AVAILABLE", true};
    desk.business = "Northwind Dental";
    desk.lines = {{"ln_1", "+442079460100", "Main"}, {"ln_2", "+442079460200", "Sales"}};
    const auto at = [&](seconds ago) {
        return time_point_cast<microseconds>(now - ago);
    };
    for (int d = 0; d < departments; ++d) {
        Department department;
        department.id = "dp_" + std::to_string(d);
        department.name = "Department " + std::to_string(d + 1);
        department.waiting = callers;
        department.oldest_since = at(seconds(60 * callers));
        for (int c = 0; c < callers; ++c) {
            WaitingCaller caller;
            caller.call_id = "c_" + std::to_string(d) + "_" + std::to_string(c);
            caller.position = c + 1;
            caller.from = "+4477009" + std::to_string(10000 + d * callers + c);
            if (c % 2 == 0)
                caller.name = "Caller " + std::to_string(c + 1) + " of " + department.name;
            caller.since = at(seconds(60 * (callers - c)));
            department.callers.push_back(std::move(caller));
        }
        department.team = std::vector<Mate>{{"ag_2", "Sam Park", "AVAILABLE", true},
                                            {"ag_3", "Jo Reyes", "BUSY", true},
                                            {"ag_4", "Ana Silva", "AWAY", false}};
        desk.departments.push_back(std::move(department));
    }
    desk.today = {14, 1, 0, 2710};
    for (int r = 0; r < 20; ++r)
        desk.recent.push_back({"r_" + std::to_string(r), r % 3 == 0 ? "OUTBOUND" : "INBOUND",
                               "+4420794600" + std::to_string(10 + r), std::nullopt,
                               at(minutes(17 * r + 5)), 60 + r, "ANSWERED"});
    return desk;
}

struct Tick {
    double render = 0;  // async thread: the desk's render
    double posting = 0; // UI thread: the tray's and the desk's postings
    double update = 0;  // UI thread: the next frame's polish and sync
    double swap = 0;    // render thread: from the sync to the frame swapped
    double total() const { return render + posting + update; }
};

struct Fixture {
    AppWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> quick;
    async::Runtime runtime;
    tray::TrayStatus tray;
    DeskState state;
    system_clock::time_point now = system_clock::now();

    // When the posting ended; when the first frame after it began on the UI
    // thread, was synchronised (the UI thread goes on from there) and was
    // swapped on the render thread.
    std::atomic<bench::Clock::rep> posted{0};
    std::atomic<bench::Clock::rep> frame_start{0};
    std::atomic<bench::Clock::rep> synced{0};
    std::atomic<bench::Clock::rep> swapped{0};
    std::map<std::string, std::vector<Tick>> ticks;
};

bench::Clock::time_point from_rep(bench::Clock::rep rep) {
    return bench::Clock::time_point(bench::Clock::duration(rep));
}

Fixture* FIXTURE = nullptr;

std::optional<Tick> tick(Fixture& f) {
    f.now += seconds(1);
    f.posted = 0;
    f.frame_start = 0;
    f.synced = 0;
    f.swapped = 0;
    Tick t;
    bench::Clock::time_point posting_start{};
    std::atomic<bool> rendered{false};
    const Ui ui(&f.window);
    f.runtime.post([&] {
        ui.update([&](AppWindow&) { posting_start = bench::Clock::now(); });
        const auto start = bench::Clock::now();
        f.state.render(ui, f.tray, f.now);
        t.render = bench::ms_between(start, bench::Clock::now());
        ui.update([&](AppWindow&) {
            const auto end = bench::Clock::now();
            t.posting = bench::ms_between(posting_start, end);
            f.posted = end.time_since_epoch().count();
        });
        rendered = true;
    });
    // The UI thread takes the postings only once all are queued, so the
    // posting's time holds no wait for the render.
    while (!rendered)
        std::this_thread::sleep_for(microseconds(100));
    if (!bench::spin_until([&] { return f.swapped != 0; }, seconds(10)))
        return std::nullopt;
    t.update = bench::ms_between(from_rep(f.frame_start), from_rep(f.synced));
    t.swap = bench::ms_between(from_rep(f.synced), from_rep(f.swapped));
    return t;
}

std::string key(int departments, int callers) {
    return std::to_string(departments) + "x" + std::to_string(callers);
}

// Ticks of a desk with state.range(0) departments of state.range(1)
// callers; the first render, which builds the rows, is not counted.
void BM_DeskTick(benchmark::State& state) {
    Fixture& f = *FIXTURE;
    f.state.desk =
        busy_desk(f.now, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    f.state.connected = true;
    if (!tick(f)) {
        state.SkipWithError("no frame followed the first posting");
        return;
    }
    auto& ticks = f.ticks[key(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))];
    for (auto _ : state) {
        auto t = tick(f);
        if (!t) {
            state.SkipWithError("no frame followed the posting");
            return;
        }
        state.SetIterationTime(t->total() / 1000);
        ticks.push_back(*t);
    }
}

struct Summary {
    double total = 0;
    std::size_t count = 0;
};

Summary summarise(const char* what, const std::vector<Tick>& ticks) {
    std::vector<double> total, render, posting, update, swap, shown;
    for (const Tick& t : ticks) {
        total.push_back(t.total());
        render.push_back(t.render);
        posting.push_back(t.posting);
        update.push_back(t.update);
        swap.push_back(t.swap);
        shown.push_back(t.total() + t.swap);
    }
    std::fprintf(stderr,
                 "# %s medians, ms: render %.1f, posting %.1f, update %.1f "
                 "(tick p90 %.1f); drawing and swap on the render thread %.1f, tick to "
                 "frame swapped %.1f\n",
                 what, bench::quantile(render, 0.5), bench::quantile(posting, 0.5),
                 bench::quantile(update, 0.5), bench::quantile(total, 0.9),
                 bench::quantile(swap, 0.5), bench::quantile(shown, 0.5));
    return {bench::quantile(total, 0.5), ticks.size()};
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Fixture f;
    FIXTURE = &f;
    auto quick = markup::create_window(f.engine, f.window);
    if (!quick) {
        bench::row("busy desk", "-", "-", "-", "<= 16 ms per tick",
                   "not measured: " + quick.error().text());
        return 0;
    }
    f.quick = std::move(*quick);
    // The frame begins on the UI thread with its animation step, before the
    // polish and the sync; the waiting for that frame's turn is not counted.
    QObject::connect(
        f.quick.get(), &QQuickWindow::afterAnimating, f.quick.get(),
        [&f] {
            if (f.posted != 0 && f.frame_start == 0)
                f.frame_start = bench::Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QObject::connect(
        f.quick.get(), &QQuickWindow::afterSynchronizing, f.quick.get(),
        [&f] {
            if (f.frame_start != 0 && f.synced == 0)
                f.synced = bench::Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QObject::connect(
        f.quick.get(), &QQuickWindow::frameSwapped, f.quick.get(),
        [&f] {
            if (f.synced != 0 && f.swapped == 0)
                f.swapped = bench::Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    // The tray icon is drawn on every render, as in the program.
    auto [commands, command_rx] = async::channel<desk::Command>();
    tray::start(Ui(&f.window), commands);
    f.window.show();
    bench::spin_until([] { return false; }, milliseconds(1000));

    const std::string busy = key(DEPARTMENTS, CALLERS);
    const std::string floor = key(1, 1);
    benchmark::RegisterBenchmark("desk_tick", BM_DeskTick)
        ->Args({DEPARTMENTS, CALLERS})
        ->Args({1, 1})
        ->UseManualTime()
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond);
    bench::run_benchmarks();

    const std::string figure = "busy desk tick (" + std::to_string(DEPARTMENTS) + " x " +
                               std::to_string(CALLERS) + ", median)";
    if (f.ticks[busy].empty() || f.ticks[floor].empty()) {
        bench::row(figure, "-", "-", "-", "<= 16 ms per tick",
                   "not measured: no frame followed a posting");
        return 0;
    }
    const Summary measured = summarise("busy desk", f.ticks[busy]);
    const Summary base = summarise("floor (1 x 1)", f.ticks[floor]);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2fx", measured.total / base.total);
    bench::row(figure, bench::fixed(measured.total, 1, "ms"), bench::fixed(base.total, 1, "ms"),
               ratio, "<= 16 ms per tick", measured.total <= TARGET_MS ? "ok" : "over");
    return 0;
}
