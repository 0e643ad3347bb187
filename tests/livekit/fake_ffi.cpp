// The fake media library. It reads requests with its own copy of the
// protocol (package fake_wire), so its encoding is not the client's.
#include "fake_ffi.h"

#include "fake_ffi.pb.h"
#include "livekit/uniffi.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace w = fake_wire;

namespace {

using Callback = void (*)(const std::uint8_t*, std::size_t);

// Delivers events one at a time from its own thread.
class EventThread {
public:
    // The worker thread starts in the initializer list. `thread_` is declared last, so the mutex,
    // both condition variables and the queue already exist when `loop()` first runs.
    EventThread() : thread_([this] { loop(); }) {}
    // `stop_` is set under the lock and then notified, which wakes `loop()` even while it waits.
    // Any events still queued at that point are never delivered, because `loop()` returns on
    // `stop_` before popping.
    ~EventThread() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Events are appended in call order, so the callback sees them in the order `push` ran,
    // whichever threads called it.
    void push(std::string event) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(event));
        }
        cv_.notify_all();
    }
    // Waits for both an empty queue and no running callback. `busy_` covers the event already
    // popped; an empty queue alone would let `flush` return while the last callback is still
    // running.
    void flush() {
        std::unique_lock lock(m_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }
    // `loop()` copies the callback once per event, so a change applies from the next event it
    // pops.
    void set_callback(Callback cb) {
        std::lock_guard lock(m_);
        callback_ = cb;
    }

private:
    // The lock is held except while the callback runs, so `push` and `set_callback` can proceed
    // during a callback. Events popped while no callback is set are discarded.
    void loop() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            std::string event = std::move(queue_.front());
            queue_.pop_front();
            // `busy_` is set before unlocking, so `flush` sees work in progress from the pop until
            // the callback has returned.
            busy_ = true;
            Callback cb = callback_;
            lock.unlock();
            if (cb != nullptr)
                cb(reinterpret_cast<const std::uint8_t*>(event.data()), event.size());
            lock.lock();
            busy_ = false;
            // Notified after every event. `flush` rechecks its predicate, so it keeps waiting if
            // more events were pushed in the meantime.
            idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool stop_ = false;
    Callback callback_ = nullptr;
    std::thread thread_;
};

// Every field is guarded by `m`, and each entry point below takes that lock. Event delivery uses
// the `EventThread`'s own mutex instead.
struct State {
    std::mutex m;
    // Returned by `build_version` and changed by `set_version`.
    std::string version = "0.12.80";
    bool capture = false;
    // `give` pre-increments, so the first handle is 1001. Async ids draw from the same counter, so
    // an async id never equals a handle.
    std::uint64_t next_id = 1000;
    // For request answers the bytes are the serialized response whose pointer the client reads, so
    // that memory stays valid until the client drops the handle.
    std::map<std::uint64_t, std::string> live; // handle -> bytes it owns
    std::vector<fake_ffi::Call> calls;
    std::vector<fake_ffi::Drop> drops;
    // Drops of handles not in `live`. It also counts subscribed tracks that the client had already
    // dropped when `close_room` ran.
    int bad_drops = 0;
    int panics = 0;
    // Each holds the text for the next request of its kind. `take()` clears it, so exactly one
    // request fails.
    std::optional<std::string> connect_failure, publish_failure, dtmf_failure, audio_failure;
    // Only a successful connect overwrites this; a failed one leaves the previous join in place.
    fake_ffi::Joined joined;
    // The subscribed tracks of each room, which its close drops again.
    std::map<std::uint64_t, std::vector<std::uint64_t>> tracks;
    // A one-shot flag, cleared by the connect that consumes it.
    bool hold_connect = false;
    // Connects held back: their answers.
    std::vector<std::string> held_connects;
    bool hold_disconnect = false;
    // Disconnects held back: room handle and async id.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    // When set, `livekit_ffi_initialize` calls it and then never returns.
    std::function<void()> hold_initialize;
};

// A function-local static, built on first use; its initialization is thread-safe by the language
// rules.
State& state() {
    static State s;
    return s;
}

// Built on first use. At program exit its destructor stops and joins the delivery thread.
EventThread& events() {
    static EventThread thread;
    return thread;
}

// Callers must hold `s.m`. Example: with `next_id` at 1000, the call stores an entry under 1001
// and returns 1001.
std::uint64_t give(State& s, std::string bytes = {}) {
    const auto id = ++s.next_id;
    s.live.emplace(id, std::move(bytes));
    return id;
}

