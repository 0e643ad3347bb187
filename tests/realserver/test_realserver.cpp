// The whole program against a real media server and a real peer on LiveKit's
// own SDK playing the phone, all inside a network namespace of the test's own
// (tests/realserver/run sets it up). The program is clicked through the
// display server like a user clicks it; a probe preloaded into it says where
// the named items of its window are. Every step prints what it measured.

#include "fakes/child.h"
#include "fakes/desktop.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_watcher.h"
#include "fakes/livekit_token.h"
#include "fakes/scratch.h"
#include "sound.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sound::analyse;
using sound::fixed;
using sound::Heard;
using sound::RATE;
using sound::tone_faults;
using tellvane_test::run_tool;
using tellvane_test::spin_until;
using tellvane_test::TempDir;

// The server listens on one end of the veth pair; nothing listens on the other.
const QString SERVER_IP = QStringLiteral("198.18.0.1");
// Handed to the media server as its only STUN server: an address on the pair's silent end, where
// nothing answers.
const std::string NOWHERE = "198.18.0.2:3478";
// The server's signalling and room-service port. MediaServer::start waits for TCP connections
// here, room_service posts to it, and MediaCut leaves it untouched.
constexpr quint16 SIGNAL_PORT = 7880;
const std::string ROOM_URL = "ws://198.18.0.1:7880";
const std::string API_KEY = "tellvane-test";
// The server's config pairs this secret with API_KEY, and every token minted in this file is
// signed with it, so the two must change together.
const std::string API_SECRET = "a-secret-of-the-test-server-only-0123456789";

// The identity in the tokens the engine gives the program; peer events and participant lists are
// matched against it.
const std::string AGENT = "agent_ag_1";
const std::string LOBBY = "lobby-ag_1";
const std::string CALLER = "+4917011111";
const std::string CALLER_IDENTITY = "sip_" + CALLER;
const std::string PAIRING_CODE = "123456";
// Each scenario uses call ids of its own because the engine lives in World for the whole run and
// its request counts accumulate. A hang-up count of 1 for an id therefore means that step's
// hang-up alone. serve registers accept and hang-up answers for each id listed here; c_13
// registers its own.
const std::vector<std::string> CALLS = {"c_1", "c_2", "c_3", "c_4",  "c_5",  "c_6",
                                        "c_7", "c_8", "c_9", "c_10", "c_11", "c_12"};

// The agent's microphone and the caller's voice: steady tones far apart.
constexpr double MIC_HZ = 700;
// A 440 Hz tone is held between 396 and 484 Hz and a 700 Hz tone between 630 and 770 Hz, so
// neither tone can pass for the other in a block.
constexpr double CALLER_HZ = 440;

// What the runner and the build hand over: the programs and the peer.
std::string variable(const char* name) {
    // An unset variable gives an empty string, which RealServer::SetUp catches for the variables
    // it requires.
    return qgetenv(name).toStdString();
}

// Flushed at once so the measurements stay interleaved with gtest's own output even when stdout is
// a pipe.
void say(const std::string& line) {
    std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------- sound

// The tone heard over at least two seconds, with at most a busy machine's
// dropout (sound.h).
void expect_tone(const Heard& heard, double hz, const std::string& who) {
    // The summary prints whether or not the tone passes. An EXPECT rather than an ASSERT lets the
    // caller go on to its next checks.
    say(who + ": " + heard.text() + "; the tone in " + fixed(100 * heard.share(hz), 0) +
        " % of 100 ms blocks, the longest gap " + std::to_string(heard.longest_gap_ms(hz)) + " ms");
    const std::vector<std::string> faults = tone_faults(heard, hz);
    std::string why;
    for (const std::string& fault : faults)
        why += fault + "; ";
    // On failure the message lists every fault and each block's level, so the position of a
    // dropout shows.
    EXPECT_TRUE(faults.empty()) << who << ": " << why << heard.profile(hz);
}

// ---------------------------------------------------------------- processes

// A child the test ends on every path: asked to stop, then killed.
class Process {
public:
    // Separate channels keep standard error apart from standard output. Peer parses its JSON lines
    // from stdout alone, and Program collects both channels into its log.
    Process() { process_.setProcessChannelMode(QProcess::SeparateChannels); }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    QProcess& q() { return process_; }

    // False when the program isn't running within 10 s; the environment defaults to the test's
    // own.
    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.start(program, args);
        return process_.waitForStarted(10000);
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }

    // Signals are sent only while the child runs. A QProcess that isn't running reports process id
    // 0, and kill with pid 0 would signal the test's whole process group.
    void signal(int number) {
        if (running())
            ::kill(static_cast<pid_t>(pid()), number);
    }

    // The exit status of a normal exit within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        // Gives no value on timeout or when the child crashed or ended by a signal; a child that
        // is already gone reports its status at once.
        if (running() && !process_.waitForFinished(static_cast<int>(limit.count())))
            return std::nullopt;
        if (process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }

    // Sends SIGTERM first; if the child outlives the grace, it sends SIGKILL and waits up to 3 s
    // more. Nothing happens when the child isn't running.
    void stop(std::chrono::milliseconds grace = 3s) {
        if (!running())
            return;
        process_.terminate();
        if (!process_.waitForFinished(static_cast<int>(grace.count()))) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

private:
    QProcess process_;
};

// ---------------------------------------------------------------- the server

class MediaServer {
public:
    // The server binds SERVER_IP only and takes media on TCP 7881 and on UDP ports 50000 to 50040
    // at that address, with a single key pair. MediaCut's filters rely on 7881 and on this
    // address.
    MediaServer() {
        const std::string config = "port: " + std::to_string(SIGNAL_PORT) +
                                   "\n"
                                   "bind_addresses: [\"" +
                                   SERVER_IP.toStdString() +
                                   "\"]\n"
                                   "rtc:\n"
                                   "  tcp_port: 7881\n"
                                   "  port_range_start: 50000\n"
                                   "  port_range_end: 50040\n"
                                   "  use_external_ip: false\n"
                                   "  node_ip: " +
                                   SERVER_IP.toStdString() +
                                   "\n"
                                   "  stun_servers: [\"" +
                                   NOWHERE +
                                   "\"]\n"
                                   "keys:\n"
                                   "  " +
                                   API_KEY + ": " + API_SECRET +
                                   "\n"
                                   "logging:\n"
                                   "  level: info\n";
        // Each MediaServer writes into its own temporary directory, which also holds the log
        // across restarts.
        tellvane_test::write_text(dir_ / "server.yaml", config);
    }

    // Starts it and waits until it takes connections.
    bool start() {
        // A fresh Process is made for each start, so start works again after kill has dropped the
        // old one.
        process_ = std::make_unique<Process>();
        // Both channels append to one file, so after a restart log() still shows the earlier run's
        // output.
        process_->q().setStandardOutputFile(QString::fromStdString(dir_ / "server.log"),
                                            QIODevice::Append);
        process_->q().setStandardErrorFile(QString::fromStdString(dir_ / "server.log"),
                                           QIODevice::Append);
        if (!process_->start(
                QString::fromStdString(variable("TELLVANE_LIVEKIT_SERVER")),
                {QStringLiteral("--config"), QString::fromStdString(dir_ / "server.yaml")}))
            return false;
        // The wait ends either on a connection or on the process exiting. The final running()
        // check tells the two apart, so a server that died while starting gives false. Each poll
        // uses a new socket and allows 200 ms to connect.
        return spin_until(
                   [this] {
                       if (!process_->running())
                           return true;
                       QTcpSocket probe;
                       probe.connectToHost(SERVER_IP, SIGNAL_PORT);
                       return probe.waitForConnected(200);
                   },
                   30s) &&
               process_->running();
    }

    // As a crash: no goodbye to anybody.
    void kill() {
        // SIGKILL leaves the server no chance to close its connections. The Process is then
        // dropped, so running() stays false until the next start. Nothing happens when the server
        // was never started.
        if (!process_)
            return;
        process_->signal(SIGKILL);
        process_->wait_for_exit(5s);
        process_.reset();
    }

    bool running() const { return process_ && process_->running(); }
    // Empty until the server has written anything.
    std::string log() const { return tellvane_test::read_text(dir_ / "server.log").value_or(""); }

private:
    TempDir dir_;
    std::unique_ptr<Process> process_;
};

// The agent's media path to the server dropped while it lives: UDP and TCP
// 7881 to the server's address. The peer's network is its own
// (tests/realserver/with_phone_network.sh), so only the program's media
// flows over loopback; its signalling (7880) and the engine stay up. Not
// every kernel has tc's drop action, so the packets go to a queue of no
// room.
class MediaCut {
public:
    // Builds an htb root on loopback with one class whose leaf is a pfifo with room for no
    // packets, so every packet classified into 1:1 is dropped. Three filters send UDP to the
    // server's address, and TCP to or from port 7881, into that class. An htb with no default
    // class passes unclassified packets straight through, so signalling on 7880 keeps flowing.
    MediaCut() {
        const std::vector<QStringList> steps = {
            {"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb"},
            {"class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "1gbit"},
            {"qdisc", "add", "dev", "lo", "parent", "1:1", "pfifo", "limit", "0"},
            filter("1", {"protocol", "17", "0xff"}),
            filter("2", {"protocol", "6", "0xff", "match", "ip", "dport", "7881", "0xffff"}),
            filter("3", {"protocol", "6", "0xff", "match", "ip", "sport", "7881", "0xffff"}),
        };
        // When a step fails, the message names it and restore undoes the steps before it. applied_
        // turns true after the first step that worked, so restore knows there is a root to delete.
        for (const QStringList& step : steps) {
            if (!run_tool(QStringLiteral("tc"), step).ok) {
                why_ = "tc " + step.join(QLatin1Char(' ')).toStdString() + " failed";
                restore();
                return;
            }
            applied_ = true;
        }
        // The cut counts as on only once every step has worked, so a partial setup never counts as
        // a cut.
        on_ = true;
    }
    ~MediaCut() { restore(); }
    MediaCut(const MediaCut&) = delete;
    MediaCut& operator=(const MediaCut&) = delete;

    bool on() const { return on_; }
    const std::string& why() const { return why_; }

    // The packets the cut has dropped.
    long dropped() const {
        // Takes the first "dropped N" in tc's statistics for loopback, or -1 when the output has
        // none. The count must be read before restore deletes the qdiscs and their counters.
        const QString out =
            run_tool(QStringLiteral("tc"), {"-s", "qdisc", "show", "dev", "lo"}).out;
        static const QRegularExpression count(QStringLiteral(R"(dropped (\d+))"));
        const auto found = count.match(out);
        return found.hasMatch() ? found.captured(1).toLong() : -1;
    }

    // Deleting the root qdisc removes its class, the pfifo and the filters with it. Calling this
    // again, or after a setup that applied no step, does nothing and returns true.
    bool restore() {
        if (!applied_)
            return true;
        applied_ = on_ = false;
        return run_tool(QStringLiteral("tc"), {"qdisc", "del", "dev", "lo", "root"}).ok;
    }

private:
    // Builds a u32 filter at the given priority under 1: that always requires SERVER_IP as the
    // destination. The given "match ip" words follow, and matching packets go to the dropping
    // class 1:1. For example, filter("1", {"protocol", "17", "0xff"}) catches all UDP sent to the
    // server.
    static QStringList filter(const QString& priority, const QStringList& match) {
        return QStringList{"filter", "add",      "dev", "lo",   "parent",
                           "1:",     "protocol", "ip",  "prio", priority,
                           "u32",    "match",    "ip",  "dst",  SERVER_IP + "/32",
                           "match",  "ip"} +
               match + QStringList{"flowid", "1:1"};
    }

    bool applied_ = false;
    bool on_ = false;
    std::string why_;
};

// A call of the server's room service (Twirp, JSON) as the room's admin.
std::optional<QJsonObject> room_service(const std::string& method, const std::string& room,
                                        QJsonObject body) {
    // One manager serves every call and lasts for the whole run.
    static QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/twirp/livekit.RoomService/%3")
                                     .arg(SERVER_IP)
                                     .arg(SIGNAL_PORT)
                                     .arg(QString::fromStdString(method))));
    // A token from the test's key pair for this room, valid for ten minutes and sent as a bearer
    // token.
    const std::string token =
        fake::livekit_token(API_KEY, API_SECRET, {"test-admin", "", room, true, 10min});
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(5000);
    // The room is named in the body for every call, so callers leave it out; a "room" a caller
    // does pass is overwritten.
    body.insert(QStringLiteral("room"), QString::fromStdString(room));
    std::unique_ptr<QNetworkReply> reply(
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // Waits up to 10 s. A reply still unfinished after that counts as failed, and its error text
    // and body are printed. A body that isn't a JSON object yields an empty object.
    spin_until([&] { return reply->isFinished(); }, 10s);
    const QByteArray answer = reply->readAll();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) {
        say(method + " failed: " + reply->errorString().toStdString() + " " + answer.toStdString());
        return std::nullopt;
    }
    return QJsonDocument::fromJson(answer).object();
}

