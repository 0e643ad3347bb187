// The bytes of every request the room client sends, pinned. A change of our
// protocol file (a field renumbered, a default set differently) shows here;
// the real library's own reading of the same requests is checked in
// test_livekit_real.cpp.
#include "livekit/requests.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace rq = livekit::requests;

// Lower-case hex, two digits per byte, high nibble first. For example, byte 0x9f gives digits[9] =
// '9' and digits[15] = 'f'. Reading through unsigned char keeps bytes of 0x80 and above from going
// negative.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The fixtures are read from the test data directory. A missing file is recorded by the EXPECT,
// and nlohmann's parse then throws on the unreadable stream.
nlohmann::json fixtures() {
    std::ifstream in(std::string(TELLVANE_TEST_DATA) + "/livekit_requests.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
}

TEST(Wire, RequestsAreEncodedAsPinned) {
    const auto pinned = fixtures();
    // Each name keys a hex string in the fixture. local_track_mute is pinned twice, once for each
    // mute value.
    const std::pair<const char*, livekit_ffi::FfiRequest> cases[] = {
        {"connect", rq::connect("wss://media.example/room", "tok")},
        {"ready_for_room_event", rq::ready_for_room_event(7)},
        {"disconnect", rq::disconnect(7)},
        {"new_platform_audio", rq::new_platform_audio()},
        {"new_audio_source", rq::new_audio_source(9)},
        {"create_audio_track", rq::create_audio_track(10)},
        {"local_track_mute", rq::local_track_mute(11, true)},
        {"local_track_unmute", rq::local_track_mute(11, false)},
        {"publish_track", rq::publish_track(8, 11)},
        {"publish_sip_dtmf", rq::publish_sip_dtmf(8, 11, "#")},
    };
    // Equal sizes, together with the per-name lookup below, mean that no fixture entry goes
    // unchecked and none is missing.
    ASSERT_EQ(pinned.size(), std::size(cases));
    for (const auto& [name, request] : cases) {
        ASSERT_TRUE(pinned.contains(name)) << name;
        // Bytes are compared as hex, so a mismatch prints readably next to the fixture string.
        EXPECT_EQ(hex(request.SerializeAsString()), pinned[name].get<std::string>()) << name;
    }
}

// The field numbers of the library version we pin.
TEST(Wire, FieldNumbersAreTheLibrarys) {
    // A message's descriptor, the name of one of its fields, and the field number expected for
    // that name.
    struct Case {
        const google::protobuf::Descriptor* message;
        const char* field;
        int number;
    };
    namespace f = livekit_ffi;
    // Responses and events number their oneof members apart from requests; new_platform_audio, for
    // example, is 77 as a request and 76 as a response. Each list is therefore pinned on its own.
    const Case cases[] = {
        {f::FfiRequest::descriptor(), "connect", 3},
        {f::FfiRequest::descriptor(), "disconnect", 4},
        {f::FfiRequest::descriptor(), "publish_track", 5},
        {f::FfiRequest::descriptor(), "publish_sip_dtmf", 14},
        {f::FfiRequest::descriptor(), "create_audio_track", 16},
        {f::FfiRequest::descriptor(), "local_track_mute", 17},
        {f::FfiRequest::descriptor(), "new_audio_source", 26},
        {f::FfiRequest::descriptor(), "new_platform_audio", 77},
        {f::FfiRequest::descriptor(), "ready_for_room_event", 83},
        {f::FfiResponse::descriptor(), "connect", 3},
        {f::FfiResponse::descriptor(), "new_audio_source", 26},
        {f::FfiResponse::descriptor(), "new_platform_audio", 76},
        {f::FfiResponse::descriptor(), "ready_for_room_event", 82},
        {f::FfiEvent::descriptor(), "room_event", 1},
        {f::FfiEvent::descriptor(), "connect", 5},
        {f::FfiEvent::descriptor(), "disconnect", 7},
        {f::FfiEvent::descriptor(), "publish_track", 9},
        {f::FfiEvent::descriptor(), "logs", 18},
        {f::FfiEvent::descriptor(), "panic", 20},
        {f::FfiEvent::descriptor(), "publish_sip_dtmf", 21},
        {f::ConnectRequest::descriptor(), "options", 3},
        {f::RoomOptions::descriptor(), "auto_subscribe", 1},
        {f::ConnectCallback::descriptor(), "error", 2},
        {f::ConnectCallback::descriptor(), "result", 3},
        {f::PublishSipDtmfRequest::descriptor(), "destination_identities", 4},
        {f::NewAudioSourceRequest::descriptor(), "platform_audio_handle", 6},
        {f::TrackPublishOptions::descriptor(), "source", 7},
        {f::RoomEvent::descriptor(), "participant_disconnected", 3},
        {f::RoomEvent::descriptor(), "track_subscribed", 9},
        {f::RoomEvent::descriptor(), "disconnected", 22},
        {f::RoomEvent::descriptor(), "reconnecting", 23},
        {f::RoomEvent::descriptor(), "reconnected", 24},
        {f::RoomEvent::descriptor(), "eos", 26},
        {f::RoomEvent::descriptor(), "data_packet_received", 27},
        {f::DataPacketReceived::descriptor(), "user", 4},
        {f::UserPacket::descriptor(), "data", 1},
    };
    for (const auto& c : cases) {
        // FindFieldByName returns null for a renamed or removed field, and the ASSERT stops there
        // before the null is used.
        const auto* field = c.message->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr) << c.message->name() << "." << c.field;
        EXPECT_EQ(field->number(), c.number) << c.message->name() << "." << c.field;
    }
    // Both enum values are pinned as well, because the real-library tests compare decoded values
    // against these constants.
    EXPECT_EQ(f::SOURCE_MICROPHONE, 2);
    EXPECT_EQ(f::AUDIO_SOURCE_PLATFORM, 1);
}

} // namespace
