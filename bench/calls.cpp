// What the program itself keeps of a call: 20 calls through the desk as the
// program runs it (Desk::run on the async thread, its window shown, its tray
// icon and ringer), each rung, accepted and hung up, against rooms of the
// bench's own that keep nothing of a call once it is let go, and an engine in
// a process of its own, whose record of requests is not counted. The figures
// are the heap in use and the resident memory after 20 calls against after 1,
// and the heap in use that each of 20 calls more adds.
//   bench_calls [CALLS]  the figures as table rows, for CALLS calls (20) and
//                        as many more
//   bench_calls engine   the engine: its address first, then one line for
//                        each request it answers
#include "async.h"
#include "bench.h"
#include "desk.h"
#include "engine.h"
#include "fakes/fake_engine.h"
#include "footprint.h"
#include "logging.h"
#include "markup.h"
#include "ringer.h"
#include "tray.h"
#include "ui.h"
#include "window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using nlohmann::json;

constexpr int CALLS = 20;
// The first calls fill the toolkit's caches (with the software OpenGL up to
// 2 MB, in steps), so the figure over them has no target. A call's room or
// media kept by the program would show in the later calls many times over
// theirs: the media library keeps 0.5 MB of such a room.
constexpr double LATER_TARGET_KB = 10;
const std::string LOBBY_TOKEN = "lobby";

std::string desk_answer() {
    json departments = json::array();
    for (const char* name : {"Reception", "Billing"})
        departments.push_back({{"id", std::string("dp_") + name},
                               {"name", name},
                               {"waiting", 0},
                               {"callers", json::array()},
                               {"team", json::array()}});
    const json data = {
        {"agent", {{"name", "Robin Achterberg"}, {"status", "AVAILABLE"}, {"online", true}}},
        {"business", "Northwind Dental"},
        {"lines", json::array({{{"id", "ln_1"}, {"e164", "+442079460100"}, {"label", "Main"}}})},
        {"departments", departments},
        {"today", {{"answered", 4}, {"missed", 1}, {"declined", 0}, {"talkSec", 1380}}},
        {"recent", json::array()}};
    return json{{"success", true}, {"data", data}}.dump();
}

// ---------------------------------------------------------------- the engine

int serve_engine(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fake::FakeEngine engine;
    const auto told = [](const fake::Request& request) {
        std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
        std::fflush(stdout);
    };
    const std::string desk = desk_answer();
    engine.answer("GET", "/v1/agent/me", [told, desk](const fake::Request& request) {
        told(request);
        return fake::Answer::json(200, desk);
    });
    engine.answer("POST", "/v1/agent/lobby-token", [told](const fake::Request& request) {
        told(request);
        return fake::Answer::ok(json{
            {"url", "wss://127.0.0.1:1"},
            {"room", "lobby-ag_1"},
            {"token", LOBBY_TOKEN}}.dump());
    });
    // Every call's accept and hang-up.
    engine.otherwise([told](const fake::Request& request) {
        told(request);
        const std::string prefix = "/v1/agent/calls/";
        const std::string& target = request.target;
        if (request.method == "POST" && target.starts_with(prefix) && target.ends_with("/accept")) {
            const std::string id = target.substr(prefix.size(), target.size() - prefix.size() - 7);
            return fake::Answer::ok(json{
                {"url", "wss://127.0.0.1:2"},
                {"room", "call-" + id},
                {"token", "call-" + id}}.dump());
        }
        if (request.method == "POST" && target.starts_with(prefix) && target.ends_with("/hangup"))
            return fake::Answer::ok("null");
        return fake::Answer::json(404, R"({"success":false})");
    });
    std::printf("%s\n", engine.url().c_str());
    std::fflush(stdout);
    return app.exec();
}

// The engine's process as the bench sees it: its address and the requests
// it has answered so far.
class EngineProcess {
public:
    explicit EngineProcess(const QString& program) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {QStringLiteral("engine")});
        bench::spin_until([&] { return read(), !url_.empty() || !running(); }, seconds(10));
    }
    ~EngineProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    const std::string& url() const { return url_; }
    std::size_t count(const std::string& request) {
        read();
        const auto found = counts_.find(request);
        return found == counts_.end() ? 0 : found->second;
    }

