#include "livekit/client.h"

#include "async.h"
#include "livekit/requests.h"
#include "logging.h"

#include <array>
#include <coroutine>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace livekit {

namespace ffi = livekit_ffi;

std::string disconnect_reason_name(int reason) {
    static constexpr std::array<const char*, 17> names = {
        "UnknownReason",      "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
        "ParticipantRemoved", "RoomDeleted",     "StateMismatch",     "JoinFailure",
        "Migration",          "SignalClose",     "RoomClosed",        "UserUnavailable",
        "UserRejected",       "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
        "AgentError"};
    if (reason < 0 || static_cast<std::size_t>(reason) >= names.size())
        return names[0];
    return names[static_cast<std::size_t>(reason)];
}

namespace {

// An answer that comes later, as an event with the request's async id.
struct Pending {
    std::optional<ffi::FfiEvent> event;
    async::detail::WakerPtr waker;
    // Runs when the answer comes, whether or not anyone still waits for it.
    std::function<void()> then;
};

// The answer to one request as a source of async::select().
struct Answer {
    std::shared_ptr<Pending> pending;
    bool ready() const { return pending->event.has_value(); }
    ffi::FfiEvent take() { return std::move(*pending->event); }
    bool subscribe(const async::detail::WakerPtr& waker) {
        if (ready())
            return true;
        pending->waker = waker;
        return false;
    }
    void unsubscribe() { pending->waker.reset(); }
};

// One joined room until the library is done with it: where its events go
// (nowhere once it is closed or released), and the handles of the tracks
// subscribed in it. The library drops those itself when the room closes and
// leaves placeholders, so they go back after that, never before.
struct RoomSlot {
    async::Sender<room::RoomEvent> events;
    std::vector<FfiHandle> tracks;
};

// What a leaving room holds; the library's disconnect looks the room up, so
// the handles stay until it has answered.
struct RoomHandles {
    FfiHandle room;
    FfiHandle local; // dropped before the room
    RoomHandles(FfiHandle r, FfiHandle l) : room(std::move(r)), local(std::move(l)) {}
};

// The handles a callback carries, dropped when nobody waits for it.
void drop_handles(const ffi::FfiEvent& event) {
    if (event.has_connect() && event.connect().has_result()) {
        const auto& result = event.connect().result();
        own(result.room());
        own(result.local_participant());
        for (const auto& participant : result.participants()) {
            own(participant.participant());
            for (const auto& publication : participant.publications())
                own(publication);
        }
    } else if (event.has_publish_track() && event.publish_track().has_publication()) {
        own(event.publish_track().publication());
    }
}

std::optional<std::uint64_t> async_id_of(const ffi::FfiEvent& event) {
    switch (event.message_case()) {
    case ffi::FfiEvent::kConnect:
        return event.connect().async_id();
    case ffi::FfiEvent::kDisconnect:
        return event.disconnect().async_id();
    case ffi::FfiEvent::kPublishTrack:
        return event.publish_track().async_id();
    case ffi::FfiEvent::kPublishSipDtmf:
        return event.publish_sip_dtmf().async_id();
    default:
        return std::nullopt;
    }
}

} // namespace

// Lives while the client, a room of it or a room's leave needs it, and
// listens to the library all that time.
struct Client::Core : std::enable_shared_from_this<Client::Core> {
    Library* library = nullptr;
    std::shared_ptr<async::Executor> executor;
    std::chrono::milliseconds close_limit{CLOSE_LIMIT};
    std::chrono::milliseconds connect_limit{CONNECT_LIMIT};
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
    std::map<std::uint64_t, std::shared_ptr<RoomSlot>> rooms;
    // Leaves not answered yet. While there are any, the library keeps this
    // core, so that their handles outlive the client and its rooms.
    int leaving = 0;

    // Nothing waits for the library any more; a later client may listen already.
    ~Core() { library->clear_event_sink(this); }

    // Runs on the executor's thread, one event at a time.
    void deliver(const std::string& bytes) {
        ffi::FfiEvent event;
        if (!event.ParseFromString(bytes))
            return;
        if (event.has_room_event()) {
            on_room_event(event.room_event());
            return;
        }
        const auto id = async_id_of(event);
        if (!id)
            return;
        auto found = pending.find(*id);
        if (found == pending.end()) {
            drop_handles(event);
            return;
        }
        auto waiting = std::move(found->second);
        pending.erase(found);
        waiting->event = std::move(event);
        if (waiting->then)
            waiting->then();
        if (waiting->waker)
            waiting->waker->wake();
    }

