// What a call costs in memory over the real media library: calls of the room
// client against a real media server, with the test peer on LiveKit's Node
// SDK as the caller, each as the desk makes it (the device, the room, the
// microphone published and heard, the caller heard, a moment of talk, then
// the close, the track and the device let go), in a lobby that stays joined.
// bench/real-calls sets up the namespace, the sound server and the paths.
//   bench_real_calls ORDER MEDIA CALLS
//     ORDER  agent   the agent leaves while the caller is still in the room
//            caller  the caller leaves first
//     MEDIA  per-call  a device and a track for each call, as the desk does
//            kept      one device and one track for every call
//            none      no device, no track
// Prints each call's heap in use and resident memory, then a table row: the
// heap in use a call, the least-squares slope after the first five calls.
#include "async.h"
#include "bench.h"
#include "fakes/child.h"
#include "fakes/livekit_token.h"
#include "fakes/scratch.h"
#include "footprint.h"
#include "livekit/client.h"
#include "livekit/support.h"
#include "logging.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using livekit_test::run;

const std::string HOST = "198.18.0.1";
const std::string KEY = "tellvane-bench";
const std::string SECRET = "a-secret-of-the-bench-own-32-bytes-at-least";
const std::string URL = "ws://" + HOST + ":7880";
constexpr auto TALK = 1000ms;
constexpr int WARM_UP = 5;

std::string token(const std::string& identity, const std::string& room) {
    return fake::livekit_token(KEY, SECRET, {.identity = identity, .name = identity, .room = room});
}

// The test peer: one JSON command a line in, one event a line out.
class Peer {
public:
    explicit Peer(const QString& dir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), dir + QStringLiteral("/node_modules"));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(dir);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("node"), {dir + QStringLiteral("/peer.mjs")});
    }
    ~Peer() {
        send({{"op", "exit"}});
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    void send(const QJsonObject& command) {
        process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    // The next event of that kind from now on.
    bool command(const QJsonObject& command, const QString& done) {
        const std::size_t from = mark();
        send(command);
        return wait_for(done, from);
    }
    std::size_t mark() {
        read();
        return events_.size();
    }
    bool wait_for(const QString& ev, std::size_t from) {
        return bench::spin_until(
            [&] {
                read();
                for (std::size_t i = from; i < events_.size(); ++i)
                    if (events_[i] == ev)
                        return true;
                return process_.state() == QProcess::NotRunning;
            },
            20s);
    }

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        for (auto end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            events_.push_back(
                QJsonDocument::fromJson(buffer_.left(end)).object().value("ev").toString());
            buffer_.remove(0, end + 1);
        }
    }
    QProcess process_;
    QByteArray buffer_;
    std::vector<QString> events_;
};

template <class Event>
bool wait_for_event(async::Receiver<room::RoomEvent>& events, std::chrono::milliseconds limit) {
    return bench::spin_until(
        [&] {
            for (auto next = events.try_recv(); next.value; next = events.try_recv())
                if (std::holds_alternative<Event>(*next.value))
                    return true;
            return false;
        },
        limit);
}

using bench::Memory;
using bench::memory_now;

double slope(const std::vector<double>& values) {
    const double n = static_cast<double>(values.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        mx += static_cast<double>(i) / n;
        my += values[i] / n;
    }
    double num = 0, den = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        num += (static_cast<double>(i) - mx) * (values[i] - my);
        den += (static_cast<double>(i) - mx) * (static_cast<double>(i) - mx);
    }
    return den == 0 ? 0 : num / den;
}

class Server {
public:
    explicit Server(const std::string& binary) {
        const std::string config = dir_.path() + "/server.yaml";
        std::ofstream(config) << "port: 7880\nbind_addresses: [\"" << HOST
                              << "\"]\nrtc:\n  tcp_port: 7881\n  port_range_start: 50000\n"
                                 "  port_range_end: 50100\n  use_external_ip: false\n"
                                 "  node_ip: "
                              << HOST
                              << "\n  stun_servers: [\"198.18.0.3:3478\"]\n"
                                 "keys:\n  "
                              << KEY << ": " << SECRET << "\nlogging:\n  level: warn\n";
        child_ = std::make_unique<tellvane_test::Child>(
            std::vector<std::string>{binary, "--config", config});
    }
    bool listening() {
        return bench::spin_until(
            [] {
                QTcpSocket socket;
                socket.connectToHost(QString::fromStdString(HOST), 7880);
                return socket.waitForConnected(200);
            },
            20s);
    }

private:
    tellvane_test::TempDir dir_;
    std::unique_ptr<tellvane_test::Child> child_;
};

