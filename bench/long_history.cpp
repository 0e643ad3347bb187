// A long history: the desk with callers waiting and 20 or 2,000 recent calls,
// posted once a second as the desk does, into the program's window shown on a
// display. Each size runs in a process of its own, so each has its own peak:
//   bench_long_history           both sizes side by side, one table
//   bench_long_history ROWS      one size; prints its figures as "FIG name value"
// Figures: one posting to the frame on screen (p50, p99), a call ending
// every fifth posting (a new call on top, so every row takes another call);
// the UI thread's share of a core over the postings at the desk's pace; the
// peak resident memory; and a ring posted right after a posting, to the frame
// that shows the card.
#include "async.h"
#include "bench.h"
#include "desk_window.h"
#include "fakes/memory.h"
#include "markup.h"
#include "records.h"
#include "screen.h"
#include "tray.h"
#include "ui.h"
#include "view.h"
#include "window.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

constexpr int SHORT_HISTORY = 20;
constexpr int LONG_HISTORY = 2000;
constexpr int POSTINGS = 40;
constexpr int PACED_POSTINGS = 10;
constexpr int RINGS = 5;
constexpr double TIME_RATIO_TARGET = 2;
constexpr double MEMORY_TARGET_MB = 30;
constexpr double RING_TARGET_MS = 1000;

RecentCall recent_call(int n, system_clock::time_point at) {
    return {"r_" + std::to_string(n),
            n % 3 == 0 ? "OUTBOUND" : "INBOUND",
            "+4420794" + std::to_string(600000 + n),
            n % 2 == 0 ? std::optional<std::string>("Caller " + std::to_string(n)) : std::nullopt,
            time_point_cast<microseconds>(at),
            60 + n % 600,
            n % 7 == 0 ? "MISSED" : "ANSWERED"};
}

