// The desk as the program runs it: Desk::run on the async thread against an
// engine on 127.0.0.1 and rooms that always join, with the program's window
// shown, its tray icon and its ringer.
//   bench_desk idle   a quiet desk (nobody waiting, no call) until killed;
//                     launch.py measures its CPU time from outside.
//   bench_desk ring   ring latency: a ring packet pushed into the lobby's
//                     event stream, until the "ringing" posting has been
//                     applied on the UI thread and the ringer has started.
#include "desk.h"

#include "async.h"
#include "bench.h"
#include "engine.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_room.h"
#include "logging.h"
#include "markup.h"
#include "ringer.h"
#include "tray.h"
#include "ui.h"
#include "window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <atomic>
#include <benchmark/benchmark.h>
#include <clocale>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using nlohmann::json;

constexpr double MEDIAN_TARGET_MS = 4;
constexpr double P99_TARGET_MS = 10;

// An agent on an ordinary quiet morning: three departments with nobody
// waiting, a team, and a few recent calls.
std::string quiet_desk() {
    const json team = json::array(
        {{{"ref", "ag_2"}, {"name", "Sam Park"}, {"status", "AVAILABLE"}, {"online", true}},
         {{"ref", "ag_3"}, {"name", "Jo Reyes"}, {"status", "BUSY"}, {"online", true}}});
    json departments = json::array();
    for (const char* name : {"Reception", "Billing", "Emergencies"})
        departments.push_back({{"id", std::string("dp_") + name},
                               {"name", name},
                               {"waiting", 0},
                               {"callers", json::array()},
                               {"team", team}});
    json recent = json::array();
    for (int i = 0; i < 6; ++i)
        recent.push_back({{"callId", "c_" + std::to_string(i)},
                          {"direction", i % 2 ? "OUTBOUND" : "INBOUND"},
                          {"number", "+4420794600" + std::to_string(10 + i)},
                          {"at", fake::rfc3339(system_clock::now() - minutes(25 * i + 3))},
                          {"seconds", 60 + 17 * i},
                          {"result", "ANSWERED"}});
    const json data = {
        {"agent", {{"name", "Robin Achterberg"}, {"status", "AVAILABLE"}, {"online", true}}},
        {"business", "Northwind Dental"},
        {"lines", json::array({{{"id", "ln_1"}, {"e164", "+442079460100"}, {"label", "Main"}}})},
        {"departments", departments},
        {"today", {{"answered", 4}, {"missed", 1}, {"declined", 0}, {"talkSec", 1380}}},
        {"recent", recent}};
    return json{{"success", true}, {"data", data}}.dump();
}

// The program's ringer, with the time of each start kept.
class TimedRinger final : public ringer::Player {
public:
    void start(RingPattern pattern) override {
        started_ = bench::Clock::now().time_since_epoch().count();
        ringer_.start(pattern);
    }
    void stop() override { ringer_.stop(); }
    bench::Clock::rep started() const { return started_; }
    void reset() { started_ = 0; }

private:
    Ringer ringer_;
    std::atomic<bench::Clock::rep> started_{0};
};

struct Host {
    fake::FakeEngine engine;
    AppWindow window;
    QQmlEngine qml;
    std::unique_ptr<QQuickWindow> quick;
    async::Runtime runtime;
    std::shared_ptr<fake::FakeRoomClient> rooms = std::make_shared<fake::FakeRoomClient>();
    std::shared_ptr<TimedRinger> ringer = std::make_shared<TimedRinger>();
    std::optional<async::Sender<desk::Command>> commands;
};

QCoro::Task<> drive(Desk desk) {
    co_await Desk::run(std::move(desk));
}

