// The room client over the real media library. No media server can be had
// here, so these stop where a server would answer: loading, refused
// connections, the platform audio device and the shape of our requests.
#include "fakes/scratch.h"
#include "livekit/client.h"
#include "livekit/requests.h"
#include "livekit/support.h"
#include "logging.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using livekit_test::LogLines;
using livekit_test::run;

namespace {

// Opens a client over the default library path. A failure is only recorded with EXPECT, because an
// ASSERT can't return a value, and the function then returns null. Each caller must therefore
// assert on the pointer before using it.
std::unique_ptr<livekit::Client> open_client() {
    auto client = livekit::Client::open(livekit::default_library_path());
    EXPECT_TRUE(client.ok()) << client.error().text();
    // The value is moved out only when the result holds one; otherwise the caller gets a null
    // pointer.
    return client ? std::move(client).value() : nullptr;
}

TEST(RealLibrary, LoadsAtItsPinnedVersion) {
    // The client is held to the end of the test, since the Library::get() check below comes only
    // after a client has been opened.
    auto client = open_client();
    ASSERT_NE(livekit::Library::get(), nullptr);
    EXPECT_EQ(livekit::Library::get()->version(), "0.12.80");
}

TEST(RealLibrary, ClosedPortFailsWithinSeconds) {
    auto client = open_client();
    ASSERT_TRUE(client);
    const tellvane_test::ClosedPort closed;
    // A port of zero fails here rather than being dialed.
    ASSERT_NE(closed.port(), 0);
    // run waits up to 15 s. An empty optional means no answer arrived in time, which is kept apart
    // from an answer that is a failure.
    auto joined =
        run(client->connect("ws://127.0.0.1:" + std::to_string(closed.port()), "token"), 15s);
    ASSERT_TRUE(joined.has_value()) << "no answer within 15 s";
    ASSERT_FALSE(joined->ok());
    // The message is the fixed summary, while the text carries the underlying socket error, so
    // both are checked.
    EXPECT_EQ(joined->error().message(), "can't join the room");
    EXPECT_NE(joined->error().text().find("Connection refused"), std::string::npos)
        << joined->error().text();
}

TEST(RealLibrary, RefusedTokenGivesTheServersAnswer) {
    auto client = open_client();
    ASSERT_TRUE(client);
    // A bare TCP listener stands in for the media server, so the upgrade request can be seen and
    // refused with a 401.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray seen;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // Every pending connection is drained, because one newConnection signal can cover several
        // sockets.
        while (auto* socket = server.nextPendingConnection()) {
            // The socket is the context object, so this handler goes away with it. `seen` is
            // shared by reference across all sockets.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &seen] {
                seen += socket->readAll();
                // Partial reads only accumulate; the answer goes out once the blank line ending
                // the request headers has arrived.
                if (!seen.contains("\r\n\r\n"))
                    return;
                // Content-Length 13 matches the 13 bytes of "invalid token", and Connection: close
                // agrees with the disconnect that follows.
                socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n"
                              "Content-Length: 13\r\nConnection: close\r\n\r\ninvalid token");
                socket->disconnectFromHost();
            });
        }
    });
    const auto url = "ws://127.0.0.1:" + std::to_string(server.serverPort());
    auto joined = run(client->connect(url, "secret-token"), 15s);
    ASSERT_TRUE(joined.has_value());
    ASSERT_FALSE(joined->ok());
    EXPECT_NE(joined->error().text().find("401 Unauthorized"), std::string::npos)
        << joined->error().text();
    // The request line must name the /rtc path. On failure, only the first 80 bytes are printed.
    EXPECT_TRUE(seen.startsWith("GET /rtc")) << seen.left(80).toStdString();
    // The request is lower-cased so the header name matches in any case; the token here is already
    // lower case.
    EXPECT_TRUE(seen.toLower().contains("authorization: bearer secret-token"));
}

TEST(RealLibrary, WithoutASoundServerTheDeviceErrorIsClean) {
    // Nothing answers here, whatever the machine runs.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    // PULSE_SERVER is set before the client is opened, so the audio lookup sees the unreachable
    // server.
    auto client = open_client();
    ASSERT_TRUE(client);
    auto device = client->audio_device();
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().message(), "can't use the microphone and speaker");
    auto line = livekit::self_test(livekit::default_library_path());
    ASSERT_FALSE(line.ok());
    // rfind with position 0 is a prefix test: the self-test error must begin with this phrase, and
    // anything after it is ignored.
    EXPECT_EQ(line.error().text().rfind("no audio track: can't use the microphone and speaker", 0),
              0u)
        << line.error().text();
}

