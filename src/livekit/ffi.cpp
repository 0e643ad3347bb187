/*
 * Loads the media library once per process with dlopen, binds the six C functions this program
 * calls, checks the version the library reports, and initialises it with on_event as its single
 * callback. Log and panic events are parsed and filtered into the program's log on the library's
 * thread; every other event is copied and handed to the one registered sink. Requests serialise a
 * protobuf message, call the library and parse its answer. Handles drop through Library::get(),
 * which the destructor clears first, so anything released after the library's end is forgotten
 * rather than dropped.
 */
#include "livekit/ffi.h"

#include "livekit/uniffi.h"
#include "logging.h"

#include <algorithm>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <utility>

// In the Node-API stand-ins (napi_stubs.c), which the library needs loaded first.
extern "C" int tellvane_napi_stub_count(void);

namespace livekit {

namespace {

using Callback = void (*)(const std::uint8_t*, std::size_t);

// A library-side logger that hands records over is only worth its cost when
// someone reads them: with capture on it reports every level as enabled.
bool capture_logs() {
    // Only the Error threshold is checked: when even errors of this target are off, the library is
    // told not to capture, and no log batches arrive at all. Finer filtering happens per record in
    // log_records.
    return logging::enabled(logging::target::livekit, logging::Level::Error);
}

// Any level not listed falls to Trace, the least severe, so such a record is shown only when
// tracing is on.
logging::Level level_of(int level) {
    switch (level) {
    case livekit_ffi::LOG_ERROR:
        return logging::Level::Error;
    case livekit_ffi::LOG_WARN:
        return logging::Level::Warn;
    case livekit_ffi::LOG_INFO:
        return logging::Level::Info;
    case livekit_ffi::LOG_DEBUG:
        return logging::Level::Debug;
    default:
        return logging::Level::Trace;
    }
}

// The first bytes of an FfiEvent whose field is the log batch (18, length-delimited).
constexpr std::uint8_t logs_tag[] = {0x92, 0x01};
constexpr std::uint8_t panic_tag[] = {0xa2, 0x01};

// Looks only at the first two bytes, and a buffer shorter than two never matches, so on_event can
// route an event without parsing it.
bool starts_with(const std::uint8_t* data, std::size_t size, const std::uint8_t (&tag)[2]) {
    return size >= 2 && data[0] == tag[0] && data[1] == tag[1];
}

// Library records are few unless asked for; each is filtered here, on the
// library's thread, so that what the filter drops costs next to nothing.
void log_records(const std::uint8_t* data, std::size_t size) {
    livekit_ffi::FfiEvent event;
    // An event that does not parse is dropped without a word.
    if (!event.ParseFromArray(data, static_cast<int>(size)))
        return;
    // A panic event carries no records, so it returns once its message is logged.
    if (event.has_panic()) {
        logging::error(logging::target::livekit,
                       "the media library failed inside: " + event.panic().message());
        return;
    }
    for (const auto& record : event.logs().records()) {
        const auto level = level_of(record.level());
        if (logging::enabled(logging::target::livekit, level))
            logging::log(logging::target::livekit, level,
                         record.target() + ": " + record.message());
    }
}

// Shared by on_event and the two sink setters. sink_listener records who set the sink, so that a
// clear from an earlier listener leaves a later one's sink in place.
std::mutex sink_mutex;
std::shared_ptr<const EventSink> sink;
const void* sink_listener = nullptr;

} // namespace

struct Library::Api {
    void (*initialize)(Callback, bool, const char*, const char*) = nullptr;
    std::uint64_t (*request)(const std::uint8_t*, std::size_t, const std::uint8_t**,
                             std::size_t*) = nullptr;
    bool (*drop_handle)(std::uint64_t) = nullptr;
    void (*dispose)() = nullptr;
    RustBuffer (*build_version)(RustCallStatus*) = nullptr;
    void (*free_buffer)(RustBuffer, RustCallStatus*) = nullptr;
};

std::string default_library_path() {
    Dl_info info{};
    // dladdr names the file holding the stubs. The library name goes after its last slash, so
    // /opt/app/lib/libx.so gives /opt/app/lib/liblivekit_ffi.so. With no slash, or when dladdr
    // fails, the bare name is left to dlopen's own search.
    if (dladdr(reinterpret_cast<void*>(&tellvane_napi_stub_count), &info) == 0 ||
        info.dli_fname == nullptr)
        return "liblivekit_ffi.so";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           "liblivekit_ffi.so";
}

namespace {

std::mutex open_mutex;
Library* opened = nullptr;

// A missing symbol leaves `out` null and gives false.
template <class F> bool bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

} // namespace

Result<Library*> Library::open(const std::string& path) {
    // The lock is held for the whole load, so concurrent first calls load the library only once.
    std::lock_guard lock(open_mutex);
    if (opened != nullptr)
        return opened;
    // The library binds its Node-API imports at load; make sure they are there.
    if (tellvane_napi_stub_count() <= 0)
        return Error("can't load the media library", {"its Node-API stand-ins are missing"});

    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return Error("can't load the media library", {why != nullptr ? why : path});
    }
    auto api = std::make_unique<Api>();
    // Every bind runs while the list is being built, before the loop starts. The first missing
    // name in list order is the one reported.
    for (auto [ok, name] : {
             std::pair{bind(handle, "livekit_ffi_initialize", api->initialize),
                       "livekit_ffi_initialize"},
             std::pair{bind(handle, "livekit_ffi_request", api->request), "livekit_ffi_request"},
             std::pair{bind(handle, "livekit_ffi_drop_handle", api->drop_handle),
                       "livekit_ffi_drop_handle"},
             std::pair{bind(handle, "livekit_ffi_dispose", api->dispose), "livekit_ffi_dispose"},
             std::pair{bind(handle, "uniffi_livekit_ffi_fn_func_build_version", api->build_version),
                       "uniffi_livekit_ffi_fn_func_build_version"},
             std::pair{bind(handle, "ffi_livekit_ffi_rustbuffer_free", api->free_buffer),
                       "ffi_livekit_ffi_rustbuffer_free"},
         }) {
        if (!ok) {
            dlclose(handle);
            return Error("can't load the media library",
                         {path + " has no function " + std::string(name)});
        }
    }