    void on_room_event(const ffi::RoomEvent& event) {
        auto found = rooms.find(event.room_handle());
        RoomSlot* slot = found == rooms.end() ? nullptr : found->second.get();
        auto send = [&](room::RoomEvent out) {
            if (slot != nullptr)
                slot->events.send(std::move(out));
        };
        switch (event.message_case()) {
        case ffi::RoomEvent::kParticipantConnected:
            own(event.participant_connected().info());
            break;
        case ffi::RoomEvent::kParticipantDisconnected:
            send(room::event::ParticipantDisconnected{
                event.participant_disconnected().participant_identity()});
            break;
        case ffi::RoomEvent::kTrackPublished:
            own(event.track_published().publication());
            break;
        case ffi::RoomEvent::kTrackSubscribed: {
            FfiHandle track = own(event.track_subscribed().track());
            if (slot != nullptr)
                slot->tracks.push_back(std::move(track));
            send(room::event::TrackSubscribed{event.track_subscribed().participant_identity()});
            break;
        }
        case ffi::RoomEvent::kDisconnected:
            send(room::event::Disconnected{disconnect_reason_name(event.disconnected().reason())});
            break;
        case ffi::RoomEvent::kReconnecting:
            send(room::event::Reconnecting{});
            break;
        case ffi::RoomEvent::kReconnected:
            send(room::event::Reconnected{});
            break;
        case ffi::RoomEvent::kEos:
            if (slot != nullptr)
                rooms.erase(found);
            break;
        case ffi::RoomEvent::kDataPacketReceived: {
            const auto& packet = event.data_packet_received();
            if (!packet.has_user())
                break;
            const auto& data = packet.user().data();
            // The bytes live in the library until their handle goes: copy first.
            FfiHandle buffer(data.handle().id());
            if (slot != nullptr) {
                std::string payload;
                if (data.data().data_ptr() != 0 && data.data().data_len() != 0)
                    payload.assign(reinterpret_cast<const char*>(data.data().data_ptr()),
                                   data.data().data_len());
                send(room::event::DataReceived{std::move(payload)});
            }
            break;
        }
        default:
            break;
        }
    }

    // Registers a wait for the callback of the request that answered `id`.
    // Callbacks are handled on this thread after the current job, so
    // registering right after the request is never late.
    std::shared_ptr<Pending> expect(std::uint64_t id) {
        auto waiting = std::make_shared<Pending>();
        pending[id] = waiting;
        return waiting;
    }

    // From here on no event of the room reaches anyone; the stream ends.
    void end_events(std::uint64_t room) {
        if (auto found = rooms.find(room); found != rooms.end())
            found->second->events = {};
    }

    // Asks the library to leave the room and lets its handles go once it
    // has answered; the wait for that answer, or why the library refused.
    Result<std::shared_ptr<Pending>> leave(std::shared_ptr<RoomHandles> handles) {
        const auto id = handles->room.id();
        end_events(id);
        auto answer = library->request(requests::disconnect(id));
        if (!answer) {
            rooms.erase(id);
            return answer.error();
        }
        auto waiting = expect(answer->disconnect().async_id());
        if (leaving++ == 0)
            library->keep(shared_from_this());
        waiting->then = [this, id, handles = std::move(handles)] {
            rooms.erase(id);
            // Whoever delivered the answer still holds this core.
            if (--leaving == 0)
                library->let_go(this);
        };
        return waiting;
    }

    // Runs `work` on the executor's thread: now when already there.
    template <class F> void on_own_thread(F work) {
        if (executor->is_current())
            work();
        else
            executor->post(std::move(work));
    }
};

namespace {

struct CallbackAwaiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->event.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) {
        pending->waker = async::detail::make_waker(handle);
    }
    ffi::FfiEvent await_resume() {
        if (pending->waker)
            pending->waker->check();
        return std::move(*pending->event);
    }
};

QCoro::Task<ffi::FfiEvent> callback(std::shared_ptr<Pending> pending) {
    // A named awaiter: GCC 12 destroys the members of an aggregate made
    // inside a co_await expression twice (here the last reference to the
    // wait, freed while in use).
    CallbackAwaiter awaiter{std::move(pending)};
    co_return co_await awaiter;
}

Result<FfiHandle> new_platform_audio(Library& library) {
    auto response = library.request(requests::new_platform_audio());
    if (!response)
        return response.error().wrap("can't use the microphone and speaker");
    const auto& answer = response->new_platform_audio();
    if (answer.has_error())
        return Error("can't use the microphone and speaker", {answer.error()});
    FfiHandle handle = own(answer.platform_audio());
    if (!handle)
        return Error("can't use the microphone and speaker");
    return handle;
}

struct MicHandles {
    FfiHandle source;
    FfiHandle track;
};

