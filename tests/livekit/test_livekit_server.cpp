// The room client over the real media library against a real media server,
// inside a network namespace of the test's own (tests/livekit/in_namespace.sh)
// and with a private sound server: two participants of one process meet in a
// room, and each way of leaving is seen by the other, with every handle
// dropped as the library expects.
#include "fakes/child.h"
#include "fakes/livekit_token.h"
#include "fakes/scratch.h"
#include "livekit/client.h"
#include "livekit/support.h"
#include "logging.h"

#include <QByteArray>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <variant>

using namespace std::chrono_literals;
using fake::spin_until;
using livekit_test::LogLines;
using livekit_test::run;

namespace {

const std::string HOST = "198.18.0.1";
const std::string KEY = "tellvane-test";
const std::string SECRET = "a-secret-of-the-tests-own-32-bytes-at-least";

// A join token for the room "call".
std::string token(const std::string& identity) {
    return fake::livekit_token(KEY, SECRET,
                               {.identity = identity, .name = identity, .room = "call"});
}

bool in_namespace() {
    for (const auto& address : QNetworkInterface::allAddresses())
        if (address.toString().toStdString() == HOST)
            return true;
    return false;
}

bool listening(std::uint16_t port) {
    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(HOST), port);
    return socket.waitForConnected(200);
}

// Waits for the first event that `wanted` accepts; the others are passed over.
template <class Wanted>
bool wait_for_event(async::Receiver<room::RoomEvent>& events, Wanted wanted,
                    std::chrono::milliseconds limit) {
    return spin_until(
        [&] {
            for (auto next = events.try_recv(); next.value; next = events.try_recv()) {
                if (wanted(*next.value))
                    return true;
            }
            return false;
        },
        limit);
}

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("TELLVANE_LIVEKIT_SERVER");
        if (server == nullptr || *server == '\0' || !std::filesystem::exists(server))
            GTEST_SKIP() << "no media server built (tests/realserver/livekit-server build)";
        if (!in_namespace())
            GTEST_SKIP() << "needs the network namespace of tests/livekit/in_namespace.sh";
        const std::string config = dir_.path() + "/server.yaml";
        std::ofstream(config) << "port: 7880\n"
                                 "bind_addresses: [\""
                              << HOST
                              << "\"]\n"
                                 "rtc:\n"
                                 "  tcp_port: 7881\n"
                                 "  port_range_start: 50000\n"
                                 "  port_range_end: 50100\n"
                                 "  use_external_ip: false\n"
                                 "  node_ip: "
                              << HOST
                              << "\n"
                                 // Nothing listens there: no public STUN server is handed out.
                                 "  stun_servers: [\"198.18.0.3:3478\"]\n"
                                 "keys:\n  "
                              << KEY << ": " << SECRET << "\nlogging:\n  level: warn\n";
        server_ = std::make_unique<tellvane_test::Child>(
            std::vector<std::string>{server, "--config", config});
        ASSERT_TRUE(spin_until([] { return listening(7880); }, 20s)) << "the server did not start";
    }

    std::string url() const { return "ws://" + HOST + ":7880"; }

    tellvane_test::TempDir dir_;
    std::unique_ptr<tellvane_test::Child> server_;
};