private:
    void read() {
        buffer_ += process_.readAllStandardOutput().toStdString();
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (url_.empty())
                url_ = line;
            else
                ++counts_[line];
        }
    }

    QProcess process_;
    std::string buffer_;
    std::string url_;
    std::map<std::string, std::size_t> counts_;
};

// ---------------------------------------------------------------- the rooms

class BareDevice final : public room::AudioDevice {};

class BareTrack final : public room::MicTrack {
public:
    void set_muted(bool) override {}
};

// A joined room: its events' sender, and nothing else.
class BareRoom final : public room::Room {
public:
    explicit BareRoom(async::Sender<room::RoomEvent> events) : events_(std::move(events)) {}
    QCoro::Task<Status> publish(std::shared_ptr<room::MicTrack>) override { co_return Status(); }
    QCoro::Task<Status> dtmf(std::uint32_t, std::string) override { co_return Status(); }
    QCoro::Task<Status> close() override { co_return Status(); }
    void push(room::RoomEvent event) { events_.send(std::move(event)); }

private:
    async::Sender<room::RoomEvent> events_;
};

// Rooms that always join and keep nothing of a call: only the lobby, to
// push its signals.
class BareRooms final : public room::RoomClient {
public:
    QCoro::Task<Result<room::Connection>> connect(std::string, std::string token) override {
        auto [sender, receiver] = async::channel<room::RoomEvent>();
        auto joined = std::make_shared<BareRoom>(std::move(sender));
        if (token == LOBBY_TOKEN) {
            std::lock_guard lock(mutex_);
            lobby_ = joined;
        }
        co_return room::Connection{std::move(joined), std::move(receiver)};
    }
    Result<std::shared_ptr<room::AudioDevice>> audio_device() override {
        return std::shared_ptr<room::AudioDevice>(std::make_shared<BareDevice>());
    }
    Result<std::shared_ptr<room::MicTrack>>
    microphone_track(std::shared_ptr<room::AudioDevice>) override {
        return std::shared_ptr<room::MicTrack>(std::make_shared<BareTrack>());
    }

    // Delivers a packet into the lobby; false while there is none.
    bool signal(const std::string& packet) {
        std::shared_ptr<BareRoom> lobby;
        {
            std::lock_guard lock(mutex_);
            lobby = lobby_.lock();
        }
        if (!lobby)
            return false;
        lobby->push(room::event::DataReceived{packet});
        return true;
    }

private:
    std::mutex mutex_;
    std::weak_ptr<BareRoom> lobby_;
};

// ---------------------------------------------------------------- the calls

using bench::Memory;
using bench::memory_now;

struct Host {
    AppWindow window;
    QQmlEngine qml;
    std::unique_ptr<QQuickWindow> quick;
    async::Runtime runtime;
    std::shared_ptr<BareRooms> rooms = std::make_shared<BareRooms>();
    std::optional<async::Sender<desk::Command>> commands;
};

QCoro::Task<> drive(Desk desk) {
    co_await Desk::run(std::move(desk));
}

Status start(Host& host, const std::string& engine_url) {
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
    platform.ringer = std::make_shared<Ringer>();
    platform.tray = std::make_shared<tray::TrayStatus>();
    // A token that outlasts the run, so the desk's calls need no exchange.
    Credentials credentials{engine_url, "device-1", "PERSONAL", "", "refresh-0"};
    host.runtime.spawn([ui, platform, credentials,
                        receiver = std::make_shared<Desk::Commands>(std::move(receiver))]() {
        Paired paired{credentials, "access-bench", async::real_clock().boot_now() + hours(24)};
        auto engine = std::make_shared<Engine>(std::make_shared<http::Client>(), std::move(paired));
        return drive(Desk(std::move(engine), ui, std::move(*receiver), platform));
    });
    return {};
}

bool on_screen(Host& host, Screen screen) {
    return bench::spin_until([&] { return host.window.screen() == screen_qtext(screen); },
                             seconds(10));
}