// Writes the id into the handle of the given `Owned` message.
void set(w::Owned* owned, std::uint64_t id) {
    owned->mutable_handle()->set_id(id);
}

// Returns the scripted failure, if any, and clears it in the same step.
std::optional<std::string> take(std::optional<std::string>& failure) {
    return std::exchange(failure, std::nullopt);
}

// A room's close, as the library does it: it looks the room up (a missing
// one panics the task, and no callback comes), drops the handles of the
// room's subscribed tracks, leaving placeholders for the client to drop, and
// then ends the room's events and answers.
std::vector<std::string> close_room(State& s, std::uint64_t room, std::uint64_t async_id) {
    // A room the client has already dropped counts as a panic and yields no events, so that
    // disconnect never gets an answer.
    if (!s.live.contains(room)) {
        ++s.panics;
        return {};
    }
    // Tracks that are still live stay in `live` for the client to drop later. A track the client
    // dropped too early counts as a bad drop.
    for (auto track : s.tracks[room])
        if (!s.live.contains(track))
            ++s.bad_drops; // "Attempted to drop unknown FFI handle"
    // Erased, so a second close of the same room does not count its tracks again.
    s.tracks.erase(room);
    // The room's end-of-stream event comes before the disconnect answer, and they are pushed in
    // that order.
    w::FfiEvent eos;
    eos.mutable_room_event()->set_room_handle(room);
    eos.mutable_room_event()->mutable_eos();
    w::FfiEvent done;
    done.mutable_disconnect()->set_async_id(async_id);
    return {eos.SerializeAsString(), done.SerializeAsString()};
}

// The answer to one request, and the callbacks it schedules.
w::FfiResponse answer(State& s, const w::FfiRequest& request, std::vector<std::string>& later) {
    // If no message is set, `livekit_ffi_request` returns 0.
    w::FfiResponse response;
    switch (request.message_case()) {
    case w::FfiRequest::kConnect: {
        // The same async id goes into both the immediate response and the later event, which lets
        // the client pair them.
        const auto id = ++s.next_id;
        response.mutable_connect()->set_async_id(id);
        w::FfiEvent event;
        auto* done = event.mutable_connect();
        done->set_async_id(id);
        if (auto failure = take(s.connect_failure)) {
            done->set_error(*failure);
        } else {
            auto* result = done->mutable_result();
            // Four fresh handles, in field order. Example: after async id 1001, the room is 1002,
            // the local participant 1003, the remote participant 1004 and the remote publication
            // 1005.
            s.joined = {give(s), give(s), give(s), give(s)};
            set(result->mutable_room(), s.joined.room);
            set(result->mutable_local_participant(), s.joined.local_participant);
            auto* remote = result->add_participants();
            set(remote->mutable_participant(), s.joined.remote_participant);
            set(remote->add_publications(), s.joined.remote_publication);
        }
        // `exchange` reads and clears the flag in one step, so only this connect is held. Its
        // event waits in `held_connects` until `answer_held_connects`.
        if (std::exchange(s.hold_connect, false))
            s.held_connects.push_back(event.SerializeAsString());
        else
            later.push_back(event.SerializeAsString());
        break;
    }
    // Acknowledged with an empty message; no event follows.
    case w::FfiRequest::kReadyForRoomEvent:
        response.mutable_ready_for_room_event();
        break;
    case w::FfiRequest::kDisconnect: {
        const auto id = ++s.next_id;
        response.mutable_disconnect()->set_async_id(id);
        const auto room = request.disconnect().room_handle();
        // A held disconnect stores the room and the async id. `close_room` then runs only in
        // `answer_held_disconnects`, so the room lookup happens at that later time.
        if (std::exchange(s.hold_disconnect, false))
            s.held.emplace_back(room, id);
        else
            later = close_room(s, room, id);
        break;
    }
    case w::FfiRequest::kPublishTrack: {
        const auto id = ++s.next_id;
        response.mutable_publish_track()->set_async_id(id);
        w::FfiEvent event;
        event.mutable_publish_track()->set_async_id(id);
        if (auto failure = take(s.publish_failure))
            event.mutable_publish_track()->set_error(*failure);
        else
            set(event.mutable_publish_track()->mutable_publication(), give(s));
        later.push_back(event.SerializeAsString());
        break;
    }
    case w::FfiRequest::kPublishSipDtmf: {
        const auto id = ++s.next_id;
        response.mutable_publish_sip_dtmf()->set_async_id(id);
        w::FfiEvent event;
        event.mutable_publish_sip_dtmf()->set_async_id(id);
        // On success the event carries only the async id.
        if (auto failure = take(s.dtmf_failure))
            event.mutable_publish_sip_dtmf()->set_error(*failure);
        later.push_back(event.SerializeAsString());
        break;
    }
    // Answered directly in the response; no event follows.
    case w::FfiRequest::kNewPlatformAudio:
        if (auto failure = take(s.audio_failure))
            response.mutable_new_platform_audio()->set_error(*failure);
        else
            set(response.mutable_new_platform_audio()->mutable_platform_audio(), give(s));
        break;
    case w::FfiRequest::kNewAudioSource:
        set(response.mutable_new_audio_source()->mutable_source(), give(s));
        break;
    case w::FfiRequest::kCreateAudioTrack:
        set(response.mutable_create_audio_track()->mutable_track(), give(s));
        break;
    // Echoes back the requested mute state.
    case w::FfiRequest::kLocalTrackMute:
        response.mutable_local_track_mute()->set_muted(request.local_track_mute().mute());
        break;
    // Other kinds leave the response unset, so the request returns 0.
    default:
        break;
    }
    return response;
}

} // namespace