Result<MicHandles> new_microphone(Library& library, std::uint64_t platform_audio) {
    MicHandles out;
    auto made = library.request(requests::new_audio_source(platform_audio));
    if (!made)
        return made.error().wrap("can't make the microphone source");
    out.source = own(made->new_audio_source().source());
    if (!out.source)
        return Error("can't make the microphone source");

    auto created = library.request(requests::create_audio_track(out.source.id()));
    if (!created)
        return created.error().wrap("can't make the microphone track");
    out.track = own(created->create_audio_track().track());
    if (!out.track)
        return Error("can't make the microphone track");
    return out;
}

class LiveDevice final : public room::AudioDevice {
public:
    explicit LiveDevice(FfiHandle handle) : handle_(std::move(handle)) {}
    std::uint64_t id() const { return handle_.id(); }

private:
    FfiHandle handle_;
};

class LiveMic final : public room::MicTrack {
public:
    LiveMic(Library& library, std::shared_ptr<room::AudioDevice> device, MicHandles handles)
        : library_(library), device_(std::move(device)), handles_(std::move(handles)) {}

    std::uint64_t track_id() const { return handles_.track.id(); }

    void set_muted(bool muted) override {
        if (auto answer = mute(muted); !answer)
            logging::warn(logging::target::livekit,
                          "muting the microphone: " + answer.error().text());
    }

    // The muted state the library reports afterwards.
    Result<bool> mute(bool muted) {
        auto answer = library_.request(requests::local_track_mute(handles_.track.id(), muted));
        if (!answer)
            return answer.error();
        return answer->local_track_mute().muted();
    }

private:
    Library& library_;
    std::shared_ptr<room::AudioDevice> device_; // kept in use while the track lives
    MicHandles handles_;                        // the track goes before its source
};

class LiveRoom final : public room::Room {
public:
    LiveRoom(std::shared_ptr<Client::Core> core, FfiHandle room, FfiHandle local)
        : core_(std::move(core)),
          handles_(std::make_shared<RoomHandles>(std::move(room), std::move(local))) {}

    ~LiveRoom() override {
        if (!handles_)
            return; // closed
        // Released without close(): leave the room all the same, without waiting.
        core_->on_own_thread([core = core_, handles = std::move(handles_)]() mutable {
            if (auto asked = core->leave(std::move(handles)); !asked)
                logging::warn(logging::target::livekit,
                              "leaving a released room: " + asked.error().text());
        });
    }

    // Nothing of the room or the track is used once the request is made: the
    // caller may let go of both while the answer is on its way.
    QCoro::Task<Status> publish(std::shared_ptr<room::MicTrack> track) override {
        auto* mic = dynamic_cast<LiveMic*>(track.get());
        if (mic == nullptr)
            co_return Error("can't publish the microphone", {"the track is not of this client"});
        auto answer = core_->library->request(requests::publish_track(local_id(), mic->track_id()));
        // The library holds the track from here; its drop is the caller's, beside its loop.
        track.reset();
        if (!answer)
            co_return answer.error().wrap("can't publish the microphone");
        const auto event = co_await callback(core_->expect(answer->publish_track().async_id()));
        const auto& done = event.publish_track();
        if (done.has_error())
            co_return Error("can't publish the microphone", {done.error()});
        // The publication is not needed: let it go at once.
        own(done.publication());
        co_return Status();
    }

    QCoro::Task<Status> dtmf(std::uint32_t code, std::string digit) override {
        auto answer =
            core_->library->request(requests::publish_sip_dtmf(local_id(), code, std::move(digit)));
        if (!answer)
            co_return answer.error().wrap("can't send the key");
        const auto event = co_await callback(core_->expect(answer->publish_sip_dtmf().async_id()));
        if (event.publish_sip_dtmf().has_error())
            co_return Error("can't send the key", {event.publish_sip_dtmf().error()});
        co_return Status();
    }

    // Waits for the library's answer at most the client's close limit; then
    // the room is released, and its handles go whenever the answer comes.
    QCoro::Task<Status> close() override {
        if (!handles_)
            co_return Status();
        auto asked = core_->leave(std::move(handles_));
        if (!asked)
            co_return asked.error().wrap("can't leave the room");
        Answer answer{std::move(*asked)};
        async::Timer limit = async::Timer::after(async::real_clock(), core_->close_limit);
        const auto won = co_await async::select(answer, limit);
        if (won.index() == 1)
            co_return Error("can't leave the room", {"the media library did not answer in time"});
        co_return Status();
    }

private:
    std::uint64_t local_id() const { return handles_ ? handles_->local.id() : 0; }

    std::shared_ptr<Client::Core> core_;
    std::shared_ptr<RoomHandles> handles_; // none once closed
};

} // namespace

