#pragma once
// A stand-in for the media library with the same C functions. It answers
// every request the room client sends, hands out handles and checks that
// each is dropped once, and delivers events from a thread of its own, as the
// real library does. Tests script it through these functions.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define FAKE_FFI_API __attribute__((visibility("default")))

namespace fake_ffi {

struct Call {
    std::string bytes; // an encoded FfiRequest
    std::thread::id thread;
};

struct Drop {
    std::uint64_t handle = 0;
    std::thread::id thread;
};

// The handles of the last successful join.
struct Joined {
    std::uint64_t room = 0;
    std::uint64_t local_participant = 0;
    std::uint64_t remote_participant = 0;
    std::uint64_t remote_publication = 0;
};

FAKE_FFI_API void set_version(std::string version);
FAKE_FFI_API bool captures_logs();

// The next request of that kind fails with this text.
FAKE_FFI_API void fail_next_connect(std::string text);
FAKE_FFI_API void fail_next_publish(std::string text);
FAKE_FFI_API void fail_next_dtmf(std::string text);
FAKE_FFI_API void fail_next_platform_audio(std::string text);

// Forgets the requests and drops seen so far (handles stay as they are).
FAKE_FFI_API void forget_history();
FAKE_FFI_API std::vector<Call> requests();
FAKE_FFI_API std::vector<Drop> drops();
// Handles given out and not dropped yet, answers included.
FAKE_FFI_API std::set<std::uint64_t> live_handles();
// Drops of handles that were never given out or were dropped already, the
// library's own drops at a room's close included.
FAKE_FFI_API int bad_drops();
// Disconnects that found their room's handle gone (the real library's task
// panics, and the room is never left).
FAKE_FFI_API int panics();
// The next connect is answered only by answer_held_connects(); true when
// there was one to answer.
FAKE_FFI_API void hold_next_connect();
FAKE_FFI_API bool answer_held_connects();
// The next disconnect is answered only by answer_held_disconnects(); true
// when there was one to answer.
FAKE_FFI_API void hold_next_disconnect();
FAKE_FFI_API bool answer_held_disconnects();
FAKE_FFI_API Joined last_join();
// The library's initialize never returns from here on, as a library stuck in
// its start; `held` is called on the thread that calls it, first.
FAKE_FFI_API void hold_initialize(std::function<void()> held);

// A new live handle, for events that carry one.
FAKE_FFI_API std::uint64_t give_handle();
// A live handle of a track subscribed in that room. Like the real library,
// the fake keeps it with the room and drops it when the room is closed,
// leaving a placeholder that the client still drops.
FAKE_FFI_API std::uint64_t give_track(std::uint64_t room);
// A live handle owning a copy of `bytes`, which stay at buffer_address()
// until the handle is dropped.
FAKE_FFI_API std::uint64_t give_buffer(std::string bytes);
FAKE_FFI_API std::uint64_t buffer_address(std::uint64_t handle);

// Delivers an encoded FfiEvent from the library's thread, after what was
// delivered before.
FAKE_FFI_API void deliver(std::string event);
// Waits until every delivered event has been handed to the callback.
FAKE_FFI_API void flush();

} // namespace fake_ffi