TEST_F(RealServer, EachWayOfLeavingIsSeenAndEveryHandleGoesBackAsTheLibraryExpects) {
    LogLines log("livekit=warn");
    auto client = livekit::Client::open(livekit::default_library_path());
    ASSERT_TRUE(client.ok()) << client.error().text();
    auto device = (*client)->audio_device();
    ASSERT_TRUE(device.ok()) << device.error().text();
    auto mic = (*client)->microphone_track(*device);
    ASSERT_TRUE(mic.ok()) << mic.error().text();

    // The caller's side, publishing its microphone.
    auto peer = run((*client)->connect(url(), token("sip_+15550100")), 20s);
    ASSERT_TRUE(peer && peer->ok()) << (peer ? peer->error().text() : "no answer");
    auto published = run((*peer)->room->publish(*mic), 20s);
    ASSERT_TRUE(published && published->ok()) << log.text();

    for (const bool released : {false, true}) {
        const std::string agent_id = released ? "agent-released" : "agent-closed";
        SCOPED_TRACE(agent_id);
        auto agent = run((*client)->connect(url(), token(agent_id)), 20s);
        ASSERT_TRUE(agent && agent->ok()) << (agent ? agent->error().text() : "no answer");
        // Only a participant that publishes is announced to the others.
        auto agent_mic = (*client)->microphone_track(*device);
        ASSERT_TRUE(agent_mic.ok()) << agent_mic.error().text();
        auto sent = run(agent->value().room->publish(*agent_mic), 20s);
        ASSERT_TRUE(sent && sent->ok()) << log.text();
        EXPECT_TRUE(wait_for_event((*peer)->events,
                                   [&](const room::RoomEvent& e) {
                                       const auto* heard =
                                           std::get_if<room::event::TrackSubscribed>(&e);
                                       return heard != nullptr && heard->identity == agent_id;
                                   },
                                   20s))
            << "the caller hears the agent";
        EXPECT_TRUE(wait_for_event(
            agent->value().events,
            [](const room::RoomEvent& e) {
                return std::holds_alternative<room::event::TrackSubscribed>(e);
            },
            20s))
            << "the agent hears the caller";

        if (released) {
            agent->value().room.reset();
        } else {
            auto closed = run(agent->value().room->close(), 10s);
            ASSERT_TRUE(closed.has_value()) << "the close never finished";
            EXPECT_TRUE(closed->ok()) << closed->error().text();
        }
        EXPECT_TRUE(wait_for_event((*peer)->events,
                                   [&](const room::RoomEvent& e) {
                                       const auto* left =
                                           std::get_if<room::event::ParticipantDisconnected>(&e);
                                       return left != nullptr && left->identity == agent_id;
                                   },
                                   5s))
            << "the caller sees the agent leave";
        agent.reset();
    }
    auto closed = run((*peer)->room->close(), 10s);
    ASSERT_TRUE(closed.has_value());
    spin_until([] { return false; }, 1s); // late records of the library
    EXPECT_EQ(log.text().find("unknown FFI handle"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("panicked"), std::string::npos) << log.text();
}

// At trace the media library writes its WebSocket handshake, which carries
// the room token as a bearer, and the frames it receives, one of which brings
// a fresh token: neither token reaches the log.
TEST_F(RealServer, AJoinAtTraceLeavesNoTokenInTheLog) {
    LogLines log("trace");
    auto client = livekit::Client::open(livekit::default_library_path());
    ASSERT_TRUE(client.ok()) << client.error().text();
    const std::string joining = token("agent-traced");
    auto agent = run((*client)->connect(url(), joining), 20s);
    ASSERT_TRUE(agent && agent->ok()) << (agent ? agent->error().text() : "no answer");
    const auto redactions = [&] {
        const std::string text = log.text();
        int n = 0;
        for (auto at = text.find("[redacted]"); at != std::string::npos;
             at = text.find("[redacted]", at + 1))
            ++n;
        return n;
    };
    // The handshake's token and the fresh one, both cleaned away.
    EXPECT_TRUE(spin_until([&] { return redactions() >= 2; }, 10s)) << redactions();
    auto closed = run(agent->value().room->close(), 10s);
    ASSERT_TRUE(closed.has_value()) << "the close never finished";

    const std::string text = log.text();
    EXPECT_NE(text.find("authorization: Bearer [redacted]"), std::string::npos)
        << "the handshake is written at trace";
    EXPECT_EQ(text.find(joining), std::string::npos);
    EXPECT_EQ(text.find(joining.substr(joining.rfind('.'))), std::string::npos)
        << "the token's signature";
    // Every token of the server starts with the same header, in text or as
    // the hex digits of a frame's bytes.
    const std::string header = joining.substr(0, joining.find('.') + 1);
    EXPECT_EQ(text.find(header), std::string::npos);
    EXPECT_EQ(text.find(QByteArray::fromStdString(header).toHex().toStdString()),
              std::string::npos);
}

} // namespace