DeskView desk_of(system_clock::time_point now, int recent) {
    DeskView desk;
    desk.agent = {"Robin Achterberg", "AVAILABLE", true};
    desk.business = "Northwind Dental";
    desk.lines = {{"ln_1", "+442079460100", "Main"}};
    for (int d = 0; d < 3; ++d) {
        Department department;
        department.id = "dp_" + std::to_string(d);
        department.name = "Department " + std::to_string(d + 1);
        department.waiting = 4;
        department.oldest_since = time_point_cast<microseconds>(now - minutes(5));
        for (int c = 0; c < 4; ++c) {
            WaitingCaller caller;
            caller.call_id = "c_" + std::to_string(d) + "_" + std::to_string(c);
            caller.position = c + 1;
            caller.from = "+4477009" + std::to_string(10000 + d * 4 + c);
            caller.since = time_point_cast<microseconds>(now - seconds(60 * (5 - c)));
            department.callers.push_back(std::move(caller));
        }
        desk.departments.push_back(std::move(department));
    }
    desk.today = {14, 1, 0, 2710};
    for (int r = 0; r < recent; ++r)
        desk.recent.push_back(recent_call(r, now - minutes(3 * r + 5)));
    return desk;
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Fixture : bench::DeskWindow {
    int next_call = 0;
    // Set once a posting has been applied; then the frame after it.
    std::atomic<bool> posted{false};
    std::atomic<bench::Clock::rep> swapped{0};
    // The UI thread's time in the desk's posting, the last one.
    double posting_ms = 0;
    // The async thread's render of it.
    std::atomic<double> render_ms{0};
    // The wait for the frame, which the frame ends.
    std::atomic<QEventLoop*> waiting{nullptr};
};

// Runs the UI thread's event loop, blocked between events as the program's
// is, until the frame after the posting or the limit.
bool wait_for_frame(Fixture& f, milliseconds limit) {
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    f.waiting = &loop;
    if (f.swapped == 0)
        loop.exec();
    f.waiting = nullptr;
    return f.swapped != 0;
}

// The same until a moment.
void wait_until(bench::Clock::time_point when) {
    const auto left = duration_cast<milliseconds>(when - bench::Clock::now());
    if (left.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    loop.exec();
}

// Posts the desk from the async thread as the desk does, and `then` right
// behind it, and waits for the frame after both; the milliseconds from the
// render's start to that frame.
std::optional<double> post(
    Fixture& f, bool call_ended, std::function<void(AppWindow&)> then = [](AppWindow&) {}) {
    f.now += seconds(1);
    if (call_ended) {
        // The call that ended goes on top; the oldest drops off the end.
        f.state.desk->recent.insert(f.state.desk->recent.begin(),
                                    recent_call(f.next_call++, f.now));
        f.state.desk->recent.pop_back();
    }
    f.posted = false;
    f.swapped = 0;
    const Ui ui(&f.window);
    const auto start = bench::Clock::now();
    f.runtime.post([&] {
        ui.update([&](AppWindow&) { f.posting_ms = thread_cpu_ms(); });
        const auto render_start = bench::Clock::now();
        f.state.render(ui, f.tray, f.now);
        f.render_ms = bench::ms_between(render_start, bench::Clock::now());
        ui.update(then);
        ui.update([&](AppWindow&) {
            f.posting_ms = thread_cpu_ms() - f.posting_ms;
            f.posted = true;
        });
    });
    if (!wait_for_frame(f, seconds(60)))
        return std::nullopt;
    return bench::ms_between(start, bench::Clock::time_point(bench::Clock::duration(f.swapped)));
}

// A ring that comes while the desk is being shown, posted right behind a
// desk posting: the milliseconds to the frame that shows the card.
std::optional<double> ring(Fixture& f) {
    const auto ms = post(f, false, [](AppWindow& window) {
        window.set_caller_name(QStringLiteral("Maria Lopez"));
        window.set_caller_number(QStringLiteral("+44 1632 960118"));
        window.set_screen(Screen::Ringing);
    });
    // Back to the desk, settled, for the next.
    f.window.set_screen(Screen::Idle);
    wait_until(bench::Clock::now() + milliseconds(300));
    return ms;
}

void figure(const char* name, double value) {
    std::printf("FIG %s %.3f\n", name, value);
    std::fflush(stdout);
}

int one_size(int rows) {
    Fixture f;
    if (const auto why_not = f.open()) {
        std::fprintf(stderr, "# the window can't be created: %s\n", why_not->c_str());
        return 1;
    }
    QObject::connect(
        f.quick.get(), &QQuickWindow::frameSwapped, f.quick.get(),
        [&f] {
            if (f.posted && f.swapped == 0) {
                f.swapped = bench::Clock::now().time_since_epoch().count();
                if (QEventLoop* loop = f.waiting)
                    QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    f.window.set_screen(Screen::Idle);
    f.window.show();
    wait_until(bench::Clock::now() + milliseconds(1000));
    f.state.desk = desk_of(f.now, rows);
    f.state.connected = true;
    f.next_call = rows;

    const auto first_start = bench::Clock::now();
    if (!post(f, false))
        return 1;
    figure("first", bench::ms_between(first_start, bench::Clock::now()));
    wait_until(bench::Clock::now() + milliseconds(500));

    std::vector<double> shown, posting, render;
    for (int i = 0; i < POSTINGS; ++i) {
        const auto ms = post(f, i % 5 == 4);
        if (!ms)
            return 1;
        shown.push_back(*ms);
        posting.push_back(f.posting_ms);
        render.push_back(f.render_ms);
    }
    figure("p50", bench::quantile(shown, 0.5));
    figure("p99", bench::quantile(shown, 0.99));
    figure("posting_p50", bench::quantile(posting, 0.5));
    figure("posting_p99", bench::quantile(posting, 0.99));
    figure("render_p50", bench::quantile(render, 0.5));
    figure("render_p99", bench::quantile(render, 0.99));

    // At the desk's pace: one posting a second, a call ending in some.
    const double cpu_start = thread_cpu_ms();
    const auto paced_start = bench::Clock::now();
    for (int i = 0; i < PACED_POSTINGS; ++i) {
        const auto due = paced_start + seconds(i + 1);
        if (!post(f, i % 5 == 4))
            return 1;
        wait_until(due);
    }
    const double wall = bench::ms_between(paced_start, bench::Clock::now());
    figure("ui_share", (thread_cpu_ms() - cpu_start) / wall);

    double worst_ring = 0;
    for (int i = 0; i < RINGS; ++i) {
        const auto ms = ring(f);
        if (!ms)
            return 1;
        worst_ring = std::max(worst_ring, *ms);
    }
    figure("ring", worst_ring);
    figure("peak_mb", static_cast<double>(tellvane_test::process_memory("VmHWM")) / (1024 * 1024));
    return 0;
}

std::map<std::string, double> run_size(int rows) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::number(rows)});
    std::map<std::string, double> figures;
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "FIG")
            figures[parts[1].toStdString()] = parts[2].toDouble();
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    if (argc > 1)
        return one_size(std::atoi(argv[1]));

    const auto few = run_size(SHORT_HISTORY);
    const auto many = run_size(LONG_HISTORY);
    const std::string label = " (2,000 vs 20 recent calls, callers waiting)";
    if (few.size() < 10 || many.size() < 10) {
        bench::row("long history" + label, "-", "-", "-", "-", "not measured: a run failed");
        return 0;
    }
    const auto get = [](const std::map<std::string, double>& m, const char* k) {
        return m.at(k);
    };
    for (const char* q : {"p50", "p99"}) {
        const double ratio = get(many, q) / get(few, q);
        bench::row(std::string("long history: posting to frame on screen, ") + q + label,
                   bench::fixed(get(many, q), 1, "ms"), bench::fixed(get(few, q), 1, "ms"),
                   bench::ratio(ratio), "<= 2x", ratio <= TIME_RATIO_TARGET ? "ok" : "over");
    }
    for (const char* q : {"render_p50", "render_p99"})
        bench::row(std::string("long history: the desk's render on the async thread, ") + (q + 7) +
                       label,
                   bench::fixed(get(many, q), 2, "ms"), bench::fixed(get(few, q), 2, "ms"),
                   bench::ratio(get(many, q) / get(few, q)), "-", "-");
    for (const char* q : {"posting_p50", "posting_p99"})
        bench::row(std::string("long history: the posting's time on the UI thread, ") + (q + 8) +
                       label,
                   bench::fixed(get(many, q), 2, "ms"), bench::fixed(get(few, q), 2, "ms"),
                   bench::ratio(get(many, q) / get(few, q)), "-", "-");
    bench::row("long history: first posting to frame" + label,
               bench::fixed(get(many, "first"), 1, "ms"), bench::fixed(get(few, "first"), 1, "ms"),
               bench::ratio(get(many, "first") / get(few, "first")), "-", "-");
    bench::row("long history: UI thread's share of a core, a posting a second" + label,
               bench::fixed(100 * get(many, "ui_share"), 1, "%"),
               bench::fixed(100 * get(few, "ui_share"), 1, "%"),
               bench::ratio(get(many, "ui_share") / get(few, "ui_share")), "-", "-");
    const double added = get(many, "peak_mb") - get(few, "peak_mb");
    bench::row("long history: peak memory" + label, bench::fixed(get(many, "peak_mb"), 1, "MB"),
               bench::fixed(get(few, "peak_mb"), 1, "MB"), bench::fixed(added, 1, "MB more"),
               "<= +30 MB", added <= MEMORY_TARGET_MB ? "ok" : "over");
    bench::row("long history: ring to the card on screen, worst of 5" + label,
               bench::fixed(get(many, "ring"), 1, "ms"), bench::fixed(get(few, "ring"), 1, "ms"),
               "-", "<= 1000 ms", get(many, "ring") <= RING_TARGET_MS ? "ok" : "over");
    return 0;
}