extern "C" {

// The two string arguments are ignored. The capture flag is recorded before the hold, so
// `captures_logs` reflects it even for a held initialize.
FAKE_FFI_API void livekit_ffi_initialize(Callback cb, bool capture_logs, const char*, const char*) {
    std::function<void()> held;
    {
        std::lock_guard lock(state().m);
        state().capture = capture_logs;
        held = state().hold_initialize;
    }
    // The held function is called outside the lock, so it may call other `fake_ffi` functions.
    // Afterwards this thread sleeps forever and never installs the callback.
    if (held) {
        held();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Until this runs, the delivery thread discards every event it pops.
    events().set_callback(cb);
}

FAKE_FFI_API std::uint64_t livekit_ffi_request(const std::uint8_t* data, std::size_t len,
                                               const std::uint8_t** res_ptr, std::size_t* res_len) {
    auto& s = state();
    std::vector<std::string> later;
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(s.m);
        std::string bytes(reinterpret_cast<const char*>(data), len);
        s.calls.push_back({bytes, std::this_thread::get_id()});
        w::FfiRequest request;
        // Returning 0 here leaves `res_ptr` and `res_len` untouched.
        if (!request.ParseFromString(bytes))
            return 0;
        const w::FfiResponse response = answer(s, request, later);
        if (response.message_case() == w::FfiResponse::MESSAGE_NOT_SET)
            return 0;
        // The answer becomes a handle of its own. The client must drop it, and `live_handles()`
        // lists it until then.
        handle = give(s, response.SerializeAsString());
        // `std::map` nodes never move, so this pointer stays valid across later insertions until
        // the handle is erased.
        const auto& kept = s.live[handle];
        *res_ptr = reinterpret_cast<const std::uint8_t*>(kept.data());
        *res_len = kept.size();
    }
    // The events are pushed before this function returns. An event for an async id can therefore
    // reach the callback before the caller has read the response that carries that id.
    for (auto& event : later)
        events().push(std::move(event));
    return handle;
}

// Every call is recorded, failed ones included, together with the calling thread for the tests'
// thread checks.
FAKE_FFI_API bool livekit_ffi_drop_handle(std::uint64_t handle) {
    auto& s = state();
    std::lock_guard lock(s.m);
    s.drops.push_back({handle, std::this_thread::get_id()});
    // An unknown or already-dropped handle is counted and reported as `false`.
    if (s.live.erase(handle) == 0) {
        ++s.bad_drops;
        return false;
    }
    return true;
}

FAKE_FFI_API void livekit_ffi_dispose() {}

// Always reports success. The buffer comes from `new[]` to pair with `delete[]` in
// `ffi_livekit_ffi_rustbuffer_free`; `len` and `capacity` both equal the version's length.
FAKE_FFI_API RustBuffer uniffi_livekit_ffi_fn_func_build_version(RustCallStatus* status) {
    status->code = 0;
    std::string version;
    {
        std::lock_guard lock(state().m);
        version = state().version;
    }
    RustBuffer buffer{};
    buffer.len = buffer.capacity = version.size();
    buffer.data = new std::uint8_t[version.size() + 1];
    std::memcpy(buffer.data, version.data(), version.size());
    return buffer;
}

// Frees only the data, which must come from `build_version`'s `new[]`.
FAKE_FFI_API void ffi_livekit_ffi_rustbuffer_free(RustBuffer buffer, RustCallStatus* status) {
    status->code = 0;
    delete[] buffer.data;
}

} // extern "C"

