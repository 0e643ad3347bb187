// A busy desk: 50 departments with 40 callers waiting each, rendered once a
// second as the desk does, into the program's window shown on a display.
// One tick is the render (on the async thread), then on the UI thread the
// tray's and the desk's postings and the window's update for its next frame
// (polish and scene sync; the render thread draws and swaps it meanwhile).
// The replaced list models go later, with the event loop's deferred deletes.
// The floor is the same tick for one department with one caller: what any
// render and frame cost. Then the scale: desks of growing size, each first
// built from an empty desk, with the memory the window holds over an empty
// desk; the desk's cost must not grow with its size.
#include "async.h"
#include "bench.h"
#include "desk_window.h"
#include "markup.h"
#include "records.h"
#include "tray.h"
#include "ui.h"
#include "view.h"
#include "window.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <atomic>
#include <benchmark/benchmark.h>
#include <clocale>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DEPARTMENTS = 50;
constexpr int CALLERS = 40;
constexpr double TICK_P99_TARGET_MS = 12;
// Two frames at 60 Hz.
constexpr double SHOWN_P99_TARGET_MS = 33;
// How far the largest desk may be from the smallest.
constexpr double SCALE_BUILD_MS = 30;
constexpr double SCALE_MEMORY_MB = 10;

struct Size {
    int departments;
    int callers;
};
constexpr Size SCALE[] = {{1, 10}, {10, 40}, {DEPARTMENTS, CALLERS}, {200, 40}};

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
    double shown = 0;   // wall time from the render's start to the frame swapped
    double total() const { return render + posting + update; }
};

// What one desk size cost: its first build from an empty desk, and the
// resident memory after its ticks over that of the window with an empty desk.
struct Scale {
    double first_build = 0;
    double first_shown = 0;
    double memory_added_mb = 0;
};

double resident_mb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