Result<std::unique_ptr<Client>> Client::open(const std::string& library_path,
                                             std::chrono::milliseconds close_limit,
                                             std::chrono::milliseconds connect_limit) {
    auto library = Library::open(library_path);
    if (!library)
        return library.error();
    auto core = std::make_shared<Core>();
    core->library = *library;
    core->close_limit = close_limit;
    core->connect_limit = connect_limit;
    core->executor = async::Executor::current();
    std::weak_ptr<Core> weak = core;
    (*library)->set_event_sink(core.get(), [weak, executor = core->executor](std::string bytes) {
        executor->post([weak, bytes = std::move(bytes)] {
            if (auto core = weak.lock()) {
                core->deliver(bytes);
                return;
            }
            ffi::FfiEvent event;
            if (event.ParseFromString(bytes))
                drop_handles(event);
        });
    });
    return std::unique_ptr<Client>(new Client(std::move(core)));
}

// The core goes when nothing needs it any more, which may be later.
Client::~Client() = default;

QCoro::Task<Result<room::Connection>> Client::connect(std::string url, std::string token) {
    auto core = core_;
    auto answer = core->library->request(requests::connect(std::move(url), std::move(token)));
    if (!answer)
        co_return answer.error().wrap("can't join the room");
    std::shared_ptr<Pending> waiting = core->expect(answer->connect().async_id());
    Answer joining{waiting};
    async::Timer limit = async::Timer::after(async::real_clock(), core->connect_limit);
    auto won = co_await async::select(joining, limit);
    if (won.index() == 1) {
        // A join that comes after all is left at once: the library would
        // keep the agent in that room.
        waiting->then = [core = core.get(), late = waiting.get()] {
            if (!late->event->connect().has_result())
                return;
            const auto& result = late->event->connect().result();
            for (const auto& participant : result.participants()) {
                own(participant.participant());
                for (const auto& publication : participant.publications())
                    own(publication);
            }
            if (auto asked = core->leave(std::make_shared<RoomHandles>(
                    own(result.room()), own(result.local_participant())));
                !asked)
                logging::warn(logging::target::livekit,
                              "leaving a room joined too late: " + asked.error().text());
        };
        co_return Error("can't join the room", {"the media library did not answer in time"});
    }
    const ffi::FfiEvent event = std::move(std::get<0>(won));
    const auto& done = event.connect();
    if (!done.has_result())
        co_return Error("can't join the room",
                        {done.has_error() ? done.error() : "the media library gave no reason"});

    const auto& result = done.result();
    FfiHandle room_handle = own(result.room());
    FfiHandle local = own(result.local_participant());
    // Only the room and our own participant are needed; the rest go at once.
    for (const auto& participant : result.participants()) {
        own(participant.participant());
        for (const auto& publication : participant.publications())
            own(publication);
    }

    auto [sender, receiver] = async::channel<room::RoomEvent>();
    auto slot = std::make_shared<RoomSlot>();
    slot->events = std::move(sender);
    core->rooms[room_handle.id()] = slot;
    auto joined = std::make_shared<LiveRoom>(core, std::move(room_handle), std::move(local));

    // Without this the library holds the room's events and drops the room.
    if (auto readied =
            core->library->request(requests::ready_for_room_event(result.room().handle().id()));
        !readied)
        co_return readied.error().wrap("can't join the room");
    co_return room::Connection{std::move(joined), std::move(receiver)};
}

Result<std::shared_ptr<room::AudioDevice>> Client::audio_device() {
    auto handle = new_platform_audio(*core_->library);
    if (!handle)
        return handle.error();
    return std::shared_ptr<room::AudioDevice>(
        std::make_shared<LiveDevice>(std::move(handle).value()));
}

Result<std::shared_ptr<room::MicTrack>>
Client::microphone_track(std::shared_ptr<room::AudioDevice> device) {
    auto* live = dynamic_cast<LiveDevice*>(device.get());
    if (live == nullptr)
        return Error("can't make the microphone track", {"the device is not of this client"});
    auto handles = new_microphone(*core_->library, live->id());
    if (!handles)
        return handles.error();
    return std::shared_ptr<room::MicTrack>(
        std::make_shared<LiveMic>(*core_->library, std::move(device), std::move(handles).value()));
}

Result<bool> mute_microphone(room::MicTrack& track, bool muted) {
    auto* mic = dynamic_cast<LiveMic*>(&track);
    if (mic == nullptr)
        return Error("can't mute the microphone", {"the track is not of this client"});
    return mic->mute(muted);
}

Result<std::string> self_test(const std::string& library_path) {
    auto library = Library::open(library_path);
    if (!library)
        return library.error().wrap("no audio track");
    auto device = new_platform_audio(**library);
    if (!device)
        return device.error().wrap("no audio track");
    auto track = new_microphone(**library, device->id());
    if (!track)
        return track.error().wrap("no audio track");
    return "self-test ok: media stack " + (*library)->version() + " ready for audio";
}

} // namespace livekit