QStringList participants(const std::string& room) {
    QStringList out;
    // Gives an empty list when the call fails, so a caller waiting for an identity simply tries
    // again.
    if (auto answer = room_service("ListParticipants", room, {}))
        for (const auto& p : answer->value(QStringLiteral("participants")).toArray())
            out << p.toObject().value(QStringLiteral("identity")).toString();
    return out;
}

// A signal of the service into the lobby, as its back end sends it.
bool send_signal(const json& signal) {
    // The room service takes the signal's JSON base64-encoded inside the request body, sent as
    // RELIABLE data.
    const QByteArray payload = QByteArray::fromStdString(signal.dump()).toBase64();
    return room_service("SendData", LOBBY,
                        {{QStringLiteral("data"), QString::fromLatin1(payload)},
                         {QStringLiteral("kind"), QStringLiteral("RELIABLE")}})
        .has_value();
}

json ring_signal(const std::string& call_id) {
    // callId is the id that the accept and hang-up paths registered by serve carry.
    return {{"type", "ring"},
            {"callId", call_id},
            {"from", CALLER},
            {"name", "Dora"},
            {"department", "Sales"}};
}

// ---------------------------------------------------------------- the engine

std::string room_token_answer(const std::string& room, const std::string& identity) {
    // The answer shape the program receives for a room: the server's URL, the room's name and a
    // one-hour token for that identity.
    const std::string token =
        fake::livekit_token(API_KEY, API_SECRET, {identity, "Ana Lima", room, false, 1h});
    return json{{"url", ROOM_URL}, {"room", room}, {"token", token}}.dump();
}

void serve(fake::FakeEngine& engine) {
    // Registers the engine's answers for the whole run. Each accept hands back the room "call-"
    // plus the id, the same room Peer::join puts the caller in.
    engine.pair_with(PAIRING_CODE);
    engine.rotate_tokens(3600);
    engine.answer("GET", "/v1/agent/me", fake::Answer::file(200, "desk_me.json"));
    // Minted at each request, so a token after a long outage is fresh.
    engine.answer("POST", "/v1/agent/lobby-token", [](const fake::Request&) {
        return fake::Answer::ok(room_token_answer(LOBBY, AGENT));
    });
    for (const std::string& call : CALLS) {
        // call is captured by value, so each handler keeps its own id after the loop moves on.
        engine.answer("POST", "/v1/agent/calls/" + call + "/accept", [call](const fake::Request&) {
            return fake::Answer::ok(room_token_answer("call-" + call, AGENT));
        });
        engine.answer("POST", "/v1/agent/calls/" + call + "/hangup", fake::Answer::ok("null"));
    }
    engine.answer("POST", "/v1/agent/available", fake::Answer::ok("null"));
}

// ---------------------------------------------------------------- the peer

struct PeerEvent {
    // The peer's parsed JSON line; its "ev" names the kind of event.
    QJsonObject fields;
    qint64 at_ms = 0; // on the test's clock, when it arrived
    QString ev() const { return fields.value(QStringLiteral("ev")).toString(); }
    QString identity() const { return fields.value(QStringLiteral("identity")).toString(); }
};

class Peer {
public:
    // The peer runs as node inside the phone's network namespace, with NODE_PATH pointing at its
    // own modules. It counts as started only once it prints a "ready" event within 20 s.
    explicit Peer(const QElapsedTimer& clock) : clock_(clock) {
        const QString dir = QString::fromStdString(variable("TELLVANE_PEER"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), dir + QStringLiteral("/node_modules"));
        process_.q().setWorkingDirectory(dir);
        // On a network of the phone's own, so the agent's path can drop alone.
        started_ = process_.start(
            QStringLiteral("nsenter"),
            {QStringLiteral("--net=") + QString::fromStdString(variable("TELLVANE_PHONE_NET")),
             QStringLiteral("node"), dir + QStringLiteral("/peer.mjs")},
            env);
        started_ = started_ && wait_for("ready", {}, 20s).has_value();
    }
    ~Peer() {
        // Asks the peer to exit over its standard input and allows 5 s; the Process member then
        // stops it if it still runs.
        if (process_.running()) {
            send({{"op", "exit"}});
            process_.wait_for_exit(5s);
        }
    }

