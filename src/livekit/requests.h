#pragma once
// Every request the room client sends, built in one place so that their
// bytes can be pinned by tests.

#include "ffi.pb.h"

#include <cstdint>
#include <string>

namespace livekit::requests {

// Joins with auto-subscribe on, the library's defaults otherwise.
livekit_ffi::FfiRequest connect(std::string url, std::string token);
livekit_ffi::FfiRequest ready_for_room_event(std::uint64_t room);
livekit_ffi::FfiRequest disconnect(std::uint64_t room);
livekit_ffi::FfiRequest new_platform_audio();
// A source fed by the platform audio device, with echo cancellation, noise
// suppression and gain control.
livekit_ffi::FfiRequest new_audio_source(std::uint64_t platform_audio);
// The local audio track "microphone".
livekit_ffi::FfiRequest create_audio_track(std::uint64_t source);
livekit_ffi::FfiRequest local_track_mute(std::uint64_t track, bool mute);
// Publishes with the source set to the microphone.
livekit_ffi::FfiRequest publish_track(std::uint64_t local_participant, std::uint64_t track);
// To every participant: no destination is named.
livekit_ffi::FfiRequest publish_sip_dtmf(std::uint64_t local_participant, std::uint32_t code,
                                         std::string digit);

} // namespace livekit::requests