    // The version buffer is freed whether the call succeeded or not; on failure the error buffer
    // is freed as well.
    RustCallStatus status{};
    RustBuffer buffer = api->build_version(&status);
    std::string version;
    if (status.code == 0 && buffer.data != nullptr)
        version.assign(reinterpret_cast<const char*>(buffer.data), buffer.len);
    RustCallStatus freed{};
    api->free_buffer(buffer, &freed);
    if (status.code != 0) {
        api->free_buffer(status.error_buf, &freed);
        dlclose(handle);
        return Error("can't load the media library", {"it does not tell its version"});
    }
    // An exact string match: "0.12.81" is refused just like any other version.
    if (version != library_version) {
        dlclose(handle);
        return Error("can't load the media library",
                     {"it is version " + version + ", and this program needs " +
                      std::string(library_version)});
    }

    // Never unloaded: the library keeps threads of its own running.
    static Library library;
    // The Api is released into the static library and never freed, since the library is never
    // unloaded.
    library.api_ = api.release();
    library.version_ = std::move(version);
    // The callback may fire before `opened` is set; on_event is static and reads only the sink
    // state, so it needs no Library pointer.
    library.api_->initialize(&Library::on_event, capture_logs(), "cpp", TELLVANE_VERSION);
    opened = &library;
    return opened;
}

Library* Library::get() {
    std::lock_guard lock(open_mutex);
    return opened;
}

Library::~Library() {
    // The process is ending, and the library with it: what is still kept
    // goes without dropping its handles into a library that may still be
    // working on them.
    {
        std::lock_guard lock(open_mutex);
        opened = nullptr;
    }
    // The held holders are destroyed at the end of the destructor, after `opened` has been
    // cleared, so their handles find no library and are not dropped.
    std::vector<std::shared_ptr<void>> held;
    {
        std::lock_guard lock(kept_mutex_);
        held.swap(kept_);
    }
}

void Library::keep(std::shared_ptr<void> holder) {
    std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(holder));
}

// Matched by raw pointer; a holder that is not kept is ignored. `gone` is destroyed only after the
// lock is released.
void Library::let_go(const void* holder) {
    std::shared_ptr<void> gone;
    {
        std::lock_guard lock(kept_mutex_);
        const auto found = std::find_if(kept_.begin(), kept_.end(),
                                        [&](const auto& kept) { return kept.get() == holder; });
        if (found == kept_.end())
            return;
        gone = std::move(*found);
        kept_.erase(found);
    }
    // Outside the lock: letting go may drop handles.
}

void Library::on_event(const std::uint8_t* data, std::size_t size) {
    // Log and panic events never reach the sink.
    if (starts_with(data, size, logs_tag) || starts_with(data, size, panic_tag)) {
        log_records(data, size);
        return;
    }
    std::shared_ptr<const EventSink> target;
    {
        std::lock_guard lock(sink_mutex);
        // The copy keeps the sink alive outside the lock, even when set_event_sink or
        // clear_event_sink replaces it during the call.
        target = sink;
    }
    if (target)
        (*target)(std::string(reinterpret_cast<const char*>(data), size));
}

void Library::set_event_sink(const void* listener, EventSink next) {
    std::lock_guard lock(sink_mutex);
    // An empty function clears both the sink and its listener.
    sink = next ? std::make_shared<const EventSink>(std::move(next)) : nullptr;
    sink_listener = sink ? listener : nullptr;
}

void Library::clear_event_sink(const void* listener) {
    // `gone` is declared before the lock, so the old sink is destroyed after sink_mutex is
    // released.
    std::shared_ptr<const EventSink> gone;
    std::lock_guard lock(sink_mutex);
    if (sink_listener != listener)
        return;
    gone = std::exchange(sink, nullptr);
    sink_listener = nullptr;
}

Result<livekit_ffi::FfiResponse> Library::request(const livekit_ffi::FfiRequest& request) {
    const std::string bytes = request.SerializeAsString();
    const std::uint8_t* answer = nullptr;
    std::size_t answer_size = 0;
    // The answer bytes belong to the library under answer_handle; an id of zero means a refusal.
    // The response is parsed before the handle drops at return.
    FfiHandle answer_handle(api_->request(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size(), &answer, &answer_size));
    if (!answer_handle)
        return Error("the media library refused a request");
    livekit_ffi::FfiResponse response;
    if (!response.ParseFromArray(answer, static_cast<int>(answer_size)))
        return Error("the media library gave an unreadable answer");
    return response;
}

void Library::drop_handle(std::uint64_t id) {
    api_->drop_handle(id);
}

FfiHandle& FfiHandle::operator=(FfiHandle&& other) noexcept {
    // Without this check, a self-assignment would drop its own handle and keep the dead id.
    if (this != &other) {
        reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void FfiHandle::reset() {
    // The id is cleared first, so a second reset does nothing. Zero ids are never dropped.
    const auto id = std::exchange(id_, 0);
    if (id == 0)
        return;
    if (auto* library = Library::get())
        library->drop_handle(id);
}

FfiHandle own(const livekit_ffi::Owned& owned) {
    return FfiHandle(owned.handle().id());
}

} // namespace livekit