// Serves the desk, shows the window and starts the desk on the async thread.
Status start(Host& host) {
    host.engine.answer("GET", "/v1/agent/me", fake::Answer::json(200, quiet_desk()));
    host.engine.answer(
        "POST", "/v1/agent/lobby-token",
        fake::Answer::ok(R"({"url":"wss://127.0.0.1:1","room":"lobby-ag_1","token":"lobby"})"));
    auto quick = markup::create_window(host.qml, host.window);
    if (!quick)
        return quick.error();
    host.quick = std::move(*quick);

    auto [sender, receiver] = async::channel<desk::Command>();
    host.commands = sender;
    const Ui ui(&host.window);
    tray::start(ui, sender);
    host.window.show();

    desk::Platform platform;
    platform.rooms = host.rooms;
    platform.ringer = host.ringer;
    platform.tray = std::make_shared<tray::TrayStatus>();
    // A token that outlasts the run, so the desk's calls need no exchange.
    Credentials credentials{host.engine.url(), "device-1", "PERSONAL", "", "refresh-0"};
    host.runtime.spawn([ui, platform, credentials,
                        receiver = std::make_shared<Desk::Commands>(std::move(receiver))]() {
        Paired paired{credentials, "access-bench", async::real_clock().boot_now() + hours(24)};
        auto engine = std::make_shared<Engine>(std::make_shared<http::Client>(), std::move(paired));
        return drive(Desk(std::move(engine), ui, std::move(*receiver), platform));
    });
    return {};
}

// ---------------------------------------------------------------- ring latency

struct RingRun {
    Host* host = nullptr;
    std::shared_ptr<fake::FakeRoomControl> lobby;
    std::atomic<bench::Clock::rep> posting{0}; // the ring's posting began on the UI thread
    std::atomic<bench::Clock::rep> shown{0};   // it set the screen "ringing"
    std::vector<double> latencies;
    // Parts: from the push to the ringer's start, to the posting's start on
    // the UI thread, and from there to the ringing screen set.
    std::vector<double> to_ringer, to_posting, posting_to_screen;
    std::string failure;
    int call = 0;
};
RingRun* RUN = nullptr;

std::string packet(const char* type, const std::string& call_id) {
    json p = {{"type", type}, {"callId", call_id}};
    if (std::string_view(type) == "ring")
        p.update({{"from", "+447700900123"},
                  {"department", "Reception"},
                  {"name", "Caller " + call_id}});
    return p.dump();
}

std::optional<double> one_ring(RingRun& run) {
    const std::string call_id = "ring_" + std::to_string(++run.call);
    run.posting = 0;
    run.shown = 0;
    run.host->ringer->reset();
    const auto pushed = bench::Clock::now();
    run.lobby->push(room::event::DataReceived{packet("ring", call_id)});
    const bool rang = bench::spin_until(
        [&] { return run.shown != 0 && run.host->ringer->started() != 0; }, seconds(2));
    std::optional<double> latency;
    if (rang) {
        const auto at = [](bench::Clock::rep rep) {
            return bench::Clock::time_point(bench::Clock::duration(rep));
        };
        latency =
            bench::ms_between(pushed, at(std::max(run.shown.load(), run.host->ringer->started())));
        run.to_ringer.push_back(bench::ms_between(pushed, at(run.host->ringer->started())));
        run.to_posting.push_back(bench::ms_between(pushed, at(run.posting)));
        run.posting_to_screen.push_back(bench::ms_between(at(run.posting), at(run.shown)));
    }
    // The service withdraws the ring; the desk goes back to idle.
    run.lobby->push(room::event::DataReceived{packet("ring_cancel", call_id)});
    bench::spin_until([&] { return run.host->window.screen() == screen_qtext(Screen::Idle); },
                      seconds(2));
    bench::spin_until([] { return false; }, milliseconds(20));
    return latency;
}

void BM_Ring(benchmark::State& state) {
    RingRun& run = *RUN;
    for (auto _ : state) {
        auto latency = one_ring(run);
        if (!latency) {
            run.failure = "the desk showed no ringing screen, or started no ringer, within 2 s";
            state.SkipWithError(run.failure.c_str());
            return;
        }
        state.SetIterationTime(*latency / 1000);
        run.latencies.push_back(*latency);
    }
}

int ring(Host& host, int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto not_measured = [](const std::string& why) {
        bench::row("ring latency", "-", "-", "-", "median <= 4 ms, p99 <= 10 ms",
                   "not measured: " + why);
        return 0;
    };
    RingRun run;
    run.host = &host;
    RUN = &run;
    if (!bench::spin_until([&] { return host.rooms->last_room() != nullptr; }, seconds(10)))
        return not_measured("the desk joined no lobby");
    run.lobby = host.rooms->last_room();
    // The ring's posting writes the caller's lines first and the screen last.
    QObject::connect(&host.window, &AppWindow::caller_name_changed, &host.window, [&] {
        if (run.posting == 0)
            run.posting = bench::Clock::now().time_since_epoch().count();
    });
    QObject::connect(&host.window, &AppWindow::screen_changed, &host.window, [&] {
        if (host.window.screen() == screen_qtext(Screen::Ringing) && run.shown == 0)
            run.shown = bench::Clock::now().time_since_epoch().count();
    });
    bench::spin_until([] { return false; }, milliseconds(500));
    // The first ring loads the call card; it is not counted.
    if (!one_ring(run))
        return not_measured(
            "the desk showed no ringing screen, or started no ringer, for a ring packet");

    benchmark::RegisterBenchmark("ring_latency", BM_Ring)
        ->UseManualTime()
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond);
    bench::run_benchmarks();

    if (run.latencies.empty())
        return not_measured(run.failure.empty() ? "no ring was measured" : run.failure);
    std::fprintf(stderr,
                 "# ring latency medians, ms: push to ringer started %.2f; push to the posting "
                 "on the UI thread %.2f, then to the ringing screen set %.2f\n",
                 bench::quantile(run.to_ringer, 0.5), bench::quantile(run.to_posting, 0.5),
                 bench::quantile(run.posting_to_screen, 0.5));
    const double median = bench::quantile(run.latencies, 0.5);
    const double p99 = bench::quantile(run.latencies, 0.99);
    const std::string n = std::to_string(run.latencies.size());
    bench::row("ring latency, median of " + n, bench::fixed(median, 2, "ms"), "-", "-", "<= 4 ms",
               median <= MEDIAN_TARGET_MS ? "ok" : "over");
    bench::row("ring latency, p99 of " + n, bench::fixed(p99, 2, "ms"), "-", "-", "<= 10 ms",
               p99 <= P99_TARGET_MS ? "ok" : "over");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    logging::init();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "idle" && mode != "ring") {
        std::fprintf(stderr, "usage: bench_desk idle|ring [benchmark flags]\n");
        return 2;
    }
    Host host;
    if (Status started = start(host); !started) {
        std::fprintf(stderr, "bench_desk: %s\n", started.error().text().c_str());
        return 1;
    }
    int status = 0;
    if (mode == "idle")
        status = app.exec();
    else
        status = ring(host, argc - 1, argv + 1);
    host.commands.reset();
    host.runtime.shutdown();
    return status;
}