// Rings, accepts and hangs up one call, until the desk is back at idle with
// the call's media let go, its hang-up answered and the desk fetched again.
std::optional<std::string> one_call(Host& host, EngineProcess& engine, int n) {
    const std::string id = "mem_" + std::to_string(n);
    const std::size_t fetched = engine.count("GET /v1/agent/me");
    const json ring = {{"type", "ring"},
                       {"callId", id},
                       {"from", "+447700900123"},
                       {"department", "Reception"},
                       {"name", "Caller " + id}};
    if (!host.rooms->signal(ring.dump()))
        return "the desk joined no lobby";
    if (!on_screen(host, Screen::Ringing))
        return "no ringing screen for call " + std::to_string(n);
    host.commands->send(desk::command::Accept{});
    if (!on_screen(host, Screen::InCall))
        return "no call screen for call " + std::to_string(n);
    host.commands->send(desk::command::HangUp{});
    if (!on_screen(host, Screen::Idle))
        return "no desk after call " + std::to_string(n);
    const bool settled = bench::spin_until(
        [&] {
            return engine.count("POST /v1/agent/calls/" + id + "/hangup") > 0 &&
                   engine.count("GET /v1/agent/me") > fetched;
        },
        seconds(10));
    if (!settled || !async::beside_idle(milliseconds(5000)))
        return "call " + std::to_string(n) + " did not settle";
    return std::nullopt;
}

int measure(Host& host, EngineProcess& engine, int calls) {
    const std::string after = "after " + std::to_string(calls) + " fake-room calls";
    const std::string later =
        "calls " + std::to_string(calls + 1) + " to " + std::to_string(2 * calls) + ", a call";
    const auto not_measured = [&](const std::string& why) {
        bench::row("heap in use " + after, "-", "-", "-", "-", "not measured: " + why);
        bench::row("heap in use, " + later, "-", "-", "-", "<= 10 KB", "not measured: " + why);
        return 0;
    };
    if (!bench::spin_until([&] { return host.window.connected(); }, seconds(10)))
        return not_measured("the desk did not come up");
    std::vector<Memory> after_call;
    for (int n = 1; n <= 2 * calls; ++n) {
        if (auto failed = one_call(host, engine, n))
            return not_measured(*failed);
        after_call.push_back(memory_now());
        std::fprintf(stderr, "call %d: heap in use %.3f MB, resident %.1f MB\n", n,
                     after_call.back().heap_mb, after_call.back().resident_mb);
    }
    const Memory& first = after_call.front();
    const Memory& middle = after_call[static_cast<std::size_t>(calls - 1)];
    const Memory& last = after_call.back();
    const double later_kb = (last.heap_mb - middle.heap_mb) * 1024 / calls;
    std::fprintf(stderr,
                 "# fake-room calls: the heap in use %.2f MB after 1 call, %.2f MB after %d "
                 "(the toolkit's caches filling), %.2f MB after %d (%+.1f KB a call); "
                 "resident %.1f MB, %.1f MB, %.1f MB\n",
                 first.heap_mb, middle.heap_mb, calls, last.heap_mb, 2 * calls, later_kb,
                 first.resident_mb, middle.resident_mb, last.resident_mb);
    bench::row("heap in use " + after, bench::fixed(middle.heap_mb, 2, "MB"),
               bench::fixed(first.heap_mb, 2, "MB (1 call)"),
               bench::ratio(middle.heap_mb / first.heap_mb), "-", "-");
    bench::row("resident memory " + after, bench::fixed(middle.resident_mb, 1, "MB"),
               bench::fixed(first.resident_mb, 1, "MB (1 call)"),
               bench::ratio(middle.resident_mb / first.resident_mb), "-", "-");
    bench::row("heap in use, " + later, bench::fixed(later_kb, 1, "KB"), "-", "-", "<= 10 KB",
               later_kb <= LATER_TARGET_KB ? "ok" : "over");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "engine")
        return serve_engine(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : CALLS;
    if (calls < 2) {
        std::fprintf(stderr, "usage: bench_calls [CALLS, 2 or more] | engine\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    logging::init();
    EngineProcess engine(QCoreApplication::applicationFilePath());
    if (engine.url().empty()) {
        std::fprintf(stderr, "bench_calls: the engine did not start\n");
        return 1;
    }
    Host host;
    if (Status started = start(host, engine.url()); !started) {
        std::fprintf(stderr, "bench_calls: %s\n", started.error().text().c_str());
        return 1;
    }
    const int status = measure(host, engine, calls);
    host.commands.reset();
    host.runtime.shutdown();
    return status;
}
