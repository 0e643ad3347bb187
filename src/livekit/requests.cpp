/*
 * Builds the FfiRequest messages that the room client sends to the media library, one free
 * function per kind of request, each returning a new message with exactly one request member
 * filled. The functions keep no state and check no input. The integer handles they take link the
 * audio requests into a chain: new_audio_source takes a platform audio handle, create_audio_track
 * takes a source handle, and local_track_mute and publish_track take a track handle.
 */
#include "livekit/requests.h"

#include <utility>

namespace livekit::requests {

namespace ffi = livekit_ffi;

ffi::FfiRequest connect(std::string url, std::string token) {
    ffi::FfiRequest request;
    // mutable_connect selects the connect member of the request, and the setters below then fill
    // it in place.
    auto* connect = request.mutable_connect();
    connect->set_url(std::move(url));
    connect->set_token(std::move(token));
    // Only auto-subscribe is set among the options; every other option keeps the message's
    // default.
    connect->mutable_options()->set_auto_subscribe(true);
    return request;
}

ffi::FfiRequest ready_for_room_event(std::uint64_t room) {
    ffi::FfiRequest request;
    request.mutable_ready_for_room_event()->set_room_handle(room);
    return request;
}

ffi::FfiRequest disconnect(std::uint64_t room) {
    ffi::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(room);
    return request;
}

ffi::FfiRequest new_platform_audio() {
    ffi::FfiRequest request;
    // The member is selected with no fields set; without this call the request would carry no kind
    // at all.
    request.mutable_new_platform_audio();
    return request;
}

ffi::FfiRequest new_audio_source(std::uint64_t platform_audio) {
    ffi::FfiRequest request;
    auto* source = request.mutable_new_audio_source();
    source->set_type(ffi::AUDIO_SOURCE_PLATFORM);
    auto* options = source->mutable_options();
    options->set_echo_cancellation(true);
    options->set_noise_suppression(true);
    options->set_auto_gain_control(true);
    // The device decides its own rate and channels; the library still wants both.
    source->set_sample_rate(48000);
    source->set_num_channels(1);
    source->set_platform_audio_handle(platform_audio);
    return request;
}

ffi::FfiRequest create_audio_track(std::uint64_t source) {
    ffi::FfiRequest request;
    request.mutable_create_audio_track()->set_name("microphone");
    // A second mutable_create_audio_track call returns the same submessage, so the name and the
    // handle end up in one member.
    request.mutable_create_audio_track()->set_source_handle(source);
    return request;
}

ffi::FfiRequest local_track_mute(std::uint64_t track, bool mute) {
    ffi::FfiRequest request;
    request.mutable_local_track_mute()->set_track_handle(track);
    // Both setters write into the one local_track_mute member, which the first call created.
    request.mutable_local_track_mute()->set_mute(mute);
    return request;
}

ffi::FfiRequest publish_track(std::uint64_t local_participant, std::uint64_t track) {
    ffi::FfiRequest request;
    auto* publish = request.mutable_publish_track();
    publish->set_local_participant_handle(local_participant);
    publish->set_track_handle(track);
    publish->mutable_options()->set_source(ffi::SOURCE_MICROPHONE);
    return request;
}

ffi::FfiRequest publish_sip_dtmf(std::uint64_t local_participant, std::uint32_t code,
                                 std::string digit) {
    ffi::FfiRequest request;
    auto* dtmf = request.mutable_publish_sip_dtmf();
    dtmf->set_local_participant_handle(local_participant);
    dtmf->set_code(code);
    dtmf->set_digit(std::move(digit));
    return request;
}

} // namespace livekit::requests