struct Fixture : bench::DeskWindow {
    // When the posting ended; when the first frame after it began on the UI
    // thread, was synchronised (the UI thread goes on from there) and was
    // swapped on the render thread.
    std::atomic<bench::Clock::rep> posted{0};
    std::atomic<bench::Clock::rep> frame_start{0};
    std::atomic<bench::Clock::rep> synced{0};
    std::atomic<bench::Clock::rep> swapped{0};
    std::map<std::string, std::vector<Tick>> ticks;
    std::map<std::string, Scale> scale;
    double empty_mb = 0;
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
    bench::Clock::time_point start{};
    f.runtime.post([&] {
        ui.update([&](AppWindow&) { posting_start = bench::Clock::now(); });
        start = bench::Clock::now();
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
    t.shown = bench::ms_between(start, from_rep(f.swapped));
    return t;
}

// Shows an empty desk and lets its frame and the deferred deletes of the
// last desk's lists pass; an empty desk after an empty one draws no frame.
void clear(Fixture& f) {
    f.state.desk = busy_desk(f.now, 0, 0);
    f.state.connected = true;
    std::atomic<bool> applied{false};
    const Ui ui(&f.window);
    f.runtime.post([&] {
        f.state.render(ui, f.tray, f.now);
        ui.update([&](AppWindow&) { applied = true; });
    });
    bench::spin_until([&] { return applied.load(); }, seconds(10));
    bench::spin_until([] { return false; }, milliseconds(300));
}

std::string key(int departments, int callers) {
    return std::to_string(departments) + "x" + std::to_string(callers);
}

// Ticks of a desk with state.range(0) departments of state.range(1)
// callers, after an empty desk; the first render, which builds the rows, is
// kept apart as the size's first build.
void BM_DeskTick(benchmark::State& state) {
    Fixture& f = *FIXTURE;
    const int departments = static_cast<int>(state.range(0));
    const int callers = static_cast<int>(state.range(1));
    clear(f);
    f.state.desk = busy_desk(f.now, departments, callers);
    const auto first = tick(f);
    if (!first) {
        state.SkipWithError("no frame followed the first posting");
        return;
    }
    Scale& scale = f.scale[key(departments, callers)];
    scale.first_build = first->total();
    scale.first_shown = first->shown;
    auto& ticks = f.ticks[key(departments, callers)];
    for (auto _ : state) {
        auto t = tick(f);
        if (!t) {
            state.SkipWithError("no frame followed the posting");
            return;
        }
        state.SetIterationTime(t->total() / 1000);
        ticks.push_back(*t);
    }
    scale.memory_added_mb = resident_mb() - f.empty_mb;
}

struct Summary {
    std::vector<double> total, shown;
    double median() const { return bench::quantile(total, 0.5); }
    double p99() const { return bench::quantile(total, 0.99); }
};

Summary summarise(const char* what, const std::vector<Tick>& ticks) {
    Summary summary;
    std::vector<double> render, posting, update, swap;
    for (const Tick& t : ticks) {
        summary.total.push_back(t.total());
        summary.shown.push_back(t.shown);
        render.push_back(t.render);
        posting.push_back(t.posting);
        update.push_back(t.update);
        swap.push_back(t.swap);
    }
    std::fprintf(stderr,
                 "# %s medians, ms: render %.1f, posting %.1f, update %.1f "
                 "(tick p90 %.1f, p99 %.1f); drawing and swap on the render thread %.1f, tick "
                 "to frame swapped %.1f\n",
                 what, bench::quantile(render, 0.5), bench::quantile(posting, 0.5),
                 bench::quantile(update, 0.5), bench::quantile(summary.total, 0.9), summary.p99(),
                 bench::quantile(swap, 0.5), bench::quantile(summary.shown, 0.5));
    return summary;
}

std::string verdict(bool ok) {
    return ok ? "ok" : "over";
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    benchmark::Initialize(&argc, argv);

    Fixture f;
    FIXTURE = &f;
    if (const auto why_not = f.open()) {
        bench::row("busy desk", "-", "-", "-", "p99 <= 12 ms per tick",
                   "not measured: " + *why_not);
        return 0;
    }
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
    f.window.show();
    bench::spin_until([] { return false; }, milliseconds(1000));
    // The window with an empty desk, shown and settled: what the sizes add to.
    clear(f);
    f.empty_mb = resident_mb();

    const std::string busy = key(DEPARTMENTS, CALLERS);
    const std::string floor = key(1, 1);
    auto* registered = benchmark::RegisterBenchmark("desk_tick", BM_DeskTick);
    for (const Size& size : SCALE)
        registered->Args({size.departments, size.callers});
    registered->Args({1, 1})->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
    bench::run_benchmarks();

    const std::string size_text = std::to_string(DEPARTMENTS) + " x " + std::to_string(CALLERS);
    if (f.ticks[busy].empty() || f.ticks[floor].empty()) {
        bench::row("busy desk tick (" + size_text + ")", "-", "-", "-", "p99 <= 12 ms",
                   "not measured: no frame followed a posting");
        return 0;
    }
    const Summary measured = summarise("busy desk", f.ticks[busy]);
    const Summary base = summarise("floor (1 x 1)", f.ticks[floor]);
    const std::string n = std::to_string(measured.total.size());
    bench::row("busy desk tick (" + size_text + "), median of " + n,
               bench::fixed(measured.median(), 1, "ms"), bench::fixed(base.median(), 1, "ms"),
               bench::ratio(measured.median() / base.median()), "-", "-");
    bench::row("busy desk tick (" + size_text + "), p99 of " + n,
               bench::fixed(measured.p99(), 1, "ms"), bench::fixed(base.p99(), 1, "ms"),
               bench::ratio(measured.p99() / base.p99()), "<= 12 ms",
               verdict(measured.p99() <= TICK_P99_TARGET_MS));
    for (const auto& [name, q] :
         {std::pair{"p50", 0.5}, std::pair{"p90", 0.9}, std::pair{"p99", 0.99}}) {
        const double shown = bench::quantile(measured.shown, q);
        const double floor_shown = bench::quantile(base.shown, q);
        const bool targeted = q == 0.99;
        bench::row("busy desk tick to frame on screen, " + std::string(name),
                   bench::fixed(shown, 1, "ms"), bench::fixed(floor_shown, 1, "ms"),
                   bench::ratio(shown / floor_shown), targeted ? "<= 33 ms" : "-",
                   targeted ? verdict(shown <= SHOWN_P99_TARGET_MS) : "-");
    }

    // The scale table: each size against the smallest.
    const std::string smallest = key(SCALE[0].departments, SCALE[0].callers);
    const Scale& least = f.scale[smallest];
    std::vector<double> least_ticks;
    for (const Tick& t : f.ticks[smallest])
        least_ticks.push_back(t.total());
    const double least_p99 = bench::quantile(least_ticks, 0.99);
    for (const Size& size : SCALE) {
        const std::string k = key(size.departments, size.callers);
        const std::string label =
            std::to_string(size.departments) + " x " + std::to_string(size.callers);
        if (f.ticks[k].empty()) {
            bench::row("scale " + label, "-", "-", "-", "-", "not measured");
            continue;
        }
        const Scale& s = f.scale[k];
        const double p99 = bench::quantile(summarise(k.c_str(), f.ticks[k]).total, 0.99);
        const bool first = k == smallest;
        std::fprintf(stderr,
                     "# scale %s: first build %.1f ms (%.1f ms to its frame), memory "
                     "added %.1f MB, tick p99 %.1f ms\n",
                     label.c_str(), s.first_build, s.first_shown, s.memory_added_mb, p99);
        bench::row("scale " + label + ": first build", bench::fixed(s.first_build, 1, "ms"),
                   bench::fixed(least.first_build, 1, "ms"), "-", first ? "-" : "<= 1 x 10 + 30 ms",
                   first ? "-" : verdict(s.first_build <= least.first_build + SCALE_BUILD_MS));
        bench::row(
            "scale " + label + ": memory added", bench::fixed(s.memory_added_mb, 1, "MB"),
            bench::fixed(least.memory_added_mb, 1, "MB"), "-", first ? "-" : "<= 1 x 10 + 10 MB",
            first ? "-" : verdict(s.memory_added_mb <= least.memory_added_mb + SCALE_MEMORY_MB));
        bench::row("scale " + label + ": tick p99", bench::fixed(p99, 1, "ms"),
                   bench::fixed(least_p99, 1, "ms"), bench::ratio(p99 / least_p99), "<= 12 ms",
                   verdict(p99 <= TICK_P99_TARGET_MS));
    }
    return 0;
}