// The library reads our bytes as the requests we mean: it names each field
// it decoded when it refuses a request for an unknown handle. A library
// whose numbering moved would name other fields, or none.
TEST(RealLibrary, RequestsReachTheLibraryAsWritten) {
    namespace rq = livekit::requests;
    // Library records at error level are captured, so the refusals naming the decoded fields can
    // be searched.
    LogLines log("livekit=error");
    auto client = open_client();
    ASSERT_TRUE(client);
    // Pairs a request with a fragment of the library's printed decoding that must appear in the
    // log.
    struct Case {
        livekit_ffi::FfiRequest request;
        std::string decoded;
    };
    // publish_track is listed twice so that two separate fragments of its one printed record can
    // be checked. Each listing also sends the request again.
    const Case cases[] = {
        {rq::ready_for_room_event(90001), "ReadyForRoomEvent(ReadyForRoomEventRequest { "
                                          "room_handle: 90001 })"},
        {rq::disconnect(90002), "Disconnect(DisconnectRequest { room_handle: 90002,"},
        {rq::publish_sip_dtmf(90003, 11, "#"),
         "PublishSipDtmf(PublishSipDtmfRequest { local_participant_handle: 90003, code: 11, "
         "digit: \"#\", destination_identities: [],"},
        {rq::publish_track(90004, 90005),
         "PublishTrack(PublishTrackRequest { local_participant_handle: 90004, track_handle: "
         "90005, options: TrackPublishOptions {"},
        {rq::publish_track(90004, 90005), "source: Some(SourceMicrophone)"},
        {rq::local_track_mute(90006, true),
         "LocalTrackMute(LocalTrackMuteRequest { track_handle: 90006, mute: true })"},
        {rq::create_audio_track(90007),
         "CreateAudioTrack(CreateAudioTrackRequest { name: \"microphone\", source_handle: "
         "90007 })"},
    };
    // Every handle named here is unknown to the library, so each answer is an error. Only the log
    // records matter.
    for (const auto& c : cases) {
        auto answer = livekit::Library::get()->request(c.request);
        EXPECT_FALSE(answer.ok());
    }
    // Waits up to 5 s for 90007, the last case's handle, to show in the log, then looks for every
    // fragment.
    ASSERT_TRUE(
        fake::spin_until([&] { return log.text().find("90007") != std::string::npos; }, 5s));
    for (const auto& c : cases)
        EXPECT_NE(log.text().find(c.decoded), std::string::npos) << c.decoded;
}

TEST(RealLibrary, AnswersCarryTheFieldsWeRead) {
    auto client = open_client();
    ASSERT_TRUE(client);
    auto* library = livekit::Library::get();
    // Answered even without a sound server, in its own field.
    auto platform = library->request(livekit::requests::new_platform_audio());
    ASSERT_TRUE(platform.ok());
    EXPECT_TRUE(platform->has_new_platform_audio());
    // A connect is answered at once with the id its callback will carry.
    auto connect = library->request(livekit::requests::connect("ws://127.0.0.1:9", "t"));
    ASSERT_TRUE(connect.ok());
    ASSERT_TRUE(connect->has_connect());
    // A non-zero id is required here, because it is what ties the later connect callback to this
    // request.
    EXPECT_NE(connect->connect().async_id(), 0u);
}

// Runs under tests/livekit/with_pulseaudio.sh: a private sound server with a
// null sink and a null source.
TEST(PulseAudio, DeviceOpensAndTheTrackMutesAndUnmutes) {
    auto client = open_client();
    ASSERT_TRUE(client);
    auto device = client->audio_device();
    ASSERT_TRUE(device.ok()) << device.error().text();
    auto track = client->microphone_track(*device);
    ASSERT_TRUE(track.ok()) << track.error().text();
    // mute_microphone returns the state it left the track in, so true is expected after muting and
    // false after unmuting.
    auto muted = livekit::mute_microphone(**track, true);
    ASSERT_TRUE(muted.ok()) << muted.error().text();
    EXPECT_TRUE(*muted);
    auto unmuted = livekit::mute_microphone(**track, false);
    ASSERT_TRUE(unmuted.ok()) << unmuted.error().text();
    EXPECT_FALSE(*unmuted);
}

TEST(PulseAudio, SourceIsOfThePlatformKind) {
    auto client = open_client();
    ASSERT_TRUE(client);
    auto* library = livekit::Library::get();
    auto platform = library->request(livekit::requests::new_platform_audio());
    ASSERT_TRUE(platform.ok());
    // The platform device handle is kept in an FfiHandle for the rest of the test, and the next
    // line asserts that it holds one.
    livekit::FfiHandle device = livekit::own(platform->new_platform_audio().platform_audio());
    ASSERT_TRUE(device);
    auto made = library->request(livekit::requests::new_audio_source(device.id()));
    ASSERT_TRUE(made.ok());
    const auto& source = made->new_audio_source().source();
    livekit::FfiHandle held = livekit::own(source);
    ASSERT_TRUE(held);
    // The source's info (field 2) echoes its type (field 2): platform is 1.
    std::optional<std::uint64_t> type;
    // The info field isn't in our compiled schema, so protobuf keeps it among the source's unknown
    // fields, where it is searched for as a length-delimited field 2.
    for (int i = 0; i < source.unknown_fields().field_count(); ++i) {
        const auto& info = source.unknown_fields().field(i);
        if (info.number() != 2 ||
            info.type() != google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED)
            continue;
        google::protobuf::UnknownFieldSet fields;
        // The nested bytes are parsed as a message of their own, and their field 2 varint is the
        // type. If no such field is found, `type` stays empty and the comparison fails.
        ASSERT_TRUE(fields.ParseFromString(info.length_delimited()));
        for (int j = 0; j < fields.field_count(); ++j)
            if (fields.field(j).number() == 2)
                type = fields.field(j).varint();
    }
    EXPECT_EQ(type, std::optional<std::uint64_t>(livekit_ffi::AUDIO_SOURCE_PLATFORM));
}

TEST(PulseAudio, SelfTestReportsTheMediaStack) {
    auto line = livekit::self_test(livekit::default_library_path());
    ASSERT_TRUE(line.ok()) << line.error().text();
    // The expected line names the pinned library version, the same one checked in
    // LoadsAtItsPinnedVersion.
    EXPECT_EQ(*line, "self-test ok: media stack 0.12.80 ready for audio");
}

} // namespace