int usage() {
    std::fprintf(stderr, "usage: bench_real_calls agent|caller per-call|kept|none CALLS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return usage();
    const std::string order = argv[1];
    const std::string media = argv[2];
    const int calls = std::atoi(argv[3]);
    if ((order != "agent" && order != "caller") ||
        (media != "per-call" && media != "kept" && media != "none") || calls <= WARM_UP)
        return usage();
    logging::init();

    Server server(qEnvironmentVariable("TELLVANE_LIVEKIT_SERVER").toStdString());
    if (!server.listening()) {
        std::fprintf(stderr, "bench_real_calls: the media server did not start\n");
        return 1;
    }
    auto client = livekit::Client::open(livekit::default_library_path());
    if (!client) {
        std::fprintf(stderr, "bench_real_calls: %s\n", client.error().text().c_str());
        return 1;
    }
    Peer peer(qEnvironmentVariable("TELLVANE_PEER"));
    if (!peer.wait_for(QStringLiteral("ready"), 0)) {
        std::fprintf(stderr, "bench_real_calls: the peer did not start\n");
        return 1;
    }
    // The lobby keeps the media runtime between calls, as the desk's does.
    auto lobby = run((*client)->connect(URL, token("agent", "lobby")), 20s);
    if (!lobby || !*lobby) {
        std::fprintf(stderr, "bench_real_calls: no lobby\n");
        return 1;
    }

    std::shared_ptr<room::AudioDevice> kept_device;
    std::shared_ptr<room::MicTrack> kept_track;
    std::vector<double> heap;
    std::vector<double> resident;
    const auto failed = [](int n, const char* what) {
        std::fprintf(stderr, "bench_real_calls: call %d: %s\n", n, what);
        return 1;
    };
    for (int n = 1; n <= calls; ++n) {
        const std::string room_name = "call-" + std::to_string(n);
        if (!peer.command({{"op", "join"},
                           {"url", QString::fromStdString(URL)},
                           {"token", QString::fromStdString(token("sip_caller", room_name))},
                           {"tone", 440}},
                          QStringLiteral("joined")))
            return failed(n, "the caller did not join");
        std::shared_ptr<room::AudioDevice> device = kept_device;
        if (media != "none" && !device) {
            auto opened = (*client)->audio_device();
            if (!opened)
                return failed(n, "no audio device");
            device = *opened;
        }
        auto call = run((*client)->connect(URL, token("agent", room_name)), 20s);
        if (!call || !*call)
            return failed(n, "the agent did not join");
        std::shared_ptr<room::MicTrack> track = kept_track;
        if (media != "none") {
            if (!track) {
                auto made = (*client)->microphone_track(device);
                if (!made)
                    return failed(n, "no microphone track");
                track = *made;
            }
            const std::size_t from = peer.mark();
            auto published = run((*call)->room->publish(track), 20s);
            if (!published || !*published || !peer.wait_for("track_subscribed", from))
                return failed(n, "the caller did not hear the agent");
        }
        if (media == "kept") {
            kept_device = device;
            kept_track = track;
        }
        if (!wait_for_event<room::event::TrackSubscribed>((*call)->events, 20s))
            return failed(n, "the agent did not hear the caller");
        bench::spin_until([] { return false; }, TALK);
        if (order == "caller") {
            if (!peer.command({{"op", "leave"}}, QStringLiteral("left")) ||
                !wait_for_event<room::event::ParticipantDisconnected>((*call)->events, 10s))
                return failed(n, "the agent did not see the caller leave");
        }
        auto closed = run((*call)->room->close(), 10s);
        if (!closed || !*closed)
            return failed(n, "the room did not close");
        call.reset();
        track.reset();
        device.reset();
        if (order == "agent" && !peer.command({{"op", "leave"}}, QStringLiteral("left")))
            return failed(n, "the caller did not leave");
        // The library's late events of the room.
        bench::spin_until([] { return false; }, 1000ms);
        const Memory now = memory_now();
        std::fprintf(stderr, "# call %d: heap in use %.2f MB, resident %.1f MB\n", n, now.heap_mb,
                     now.resident_mb);
        heap.push_back(now.heap_mb);
        resident.push_back(now.resident_mb);
    }
    kept_track.reset();
    kept_device.reset();
    (void)run(lobby->value().room->close(), 10s);

    const auto after = [](std::vector<double> v) {
        return std::vector<double>(v.begin() + WARM_UP, v.end());
    };
    const double heap_kb = slope(after(heap)) * 1024;
    const double resident_kb = slope(after(resident)) * 1024;
    const std::string figure = "real calls, " + std::string(order == "agent" ? "agent" : "caller") +
                               " leaves first, media " + media + ", a call (" +
                               std::to_string(calls) + " calls)";
    bench::row("heap in use, " + figure, bench::fixed(heap_kb, 1, "KB"), "-", "-", "-", "-");
    bench::row("resident, " + figure, bench::fixed(resident_kb, 1, "KB"), "-", "-", "-", "-");
    // The library's threads may still be in the room's last steps.
    std::fflush(stdout);
    std::_Exit(0);
}