    bool started() const { return started_; }

    void send(const json& command) {
        // Writes one JSON command per line to the peer's standard input.
        process_.q().write(QByteArray::fromStdString(command.dump() + "\n"));
    }

    // The first event since `from` (an index into events()) of that kind for
    // which `match` holds.
    std::optional<PeerEvent> wait_for(const QString& ev,
                                      const std::function<bool(const PeerEvent&)>& match,
                                      std::chrono::milliseconds limit, std::size_t from = 0) {
        // Events stay in events_ and are never consumed, so callers pass a mark() taken before
        // their command to skip older events of the same kind. The wait also ends, with nothing
        // found, as soon as the peer process has ended.
        std::optional<PeerEvent> found;
        spin_until(
            [&] {
                read();
                for (std::size_t i = from; i < events_.size(); ++i)
                    if (events_[i].ev() == ev && (!match || match(events_[i]))) {
                        found = events_[i];
                        return true;
                    }
                return !process_.running();
            },
            limit);
        return found;
    }

    std::size_t mark() {
        // Reads first, so events already waiting on the pipe fall before the mark rather than
        // after it.
        read();
        return events_.size();
    }
    const std::vector<PeerEvent>& events() {
        read();
        return events_;
    }
    std::string errors() {
        // Collects every error event the peer printed, then whatever it has written to standard
        // error since that channel was last read.
        read();
        std::string out;
        for (const auto& e : events_)
            if (e.ev() == QStringLiteral("error"))
                out += QJsonDocument(e.fields).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return out + QString::fromUtf8(process_.q().readAllStandardError()).toStdString();
    }

    bool join(const std::string& call_id) {
        // The caller joins the call room as CALLER_IDENTITY and sounds CALLER_HZ from the start;
        // the result is false if "joined" doesn't follow within 20 s.
        const std::string token = fake::livekit_token(
            API_KEY, API_SECRET, {CALLER_IDENTITY, "Dora", "call-" + call_id, false, 1h});
        const std::size_t from = mark();
        send({{"op", "join"}, {"url", ROOM_URL}, {"token", token}, {"tone", CALLER_HZ}});
        return wait_for("joined", {}, 20s, from).has_value();
    }
    void leave() {
        // Waits up to 10 s for "left" and goes on whether or not it came.
        const std::size_t from = mark();
        send({{"op", "leave"}});
        wait_for("left", {}, 10s, from);
    }

    // The caller's tone from now on; 0 is silence.
    void tone(double hz) {
        const std::size_t from = mark();
        send({{"op", "tone"}, {"tone", hz}});
        wait_for("tone", {}, 5s, from);
    }

    // The agent's audio as this peer hears it.
    std::optional<Heard> record(double seconds) {
        // Each recording gets a numbered file, so none overwrites another. The wait allows the
        // recording's own length plus 10 s. There is no value when the peer never reports the
        // recording or the file can't be opened; analyse assumes RATE.
        const std::string path = dir_ / ("heard-" + std::to_string(++recordings_) + ".raw");
        const std::size_t from = mark();
        send({{"op", "record"}, {"path", path}, {"seconds", seconds}});
        if (!wait_for("recorded", {}, std::chrono::milliseconds(int(seconds * 1000)) + 10s, from))
            return std::nullopt;
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return analyse(file.readAll());
    }

    // Waits until half a second of the agent's audio holds the tone
    // throughout, or until `hopeless` holds.
    std::optional<qint64> wait_for_tone(double hz, std::chrono::milliseconds limit,
                                        const std::function<bool()>& hopeless = {}) {
        // Makes 0.5 s recordings back to back. One passes when it holds at least 0.4 s and every
        // one of its blocks holds the tone. The elapsed time includes the recordings themselves,
        // so it is only good to about half a second. hopeless is checked before each try.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limit.count() && !(hopeless && hopeless())) {
            const std::optional<Heard> heard = record(0.5);
            if (heard && heard->seconds >= 0.4 && heard->share(hz) >= 1.0)
                return waited.elapsed();
        }
        return std::nullopt;
    }

private:
    void read() {
        // Only complete lines are taken, so a partial line waits for its rest. A line that isn't a
        // JSON object parses to an empty object and, lacking "ev", is dropped. Each event is
        // stamped with the shared clock when it is read, not when the peer printed it.
        while (process_.q().canReadLine()) {
            const QByteArray line = process_.q().readLine();
            const QJsonObject fields = QJsonDocument::fromJson(line).object();
            // The SDK's own log lines share standard output.
            if (fields.contains(QStringLiteral("ev")))
                events_.push_back({fields, clock_.elapsed()});
        }
    }

    // A reference to the World's clock, so a Peer must not outlive it.
    const QElapsedTimer& clock_;
    Process process_;
    bool started_ = false;
    std::vector<PeerEvent> events_;
    TempDir dir_;
    int recordings_ = 0;
};

// ---------------------------------------------------------------- the desktop

// Everything the steps share: the bus with a keyring and a tray host, the
// sound server's microphone tone, the engine, the server and one computer.
struct World {
    // The sound server once the test has restarted it; before, the runner's.
    Process pulse;
    std::unique_ptr<tellvane_test::Child> keyring;
    std::unique_ptr<tellvane_test::FakeWatcher> tray_host;
    // sox's output is piped into pacat's input; feed_microphone restarts the pair.
    Process tone_source;
    Process tone_sink;
    // One engine for every scenario, so its request counts run across them.
    fake::FakeEngine engine;
    MediaServer server;
    QElapsedTimer clock;

    // One person's computer: its home and user name, so the vault keeps the
    // pairing from one start to the next.
    TempDir computer;
    // The pid keeps this user name apart from that of another run at the same time.
    std::string user = "tellvane-real-" + std::to_string(getpid());

