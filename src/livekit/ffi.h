#pragma once
// The media library: loading it, checking its version, and the two ways of
// talking to it: requests that answer at once, and events that its own
// threads deliver through one process-wide callback.

#include "error.h"
#include "ffi.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace livekit {

// The library this program is built and tested against.
inline constexpr std::string_view library_version = "0.12.80";

// Where the program finds the library: beside its Node-API stand-ins.
std::string default_library_path();

// What a callback of the library brings, copied out of its memory. Runs on a
// thread of the library: it must return at once.
using EventSink = std::function<void(std::string bytes)>;

// The loaded, initialised library. There is at most one per process; it
// stays loaded until the process ends, and its end comes with the process's:
// from then on no handle is dropped any more.
class Library {
public:
    // Loads the library at `path` on the first call and initialises it; later
    // calls give the same library whatever path they name. Fails when the
    // file cannot be loaded, lacks the functions this program calls, or is of
    // another version than library_version.
    static Result<Library*> open(const std::string& path);
    // The library if it was opened.
    static Library* get();

    const std::string& version() const { return version_; }

    // Sends one request and gives the library's answer.
    Result<livekit_ffi::FfiResponse> request(const livekit_ffi::FfiRequest& request);
    void drop_handle(std::uint64_t id);

    // Where events go from now on, on behalf of `listener`; without a sink
    // they are dropped (their handles leak in the library, which only
    // happens while nothing listens).
    void set_event_sink(const void* listener, EventSink sink);
    // No sink any more, unless another listener has set its own since.
    void clear_event_sink(const void* listener);

    // Keeps `holder` until let_go(holder) or the library's end, whichever
    // comes first: for handles the library still needs after whoever held
    // them has gone. At the library's end they are forgotten, not dropped.
    void keep(std::shared_ptr<void> holder);
    void let_go(const void* holder);

    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    Library() = default;
    struct Api;
    static void on_event(const std::uint8_t* data, std::size_t size);

    const Api* api_ = nullptr;
    std::string version_;
    std::mutex kept_mutex_;
    std::vector<std::shared_ptr<void>> kept_;
};

// One handle the library gave us; dropped exactly once, by its last owner
// (or never, after the library's end).
class FfiHandle {
public:
    FfiHandle() = default;
    explicit FfiHandle(std::uint64_t id) : id_(id) {}
    FfiHandle(FfiHandle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    FfiHandle& operator=(FfiHandle&& other) noexcept;
    FfiHandle(const FfiHandle&) = delete;
    FfiHandle& operator=(const FfiHandle&) = delete;
    ~FfiHandle() { reset(); }

    std::uint64_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset();

private:
    std::uint64_t id_ = 0;
};

// Takes ownership of the handle inside an owned message (zero when absent).
FfiHandle own(const livekit_ffi::Owned& owned);

} // namespace livekit