namespace fake_ffi {

// Takes effect at the next `build_version` call.
void set_version(std::string version) {
    std::lock_guard lock(state().m);
    state().version = std::move(version);
}

bool captures_logs() {
    std::lock_guard lock(state().m);
    return state().capture;
}

// A later call overwrites any text that has not been used yet; the same holds for the three
// functions below.
void fail_next_connect(std::string text) {
    std::lock_guard lock(state().m);
    state().connect_failure = std::move(text);
}

void fail_next_publish(std::string text) {
    std::lock_guard lock(state().m);
    state().publish_failure = std::move(text);
}

void fail_next_dtmf(std::string text) {
    std::lock_guard lock(state().m);
    state().dtmf_failure = std::move(text);
}

void fail_next_platform_audio(std::string text) {
    std::lock_guard lock(state().m);
    state().audio_failure = std::move(text);
}

// Live handles, the id counter, scripted failures and holds are left as they are.
void forget_history() {
    std::lock_guard lock(state().m);
    state().calls.clear();
    state().drops.clear();
    state().bad_drops = 0;
    state().panics = 0;
}

// A copy taken under the lock, so callers can read it while requests continue.
std::vector<Call> requests() {
    std::lock_guard lock(state().m);
    return state().calls;
}

std::vector<Drop> drops() {
    std::lock_guard lock(state().m);
    return state().drops;
}

// Only the ids; answer handles are included.
std::set<std::uint64_t> live_handles() {
    std::lock_guard lock(state().m);
    std::set<std::uint64_t> out;
    for (const auto& [id, bytes] : state().live)
        out.insert(id);
    return out;
}

int bad_drops() {
    std::lock_guard lock(state().m);
    return state().bad_drops;
}

int panics() {
    std::lock_guard lock(state().m);
    return state().panics;
}

// Has an effect only if set before the client calls initialize.
void hold_initialize(std::function<void()> held) {
    std::lock_guard lock(state().m);
    state().hold_initialize = std::move(held);
}

void hold_next_connect() {
    std::lock_guard lock(state().m);
    state().hold_connect = true;
}

// Releases every held connect at once, pushing the events outside the lock.
bool answer_held_connects() {
    std::vector<std::string> later;
    {
        std::lock_guard lock(state().m);
        later = std::exchange(state().held_connects, {});
    }
    for (auto& event : later)
        events().push(std::move(event));
    return !later.empty();
}

void hold_next_disconnect() {
    std::lock_guard lock(state().m);
    state().hold_disconnect = true;
}

// `any` is set for each held entry, even one whose room turns out to be missing and produces no
// events.
bool answer_held_disconnects() {
    std::vector<std::string> later;
    bool any = false;
    {
        std::lock_guard lock(state().m);
        // `exchange` empties the held list first, so each held disconnect is answered once.
        for (auto [room, id] : std::exchange(state().held, {})) {
            any = true;
            for (auto& event : close_room(state(), room, id))
                later.push_back(std::move(event));
        }
    }
    for (auto& event : later)
        events().push(std::move(event));
    return any;
}

Joined last_join() {
    std::lock_guard lock(state().m);
    return state().joined;
}

std::uint64_t give_handle() {
    std::lock_guard lock(state().m);
    return give(state());
}

// The track is tied to the room, so that room's `close_room` checks it.
std::uint64_t give_track(std::uint64_t room) {
    std::lock_guard lock(state().m);
    const auto id = give(state());
    state().tracks[room].push_back(id);
    return id;
}

std::uint64_t give_buffer(std::string bytes) {
    std::lock_guard lock(state().m);
    return give(state(), std::move(bytes));
}

// `at()` throws `std::out_of_range` for a handle that is not live. The address stays valid until
// the handle is dropped.
std::uint64_t buffer_address(std::uint64_t handle) {
    std::lock_guard lock(state().m);
    return reinterpret_cast<std::uint64_t>(state().live.at(handle).data());
}

// Queued behind anything already pushed, including events from earlier requests.
void deliver(std::string event) {
    events().push(std::move(event));
}

void flush() {
    events().flush();
}

} // namespace fake_ffi