    // The microphone is the monitor of a sink that a steady tone plays into.
    bool feed_microphone() {
        // Stops any earlier pair first, so a second call replaces the feed instead of adding
        // another.
        tone_source.stop();
        tone_sink.stop();
        // pactl prints the new module's index, so no output means the sink wasn't created.
        if (run_tool(QStringLiteral("pactl"),
                     {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=tone_feed")})
                .out.isEmpty())
            return false;
        // Making the sink's monitor the default source is what turns it into the microphone.
        run_tool(QStringLiteral("pactl"),
                 {QStringLiteral("set-default-source"), QStringLiteral("tone_feed.monitor")});
        // The pipe from sox into pacat must be set before either process starts, and pacat starts
        // first so the reading end exists.
        tone_source.q().setStandardOutputProcess(&tone_sink.q());
        // sox renders 600 s of a sine at MIC_HZ at a quarter of full scale, as raw mono 16-bit
        // samples at 48000 Hz, the format pacat is told to expect.
        return tone_sink.start(QStringLiteral("pacat"),
                               {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                QStringLiteral("--device=tone_feed"),
                                QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                QStringLiteral("--channels=1"),
                                QStringLiteral("--latency-msec=40")}) &&
               tone_source.start(QStringLiteral("sox"),
                                 {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"),
                                  QStringLiteral("48000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                  QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                  QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-"),
                                  QStringLiteral("synth"), QStringLiteral("600"),
                                  QStringLiteral("sine"), QString::number(MIC_HZ),
                                  QStringLiteral("vol"), QStringLiteral("0.25")});
    }

    // Stops the sound server, as an update restarts it, and starts one like
    // it (tests/livekit/with_pulseaudio.sh) with the microphone's feed again.
    // How long it was away, or nothing when it would not stop or start.
    std::optional<qint64> restart_sound_server() {
        // pactl info succeeds only while a server answers, so it marks both the end of the old
        // server and the readiness of the new one.
        const auto answers = [] {
            return run_tool(QStringLiteral("pactl"), {QStringLiteral("info")}).ok;
        };
        QElapsedTimer away;
        // The first restart in a run ends the runner's server through the pid it handed over;
        // later restarts stop the server this World started. Prefixing "0" turns an unset variable
        // into 0 instead of an exception from stol, and a pid of 0 or less is refused before kill.
        if (pulse.running()) {
            pulse.stop();
        } else {
            const pid_t first = static_cast<pid_t>(std::stol("0" + variable("TELLVANE_PULSE_PID")));
            if (first <= 0 || ::kill(first, SIGTERM) != 0)
                return std::nullopt;
        }
        // The time away runs from the stop request until the new server answers and the tone feeds
        // it again.
        away.start();
        // The old server must stop answering within 10 s before a new one starts.
        if (!spin_until([&] { return !answers(); }, 10s))
            return std::nullopt;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The new server runs without DISPLAY in its environment, in the foreground, with no idle
        // exit, and with only the runner's config file loaded.
        env.remove(QStringLiteral("DISPLAY"));
        if (!pulse.start(QStringLiteral("pulseaudio"),
                         {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
                          QStringLiteral("-F"),
                          QString::fromStdString(variable("TELLVANE_PULSE_CONFIG"))},
                         env) ||
            !spin_until(answers, 10s) || !feed_microphone())
            return std::nullopt;
        return away.elapsed();
    }

    QProcessEnvironment environment() const {
        // Every call gives the same home and XDG directories, so all Programs of the run share one
        // vault and one pairing. The first start pairs through the window and later starts find
        // the pairing stored. QT_QPA_PLATFORM and TELLVANE_PREVIEW are removed so the program
        // doesn't inherit them from the test's environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("TELLVANE_PREVIEW"));
        for (const char* dir : {"home", "config", "data", "cache"})
            std::filesystem::create_directories(computer / dir);
        env.insert(QStringLiteral("HOME"), QString::fromStdString(computer / "home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(computer / "config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(computer / "data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(computer / "cache"));
        env.insert(QStringLiteral("USER"), QString::fromStdString(user));
        env.insert(QStringLiteral("QB_ENGINE_URL"), QString::fromStdString(engine.url()));
        return env;
    }
};

// Set while the global environment is up and null before and after it; Scenario checks it before
// any use.
World* world = nullptr;

class RealServer : public ::testing::Environment {
public:
    void SetUp() override {
        // The World is published before the remaining steps, so a later failing ASSERT leaves it
        // half set up; Scenario::SetUp therefore also checks that the server runs. The keyring is
        // started on the private bus, and the engine's answers are in place before any program
        // starts.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under tests/realserver/run";
        ASSERT_FALSE(variable("TELLVANE_LIVEKIT_SERVER").empty());
        ASSERT_FALSE(variable("TELLVANE_PHONE_NET").empty()) << "run under tests/realserver/run";
        world_ = std::make_unique<World>();
        world = world_.get();
        world->clock.start();

        const QString address = tellvane_test::private_session_bus();
        ASSERT_FALSE(address.isEmpty());
        world->keyring = tellvane_test::start_keyring(address);
        ASSERT_TRUE(world->keyring) << "no keyring on the test's bus";
        world->tray_host = std::make_unique<tellvane_test::FakeWatcher>(
            tellvane_test::FakeWatcher::Host::Registered);
        ASSERT_TRUE(world->tray_host->running());

        ASSERT_TRUE(world->feed_microphone());

        serve(world->engine);
        // Only the server's start is timed, and its log goes with a failure.
        QElapsedTimer up;
        up.start();
        ASSERT_TRUE(world->server.start()) << world->server.log();
        say("the media server takes connections after " + std::to_string(up.elapsed()) + " ms");
    }

    void TearDown() override {
        // world is cleared before the World is destroyed so nothing finds a dangling pointer.
        // Destroying the World stops the children it owns.
        world = nullptr;
        world_.reset();
    }

private:
    std::unique_ptr<World> world_;
};

// Registered during static initialisation; gtest owns the environment and runs its SetUp before
// the first test.
[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new RealServer);

// ---------------------------------------------------------------- the program

QStringList lines_matching(const QString& log, const QRegularExpression& pattern) {
    // Returns each line of the log that the pattern matches anywhere, in order.
    QStringList out;
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (pattern.match(line).hasMatch())
            out << line;
    return out;
}

// The media library's warnings and errors, its panics and its complaints
// about our handles.
QStringList library_complaints(const QString& log) {
    // Matches "WARN" or "ERROR" followed by the library's livekit target, and also panics and
    // complaints about unknown FFI handles.
    static const QRegularExpression complaint(
        QStringLiteral(R"(\b(WARN|ERROR)\s+livekit\b|panicked|unknown FFI handle)"));
    return lines_matching(log, complaint);
}

// What is wrong at any time, even while the server is away.
QStringList library_faults(const QString& log) {
    // Only panics and unknown handles, which no outage excuses; the warnings and errors of a
    // reconnect are left out.
    static const QRegularExpression fault(QStringLiteral("panicked|unknown FFI handle"));
    return lines_matching(log, fault);
}

class Program {
public:
    // On the suite's display unless told another.
    explicit Program(const QString& display = {}) : display_(display) {
        // The probe is preloaded into the program and given the socket path it answers on. DISPLAY
        // is replaced only when another display is asked for.
        QProcessEnvironment env = world->environment();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("LD_PRELOAD"),
                   QString::fromStdString(variable("TELLVANE_WINDOW_PROBE")));
        env.insert(QStringLiteral("TELLVANE_PROBE_SOCKET"), probe_path_);
        started_ = process_.start(QString::fromStdString(variable("TELLVANE_PROGRAM")), {}, env);
    }
    // Stops the program with SIGTERM, then SIGKILL after the default 3 s grace.
    ~Program() { process_.stop(); }

    bool started() const { return started_; }
    Process& process() { return process_; }
    qint64 pid() const { return process_.pid(); }

    QString log() {
        // Reading a channel drains it, so everything read is kept in log_, and offsets taken from
        // log().size() stay valid later. Each call appends standard error before standard output,
        // so lines from the two channels are not strictly in time order.
        log_ += QString::fromUtf8(process_.q().readAllStandardError());
        log_ += QString::fromUtf8(process_.q().readAllStandardOutput());
        return log_;
    }
    bool wait_for_log(const QString& text, std::chrono::milliseconds limit, qsizetype from = 0) {
        // Only text at or after from counts, so a message written before that offset doesn't
        // match.
        return spin_until([&] { return log().indexOf(text, from) >= 0; }, limit);
    }

    // One probe request, answered while nothing else waits.
    QJsonObject probe(const QString& request) {
        // Opens a new connection for every request. Failing to connect, to get an answer within 5
        // s, or to parse it all yield an empty object, which reads as the screen "" and shown
        // false.
        QLocalSocket socket;
        socket.connectToServer(probe_path_);
        if (!socket.waitForConnected(2000))
            return {};
        socket.write(request.toUtf8() + '\n');
        QByteArray line;
        QElapsedTimer waited;
        waited.start();
        while (!line.endsWith('\n') && waited.elapsed() < 5000) {
            if (socket.waitForReadyRead(200))
                line += socket.readAll();
            else if (socket.state() != QLocalSocket::ConnectedState)
                break;
        }
        return QJsonDocument::fromJson(line).object();
    }

    QString screen() {
        return probe(QStringLiteral("screen")).value(QStringLiteral("screen")).toString();
    }

    bool wait_screen(const QString& name, std::chrono::milliseconds limit) {
        // Polls the probe until the window reports that screen.
        return spin_until([&] { return screen() == name; }, limit);
    }

    bool shown(const QString& item) {
        // False, or an empty text below, when the probe doesn't answer or lacks the item.
        return probe(QStringLiteral("item ") + item).value(QStringLiteral("shown")).toBool();
    }
    QString text(const QString& item) {
        return probe(QStringLiteral("item ") + item).value(QStringLiteral("text")).toString();
    }

    // Clicks the item through the display server once it shows and has
    // stopped moving.
    bool click(const QString& item, std::chrono::milliseconds limit = 10s) {
        std::string why;
        // The locator asks the probe anew on each call and reports no point while the item is
        // hidden; when the click fails, its reason is printed.
        const bool clicked = tellvane_test::click_item(
            pid(),
            [&]() -> std::optional<QPoint> {
                const QJsonObject where = probe(QStringLiteral("item ") + item);
                if (!where.value(QStringLiteral("shown")).toBool())
                    return std::nullopt;
                return QPoint(qRound(where.value(QStringLiteral("x")).toDouble()),
                              qRound(where.value(QStringLiteral("y")).toDouble()));
            },
            limit, &why, display_);
        if (!clicked)
            say("can't click " + item.toStdString() + ": " + why);
        return clicked;
    }

    // Types into the item once it has the keyboard.
    bool type(const QString& item, const QString& text) {
        // Keys go out only once the probe reports the item focused, waiting up to 10 s for that.
        return tellvane_test::type_keys(
            [&] {
                return probe(QStringLiteral("item ") + item)
                    .value(QStringLiteral("focused"))
                    .toBool();
            },
            text, 10s, display_);
    }

private:
    // The display the clicks and keys reach; the suite's when empty.
    QString display_;
    TempDir dir_;
    // Initialised from dir_, which is declared before it; swapping those members would build the
    // path from an unconstructed directory.
    QString probe_path_ = QString::fromStdString(dir_ / "probe");
    Process process_;
    bool started_ = false;
    QString log_;
};

class Scenario : public ::testing::Test {
protected:
    void SetUp() override {
        // Each scenario gets a fresh peer, but the server carries over from earlier scenarios, so
        // it must still be running.
        ASSERT_NE(world, nullptr);
        ASSERT_TRUE(world->server.running()) << world->server.log();
        peer = std::make_unique<Peer>(world->clock);
        ASSERT_TRUE(peer->started()) << peer->errors();
    }
    void TearDown() override {
        // The program goes before the peer, and both go before the scenario's own display, so the
        // program never loses its display while it is being stopped.
        if (HasFailure() && program)
            std::printf("---- the program's log\n%s----\n", program->log().toStdString().c_str());
        program.reset();
        peer.reset();
        own_display.reset();
    }

    // The program at its desk and in the lobby room on the server, paired
    // through the window when it is not yet; on the suite's display unless
    // told another.
    void start_at_desk(const QString& display = {}) {
        // A new GET of the agent after the start shows that the program found a stored pairing;
        // the pairing screen shows that it found none. Whichever comes first within 20 s decides
        // the path.
        const std::size_t fetched = world->engine.count("GET", "/v1/agent/me");
        program = std::make_unique<Program>(display);
        ASSERT_TRUE(program->started());
        // The window shows the desk's screen until the session has read the vault.
        ASSERT_TRUE(spin_until(
            [&] {
                return program->screen() == QStringLiteral("pairing") ||
                       world->engine.count("GET", "/v1/agent/me") > fetched;
            },
            20s))
            << program->log().toStdString();
        if (program->screen() == QStringLiteral("pairing")) {
            // The field is clicked to take the keyboard, then typed into. The pair request
            // reaching the engine shows that the code was sent.
            ASSERT_TRUE(program->click(QStringLiteral("pairing_code_field")));
            ASSERT_TRUE(program->type(QStringLiteral("pairing_code_field"),
                                      QString::fromStdString(PAIRING_CODE)))
                << "the code field never had the keyboard";
            ASSERT_TRUE(program->click(QStringLiteral("connect_button")));
            ASSERT_TRUE(
                spin_until([] { return world->engine.count("POST", "/v1/agent/pair") > 0; }, 10s))
                << "the code was sent: " << program->log().toStdString();
            say("paired through the window with the code " + PAIRING_CODE);
        }
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(program->wait_screen(QStringLiteral("idle"), 20s))
            << program->log().toStdString();
        // Membership of the lobby is checked on the server itself rather than through the program.
        ASSERT_TRUE(spin_until(
            [] { return participants(LOBBY).contains(QString::fromStdString(AGENT)); }, 20s))
            << "the program is a participant of the lobby: " << program->log().toStdString();
        say("at the desk and in " + LOBBY + " on the server after " +
            std::to_string(clock.elapsed()) + " ms");
    }

    // The caller waits in the call room; the ring reaches the lobby; Accept.
    void ring_and_accept(const std::string& call_id) {
        // The caller joins first so it waits in the room, and the mark taken after the join keeps
        // the join's own events out of the waits below.
        ASSERT_TRUE(peer->join(call_id)) << peer->errors();
        const std::size_t from = peer->mark();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(send_signal(ring_signal(call_id)));
        ASSERT_TRUE(program->wait_screen(QStringLiteral("ringing"), 10s))
            << program->log().toStdString();
        say("ring " + call_id + " shows the ringing card after " + std::to_string(clock.elapsed()) +
            " ms");
        ASSERT_TRUE(program->click(QStringLiteral("accept_button")));
        clock.restart();
        const std::string accept = "/v1/agent/calls/" + call_id + "/accept";
        // Exactly one accept request is expected: call ids are unique across the run, so a second
        // request for this id could only repeat this click.
        ASSERT_TRUE(spin_until([&] { return world->engine.count("POST", accept) == 1; }, 10s))
            << program->log().toStdString();
        const auto agent = [](const PeerEvent& e) {
            return e.identity() == QString::fromStdString(AGENT);
        };
        // The caller must see both the agent's arrival and its microphone track. Counting from the
        // mark keeps an earlier call's agent events out.
        ASSERT_TRUE(peer->wait_for("participant_connected", agent, 15s, from))
            << program->log().toStdString();
        ASSERT_TRUE(peer->wait_for("track_subscribed", agent, 15s, from))
            << "the microphone was published: " << program->log().toStdString();
        ASSERT_TRUE(program->wait_screen(QStringLiteral("in-call"), 10s));
        say("accepted: the agent joined call-" + call_id + " and its microphone reached the " +
            "caller after " + std::to_string(clock.elapsed()) + " ms");
    }

    // The caller's tone on the agent's speaker, then the agent's tone at the
    // caller's end.
    void expect_sound_both_ways() {
        Process speaker;
        // Records the monitor of the speaker sink as raw mono 16-bit samples at 48000 Hz, the
        // format analyse reads.
        ASSERT_TRUE(
            speaker.start(QStringLiteral("parec"),
                          {QStringLiteral("--device=speaker.monitor"), QStringLiteral("--raw"),
                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")}));
        // 3 s after the first 200 ms, which were buffered before it began.
        const qsizetype wanted = RATE * 2 * 32 / 10;
        QByteArray played;
        spin_until(
            [&] {
                played += speaker.q().readAllStandardOutput();
                return played.size() >= wanted;
            },
            6s);
        speaker.stop();
        // Starting at byte 19200 (0.2 s) takes the rest of the 307200 bytes wanted, which is 3.0 s
        // at most. If fewer bytes arrive within 6 s, the recording is shorter and tone_faults
        // reports it.
        played = played.mid(RATE * 2 * 2 / 10, wanted);
        expect_tone(analyse(played), CALLER_HZ, "the agent's speaker plays the caller");

        // The echo canceller takes the agent's steady tone for an echo of the
        // caller's while both sound, so the caller listens in silence, as a
        // caller does.
        peer->tone(0);
        // Allows up to 8 s for the agent's tone to come through before the 3 s that are judged.
        const std::optional<qint64> settled = peer->wait_for_tone(MIC_HZ, 8s);
        ASSERT_TRUE(settled) << "the agent's tone never came through";
        say("the agent's tone comes through " + std::to_string(*settled) +
            " ms after the caller fell silent");
        const std::optional<Heard> heard = peer->record(3.0);
        ASSERT_TRUE(heard) << peer->errors();
        expect_tone(*heard, MIC_HZ, "the caller hears the agent's microphone");
    }

    // A log-out sends SIGTERM and at once SIGHUP; the display goes as when
    // a session ends and its display server goes before the program.
    enum class Quit { FromTheTray, BySigterm, ByLogOut, ByLosingTheDisplay };

    // Rings, accepts and quits during the call: the hang-up reaches the
    // engine, and the caller sees the agent leave, within two seconds of a
    // quit the program was asked for and five of a log-out or a lost
    // display. The program exits within the quit's five seconds with 0, or,
    // without its display, with an error of its own.
    void quit_during_call(const std::string& call_id, Quit how) {
        ring_and_accept(call_id);
        if (HasFatalFailure())
            return;
        // A call a moment old, as a user's is: in the first second the media
        // library still negotiates its publisher, and a quit inside that logs
        // the library's own complaint about the connection it was closing.
        QThread::msleep(1500);
        // The mark and asked_at are taken just before the quit, on the same clock that stamps the
        // peer's events, so left->at_ms - asked_at is the delay from the quit to the caller seeing
        // the agent go.
        const std::size_t from = peer->mark();
        const qint64 asked_at = world->clock.elapsed();
        switch (how) {
        case Quit::FromTheTray:
            ASSERT_TRUE(
                tellvane_test::click_tray_item(program->pid(), QStringLiteral("Quit Tellvane")));
            break;
        case Quit::BySigterm:
            program->process().signal(SIGTERM);
            break;
        case Quit::ByLogOut:
            program->process().signal(SIGTERM);
            program->process().signal(SIGHUP);
            break;
        case Quit::ByLosingTheDisplay:
            // This needs the scenario's own display, which ends here while the program runs on it.
            ASSERT_TRUE(own_display);
            own_display->end();
            break;
        }
        const auto agent = [](const PeerEvent& e) {
            return e.identity() == QString::fromStdString(AGENT);
        };
        // The two waits run one after the other, each up to 10 s, so the exit is measured after
        // the caller has seen the leave.
        const std::optional<PeerEvent> left =
            peer->wait_for("participant_disconnected", agent, 10s, from);
        const std::optional<int> status = program->process().wait_for_exit(10s);
        const qint64 exited_at = world->clock.elapsed();
        const std::size_t hangups =
            world->engine.count("POST", "/v1/agent/calls/" + call_id + "/hangup");
        say("hang-up requests: " + std::to_string(hangups) + "; the caller saw the agent leave " +
            (left ? "after " + std::to_string(left->at_ms - asked_at) + " ms" : "never") +
            "; exit " + (status ? std::to_string(*status) : "by a signal or not at all") +
            " after " + std::to_string(exited_at - asked_at) + " ms");
        // Exactly one hang-up for this call id, however the quit came.
        EXPECT_EQ(hangups, 1u) << program->log().toStdString();
        ASSERT_TRUE(left) << program->log().toStdString();
        // A quit the program was asked for (from the tray or by a lone SIGTERM) gets 2 s to reach
        // the caller; a log-out or a lost display gets 5 s.
        const bool asked = how == Quit::FromTheTray || how == Quit::BySigterm;
        EXPECT_LE(left->at_ms - asked_at, asked ? 2000 : 5000);
        // Without its display the program must still exit normally, but with a non-zero code.
        // Every other quit must exit with 0, and every quit must be over within 5 s of the
        // request.
        if (how == Quit::ByLosingTheDisplay) {
            ASSERT_TRUE(status) << "ended by a signal: " << program->log().toStdString();
            EXPECT_NE(*status, 0);
        } else {
            EXPECT_EQ(status, std::optional<int>(0)) << program->log().toStdString();
        }
        EXPECT_LE(exited_at - asked_at, 5000);
    }

    // A start at the desk, a quit during a call, and the media library's log.
    void quit_from_the_desk(const std::string& call_id, Quit how, const QString& display = {}) {
        start_at_desk(display);
        if (HasFatalFailure())
            return;
        // The quit runs only after a start without fatal failure, and the library's log is checked
        // even after a failed quit.
        quit_during_call(call_id, how);

        say("step 9: the media library's log");
        expect_quiet_library(program->log());
    }

    void expect_quiet_library(const QString& log) {
        // Warnings, errors and panics of the media library anywhere in the given log fail the
        // scenario.
        const QStringList complaints = library_complaints(log);
        say("media library warnings, errors and panics: " + std::to_string(complaints.size()));
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join(QLatin1Char('\n')).toStdString();
    }

    std::unique_ptr<Peer> peer;
    std::unique_ptr<Program> program;
    // Set only by the scenario that needs a display of its own.
    std::unique_ptr<tellvane_test::OwnDisplay> own_display;
};

// ---------------------------------------------------------------- the steps

TEST_F(Scenario, ACallFromRingToQuitInTheTray) {
    say("step 1: pairing");
    start_at_desk();
    // Each step builds on the state the one before left, so a fatal failure stops the rest.
    if (HasFatalFailure())
        return;

    say("step 2: ring and accept");
    ring_and_accept("c_1");
    if (HasFatalFailure())
        return;

    say("step 3: sound both ways");
    expect_sound_both_ways();
    if (HasFatalFailure())
        return;

    say("step 4: keys");
    {
        // The keypad opens from keypad_button, and key 5 showing means its keys can be clicked; a
        // second click at the end closes the keypad.
        ASSERT_TRUE(program->click(QStringLiteral("keypad_button")));
        ASSERT_TRUE(spin_until([&] { return program->shown(QStringLiteral("dtmf_key_5")); }, 5s));
        struct Key {
            QString digit;
            int code;
        };
        // The code each key must reach the caller as: a digit as itself, * as 10 and # as 11.
        const std::vector<Key> keys = {{"1", 1}, {"5", 5}, {"0", 0}, {"*", 10}, {"#", 11}};
        for (const Key& key : keys) {
            // A fresh mark for each key, so each wait sees only the DTMF event of the key just
            // clicked.
            const std::size_t from = peer->mark();
            ASSERT_TRUE(program->click(QStringLiteral("dtmf_key_") + key.digit));
            const auto dtmf = peer->wait_for(
                "dtmf",
                [](const PeerEvent& e) { return e.identity() == QString::fromStdString(AGENT); },
                5s, from);
            ASSERT_TRUE(dtmf) << "key " << key.digit.toStdString() << ": "
                              << program->log().toStdString();
            say("key " + key.digit.toStdString() + " reached the caller as code " +
                std::to_string(dtmf->fields.value(QStringLiteral("code")).toInt()) + " digit \"" +
                dtmf->fields.value(QStringLiteral("digit")).toString().toStdString() + "\"");
            EXPECT_EQ(dtmf->fields.value(QStringLiteral("code")).toInt(), key.code);
            EXPECT_EQ(dtmf->fields.value(QStringLiteral("digit")).toString(), key.digit);
        }
        // The line shows a key once the library has sent it, which may be
        // after the caller has it.
        EXPECT_TRUE(spin_until(
            [&] { return program->text(QStringLiteral("digits_line")) == QStringLiteral("150*#"); },
            5s))
            << program->text(QStringLiteral("digits_line")).toStdString();
        ASSERT_TRUE(program->click(QStringLiteral("keypad_button")));
    }

    say("step 5: mute");
    {
        const auto agent = [](const PeerEvent& e) {
            return e.identity() == QString::fromStdString(AGENT);
        };
        // One agent matcher and one mark variable serve both halves, mute and unmute.
        std::size_t from = peer->mark();
        ASSERT_TRUE(program->click(QStringLiteral("mute_button")));
        ASSERT_TRUE(peer->wait_for("track_muted", agent, 5s, from)) << program->log().toStdString();
        // What was on its way when the mute came still plays out.
        QThread::msleep(300);
        // loudest_dbfs is the loudest 100 ms block, so all 1.5 s must stay below -60 dBFS while
        // muted.
        const std::optional<Heard> muted = peer->record(1.5);
        ASSERT_TRUE(muted) << peer->errors();
        say("muted, the caller hears " + muted->text());
        EXPECT_LT(muted->loudest_dbfs, -60.0) << "silence while muted";

        from = peer->mark();
        ASSERT_TRUE(program->click(QStringLiteral("mute_button")));
        ASSERT_TRUE(peer->wait_for("track_unmuted", agent, 5s, from))
            << program->log().toStdString();
        // Once unmuted, the tone must return within 5 s; then 2.5 s, above tone_faults' 2 s
        // minimum, are judged.
        const std::optional<qint64> returned = peer->wait_for_tone(MIC_HZ, 5s);
        ASSERT_TRUE(returned) << "the tone never came back";
        say("unmuted, the tone is back within " + std::to_string(*returned) + " ms");
        const std::optional<Heard> back = peer->record(2.5);
        ASSERT_TRUE(back) << peer->errors();
        expect_tone(*back, MIC_HZ, "unmuted, the caller hears the agent again");
    }

    say("step 6: the caller hangs up");
    {
        // The log offset makes only a message written after the caller leaves count.
        const qsizetype from = program->log().size();
        peer->leave();
        EXPECT_TRUE(program->wait_for_log(QStringLiteral("the caller hung up"), 10s, from))
            << program->log().toStdString();
        EXPECT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
        say("the program said \"the caller hung up\" and shows " + program->screen().toStdString());
        // The caller's leaving ends the call without the program posting a hang-up of its own.
        EXPECT_EQ(world->engine.count("POST", "/v1/agent/calls/c_1/hangup"), 0u)
            << "the caller's hang-up is not the agent's";
    }

    say("step 7: Quit in the tray during a call");
    // The second call, c_2, runs on the same program, which is still in the lobby.
    quit_during_call("c_2", Quit::FromTheTray);

    say("step 9: the media library's log");
    // The whole log of this program, both calls and the quit included, must be quiet.
    expect_quiet_library(program->log());
}

TEST_F(Scenario, SigtermDuringACallEndsLikeQuit) {
    say("step 7: SIGTERM during a call");
    quit_from_the_desk("c_3", Quit::BySigterm);
}

TEST_F(Scenario, ALogOutDuringACallEndsLikeQuit) {
    say("step 7: a log-out's SIGTERM and SIGHUP during a call");
    quit_from_the_desk("c_5", Quit::ByLogOut);
}

TEST_F(Scenario, LosingTheDisplayDuringACallHangsUpAndLeaves) {
    say("step 7: the display goes during a call");
    // Its own display: the later steps need the suite's.
    own_display = std::make_unique<tellvane_test::OwnDisplay>();
    ASSERT_FALSE(own_display->name().isEmpty())
        << "no display of the test's own: " << own_display->why();
    // The program runs on the scenario's own display, so its clicks and keys go there too.
    quit_from_the_desk("c_6", Quit::ByLosingTheDisplay, own_display->name());
    // The program has to log why it went.
    EXPECT_TRUE(program->log().contains(QStringLiteral("the display was lost")))
        << program->log().toStdString();
}

// The test's sound server frozen (stopped, as a hung one is) while it lives,
// and going on again at its end whatever happened.
class FrozenSoundServer {
public:
    FrozenSoundServer() {
        // Reads the pid the sound server writes into its runtime directory. A missing file or a
        // failed SIGSTOP leaves pid_ at 0, so frozen() is false and the destructor sends nothing.
        QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
        if (file.open(QIODevice::ReadOnly))
            pid_ = file.readAll().trimmed().toInt();
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0)
            pid_ = 0;
    }
    ~FrozenSoundServer() {
        // SIGCONT goes out on every way out of the scope, including the early return of a failed
        // ASSERT.
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }
    FrozenSoundServer(const FrozenSoundServer&) = delete;
    FrozenSoundServer& operator=(const FrozenSoundServer&) = delete;
    bool frozen() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

TEST_F(Scenario, ASigtermWhileTheSoundServerIsFrozenEndsInTime) {
    start_at_desk();
    if (HasFatalFailure())
        return;
    say("step 7: SIGTERM while the sound server is frozen and a ring is being accepted");
    // The caller joins before the freeze; the ring and the Accept then happen while the sound
    // server is stopped.
    ASSERT_TRUE(peer->join("c_12")) << peer->errors();
    FrozenSoundServer frozen;
    ASSERT_TRUE(frozen.frozen()) << "no sound server to freeze";
    ASSERT_TRUE(send_signal(ring_signal("c_12")));
    ASSERT_TRUE(program->wait_screen(QStringLiteral("ringing"), 10s))
        << program->log().toStdString();
    ASSERT_TRUE(program->click(QStringLiteral("accept_button")));
    ASSERT_TRUE(spin_until(
        [&] { return world->engine.count("POST", "/v1/agent/calls/c_12/accept") == 1; }, 10s))
        << program->log().toStdString();
    // SIGTERM is sent right after the accept request has reached the engine.
    const qint64 asked_at = world->clock.elapsed();
    program->process().signal(SIGTERM);
    // Waits up to 20 s, well past the 9 s limit, so even a late exit gets measured.
    const std::optional<int> status = program->process().wait_for_exit(20s);
    const qint64 exited_at = world->clock.elapsed();
    say(std::string("exit ") + (status ? std::to_string(*status) : "by a signal or not at all") +
        " after " + std::to_string(exited_at - asked_at) + " ms");
    EXPECT_EQ(status, std::optional<int>(0)) << program->log().toStdString();
    // The shutdown's 5 s, its last second, and a busy machine's 3 s.
    EXPECT_LE(exited_at - asked_at, 9000) << program->log().toStdString();
}

TEST_F(Scenario, BackInTheLobbyAfterTheServerRestarts) {
    say("step 8: the server goes away for 10 s");
    start_at_desk();
    if (HasFatalFailure())
        return;
    const qsizetype before_outage = program->log().size();

    QElapsedTimer clock;
    clock.start();
    // The server dies without a goodbye, and the program must show the banner within 10 s of it.
    world->server.kill();
    ASSERT_TRUE(
        spin_until([&] { return program->shown(QStringLiteral("reconnecting_banner")); }, 10s))
        << program->log().toStdString();
    say("the reconnecting banner shows " + std::to_string(clock.elapsed()) +
        " ms after the server died");
    // Waits out the rest of the 10 s since the kill in 100 ms slices of a wait that never
    // succeeds.
    while (clock.elapsed() < 10000)
        spin_until([] { return false; }, 100ms);
    // Same config and ports as before, with the log appended to the first run's.
    ASSERT_TRUE(world->server.start()) << world->server.log();
    say("the server is back after " + std::to_string(clock.elapsed()) + " ms");
    clock.restart();
    // Allows up to 45 s for the banner to go and the agent to appear in the lobby on the server.
    ASSERT_TRUE(spin_until(
        [&] {
            return !program->shown(QStringLiteral("reconnecting_banner")) &&
                   participants(LOBBY).contains(QString::fromStdString(AGENT));
        },
        45s))
        << program->log().toStdString();
    say("back in " + LOBBY + " with the banner gone " + std::to_string(clock.elapsed()) +
        " ms after the server came back");
    const qsizetype after_outage = program->log().size();

    // A call after the outage must still end with one hang-up and an exit of 0.
    quit_during_call("c_4", Quit::FromTheTray);

    say("step 9: the media library's log outside the outage");
    const QString log = program->log();
    // The part of the log written during the outage must hold at least one warning or error, and
    // the rest of the log, joined without it, must hold none. Panics and unknown handles fail
    // anywhere in the log.
    const QStringList during =
        library_complaints(log.mid(before_outage, after_outage - before_outage));
    say("during the outage the media library logged " + std::to_string(during.size()) +
        " warnings or errors" +
        (during.isEmpty() ? "" : ", the first: " + during.front().toStdString()));
    EXPECT_FALSE(during.isEmpty()) << "the library's reconnect errors stay visible";
    const QStringList faults = library_faults(log);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    expect_quiet_library(log.left(before_outage) + log.mid(after_outage));
}

TEST_F(Scenario, SoundBothWaysAfterTheSoundServerRestarts) {
    say("step 10: the sound server restarts between two calls");
    start_at_desk();
    if (HasFatalFailure())
        return;
    ring_and_accept("c_8");
    if (HasFatalFailure())
        return;
    expect_sound_both_ways();
    if (HasFatalFailure())
        return;
    // The first call ends by the caller's leave, back at the idle screen, before the restart.
    peer->leave();
    ASSERT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s)) << program->log().toStdString();

    // The offset from before the restart makes the log messages below come from after it.
    const qsizetype from = program->log().size();
    const std::optional<qint64> away = world->restart_sound_server();
    ASSERT_TRUE(away) << "the sound server did not restart";
    QElapsedTimer clock;
    clock.start();
    say("the sound server was away for " + std::to_string(*away) + " ms");
    // Checked, not required: without the lobby joined afresh the next call
    // still goes ahead, and its sound shows what that costs.
    EXPECT_TRUE(program->wait_for_log(QStringLiteral("joining the lobby afresh"), 10s, from));
    say("the program let the lobby go " + std::to_string(clock.elapsed()) +
        " ms after the sound server came back");
    // After letting the lobby go, the program must log its lobby connection again within 20 s.
    EXPECT_TRUE(
        program->wait_for_log(QString::fromStdString("connected (" + LOBBY + ")"), 20s, from));
    ASSERT_TRUE(spin_until(
        [&] {
            return !program->shown(QStringLiteral("reconnecting_banner")) &&
                   participants(LOBBY).contains(QString::fromStdString(AGENT));
        },
        20s))
        << program->log().toStdString();
    say("back in " + LOBBY + " with the banner gone " + std::to_string(clock.elapsed()) +
        " ms after the sound server came back");

    ring_and_accept("c_9");
    if (HasFatalFailure())
        return;
    expect_sound_both_ways();
    const QString log = program->log().mid(from);
    // The program must log that the second call room has its microphone on.
    EXPECT_TRUE(log.contains(QStringLiteral("in call room call-c_9, mic on"))) << log.toStdString();
    peer->leave();
    EXPECT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
}

TEST_F(Scenario, ACallWhoseSoundServerRestartsSaysItHasNoSound) {
    say("step 11: the sound server restarts during a call");
    start_at_desk();
    if (HasFatalFailure())
        return;
    ring_and_accept("c_10");
    if (HasFatalFailure())
        return;
    const qsizetype from = program->log().size();
    const std::optional<qint64> away = world->restart_sound_server();
    ASSERT_TRUE(away) << "the sound server did not restart";
    QElapsedTimer clock;
    clock.start();
    // The in-call screen must show the sound notice within 10 s of the server's return.
    ASSERT_TRUE(
        spin_until([&] { return program->shown(QStringLiteral("sound_notice_line")); }, 10s))
        << program->log().toStdString();
    say("the sound server was away for " + std::to_string(*away) +
        " ms; the in-call screen says the call has no sound " + std::to_string(clock.elapsed()) +
        " ms after it came back");
    EXPECT_TRUE(program->log().mid(from).contains(
        QStringLiteral("the sound server went away: the call has no sound")));

    // Once the call is over, the lobby is joined afresh and the next call
    // has its sound.
    peer->leave();
    ASSERT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
    clock.restart();
    // Searched from the offset taken before the restart, so the lobby must be joined afresh only
    // after the call ended.
    ASSERT_TRUE(program->wait_for_log(QStringLiteral("joining the lobby afresh"), 10s, from))
        << program->log().toStdString();
    ASSERT_TRUE(spin_until(
        [&] {
            return !program->shown(QStringLiteral("reconnecting_banner")) &&
                   participants(LOBBY).contains(QString::fromStdString(AGENT));
        },
        20s));
    say("back in " + LOBBY + " " + std::to_string(clock.elapsed()) + " ms after the call ended");
    ring_and_accept("c_11");
    if (HasFatalFailure())
        return;
    // The next call must show no notice and must carry sound both ways.
    EXPECT_FALSE(program->shown(QStringLiteral("sound_notice_line")));
    expect_sound_both_ways();
    peer->leave();
    EXPECT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
}

TEST_F(Scenario, AnAcceptWhoseRoomRefusesTheConnectionIsHungUp) {
    say("step 7: Accept with the call room's address refusing connections");
    // The server's own address, on a port nothing listens on.
    const std::string refusing = "ws://198.18.0.1:7999";
    const std::string token =
        fake::livekit_token(API_KEY, API_SECRET, {AGENT, "Ana Lima", "call-c_13", false, 1h});
    // Registered before the start, so the accept for c_13 hands back the refusing address together
    // with a valid token for the agent's identity.
    world->engine.answer(
        "POST", "/v1/agent/calls/c_13/accept",
        fake::Answer::ok(json{{"url", refusing}, {"room", "call-c_13"}, {"token", token}}.dump()));
    world->engine.answer("POST", "/v1/agent/calls/c_13/hangup", fake::Answer::ok("null"));
    start_at_desk();
    if (HasFatalFailure())
        return;
    // A ring sent before the program has the lobby's data would be lost.
    ASSERT_TRUE(
        program->wait_for_log(QStringLiteral("connected (") + QString::fromStdString(LOBBY), 20s))
        << program->log().toStdString();
    ASSERT_TRUE(send_signal(ring_signal("c_13")));
    ASSERT_TRUE(program->wait_screen(QStringLiteral("ringing"), 10s))
        << program->log().toStdString();
    ASSERT_TRUE(program->click(QStringLiteral("accept_button")));
    QElapsedTimer clock;
    clock.start();
    // Allows up to 30 s for the program's own hang-up, and exactly one must have been posted by
    // the end.
    EXPECT_TRUE(spin_until(
        [] { return world->engine.count("POST", "/v1/agent/calls/c_13/hangup") == 1; }, 30s))
        << program->log().toStdString();
    say("the hang-up reached the engine " + std::to_string(clock.elapsed()) + " ms after Accept");
    EXPECT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
    // The notice has to begin with the words that say the join failed.
    EXPECT_TRUE(spin_until(
        [&] {
            return program->text(QStringLiteral("notice_text"))
                .startsWith("Couldn't join the call: ");
        },
        10s))
        << program->text(QStringLiteral("notice_text")).toStdString();
    EXPECT_EQ(world->engine.count("POST", "/v1/agent/calls/c_13/hangup"), 1u);
}

TEST_F(Scenario, ACallHoldsThroughADropOfTheAgentsMediaPath) {
    say("step 10: the agent's media path drops for 25 s during a call");
    start_at_desk();
    if (HasFatalFailure())
        return;
    ring_and_accept("c_7");
    if (HasFatalFailure())
        return;
    // The caller listens, as in step 3, so the agent's tone comes through.
    peer->tone(0);
    ASSERT_TRUE(peer->wait_for_tone(MIC_HZ, 8s)) << "the agent's tone never came through";

    // Log offset and event mark from just before the cut, so only what follows it counts.
    const qsizetype from_log = program->log().size();
    const std::size_t from = peer->mark();
    constexpr auto DROP = 25s;
    QElapsedTimer clock;
    clock.start();
    // cut_at is on the world clock, so the peer's events can be placed relative to the cut.
    const qint64 cut_at = world->clock.elapsed();
    // The cut takes effect in the constructor, and the destructor lifts it on any early return.
    MediaCut cut;
    ASSERT_TRUE(cut.on()) << cut.why();
    // The cut counts as taking hold once a 0.5 s recording holds the tone in fewer than half of
    // its blocks, within 10 s.
    ASSERT_TRUE(spin_until(
        [&] {
            const std::optional<Heard> heard = peer->record(0.5);
            return heard && heard->share(MIC_HZ) < 0.5;
        },
        10s))
        << "the caller still hears the agent through the cut";
    say("the caller stops hearing the agent " + std::to_string(clock.elapsed()) +
        " ms into the cut");
    // The cut holds for its time, unless the desk ends the call meanwhile.
    const auto ended = [&] {
        return program->log().indexOf(QStringLiteral("call ended"), from_log) >= 0;
    };
    // Waits out whatever remains of the 25 s since the cut began, ending early if the program logs
    // that the call ended.
    const bool ended_in_cut = spin_until(ended, std::chrono::milliseconds(DROP) -
                                                    std::chrono::milliseconds(clock.elapsed()));
    // Read before restore, which deletes the counters.
    const long dropped = cut.dropped();
    ASSERT_TRUE(cut.restore());
    say("the media path is back after " + std::to_string(clock.elapsed()) + " ms, " +
        std::to_string(dropped) + " packets dropped");
    // At least one dropped packet shows the filters matched the media.
    ASSERT_GT(dropped, 0);
    ASSERT_FALSE(ended_in_cut) << "the desk ended the call " << clock.elapsed()
                               << " ms into the cut: " << program->log().toStdString();

    clock.restart();
    // Allows up to 20 s for the tone to return, giving up at once if the call ends meanwhile.
    const std::optional<qint64> back = peer->wait_for_tone(MIC_HZ, 20s, ended);
    ASSERT_FALSE(ended()) << "the desk ended the call within " << clock.elapsed()
                          << " ms of the restore: " << program->log().toStdString();
    ASSERT_TRUE(back) << "the caller never heard the agent again: " << program->log().toStdString();
    say("the caller hears the agent again " + std::to_string(*back) + " ms after the restore");
    const std::vector<PeerEvent>& seen = peer->events();
    // Prints each event of the agent since the mark, timed from the start of the cut.
    for (std::size_t i = from; i < seen.size(); ++i)
        if (seen[i].identity() == QString::fromStdString(AGENT))
            say("the caller saw " + seen[i].ev().toStdString() + " of the agent " +
                std::to_string(seen[i].at_ms - cut_at) + " ms after the cut began");
    const std::optional<Heard> heard = peer->record(2.5);
    ASSERT_TRUE(heard) << peer->errors();
    expect_tone(*heard, MIC_HZ, "after the drop, the caller hears the agent");
    EXPECT_EQ(program->screen(), QStringLiteral("in-call"));
    // Both the agent and the caller must still be in the call room on the server.
    const QStringList present = participants("call-c_7");
    say("in call-c_7 on the server: " + present.join(QStringLiteral(", ")).toStdString());
    EXPECT_TRUE(present.contains(QString::fromStdString(AGENT)) &&
                present.contains(QString::fromStdString(CALLER_IDENTITY)));
    // Through the cut, neither the desk nor the caller may have ended the call.
    EXPECT_EQ(world->engine.count("POST", "/v1/agent/calls/c_7/hangup"), 0u)
        << program->log().toStdString();
    EXPECT_EQ(program->log().indexOf(QStringLiteral("the caller hung up"), from_log), -1)
        << program->log().toStdString();

    // The call is still the desk's: the caller's hang-up ends it.
    const qsizetype before_leave = program->log().size();
    peer->leave();
    EXPECT_TRUE(program->wait_for_log(QStringLiteral("the caller hung up"), 10s, before_leave))
        << program->log().toStdString();
    EXPECT_TRUE(program->wait_screen(QStringLiteral("idle"), 10s));
}

} // namespace
