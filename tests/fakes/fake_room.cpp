#include "fakes/fake_room.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <utility>
#include <variant>

namespace fake {

// The media runtime as the library keeps it: made with the first room or
// device while there is none, and gone once the last of them has gone.
struct MediaRuntimes {
    std::mutex mutex;
    // holders counts live MediaHold objects; made numbers the runtimes made so far, so it is also
    // the current one's number; ended counts the times holders fell back to zero.
    int holders = 0;
    int made = 0;
    int ended = 0;
};

// Per-step pause state, indexed by static_cast<std::size_t>(Hold); holding is set by
// FakeRoomClient::hold and waiting counts the callers paused at each step.
struct Holds {
    mutable std::mutex mutex;
    std::condition_variable released;
    std::array<bool, 6> holding{};
    std::array<int, 6> waiting{};
    // The waits that do not block (closes, publishes, keys), each woken when
    // its sender goes.
    std::vector<async::Sender<std::monostate>> waits;
    // Told once per paused caller; block calls it with the mutex unlocked, wait calls it with the
    // mutex held.
    std::function<void(Hold)> on_held;
    // The longest a blocking step waits; every hold() call overwrites it for all steps.
    std::chrono::milliseconds limit = HOLD_LIMIT;

    // Blocks the calling thread while the step is held, at most HOLD_LIMIT.
    void block(Hold step) {
        // unique_lock rather than lock_guard, because the lock is dropped around the callback and
        // by wait_for.
        std::unique_lock lock(mutex);
        const auto i = static_cast<std::size_t>(step);
        if (!holding[i])
            return;
        ++waiting[i];
        // The callback is copied under the lock and run unlocked, so it may call held() or
        // release() without deadlocking on this mutex.
        if (auto told = on_held) {
            lock.unlock();
            told(step);
            lock.lock();
        }
        // Returns once release() clears the flag or limit runs out; after a timeout the step goes
        // on although still held.
        released.wait_for(lock, limit, [&] { return !holding[i]; });
        --waiting[i];
    }
    // The wait of a step that does not block while it is held, or none.
    std::optional<async::Receiver<std::monostate>> wait(Hold step) {
        std::lock_guard lock(mutex);
        const auto i = static_cast<std::size_t>(step);
        if (!holding[i])
            return std::nullopt;
        // The receiver completes once the sender is destroyed, which release() does; waiting for
        // this step is not lowered by the waiter and is reset in release().
        auto [sender, receiver] = async::channel<std::monostate>();
        waits.push_back(std::move(sender));
        ++waiting[i];
        if (on_held)
            on_held(step);
        return std::move(receiver);
    }
    void release() {
        // Senders are moved out under the lock and destroyed only at the end of this function, so
        // awaiting coroutines resume after the mutex is free.
        std::vector<async::Sender<std::monostate>> woken;
        {
            std::lock_guard lock(mutex);
            // Every step is cleared at once, so later calls pass straight through until hold() is
            // called again.
            holding.fill(false);
            woken.swap(waits);
            // Only the non-blocking steps are zeroed here; blocked threads lower their own count
            // as they wake.
            for (Hold step : {Hold::Close, Hold::Publish, Hold::Dtmf})
                waiting[static_cast<std::size_t>(step)] = 0;
        }
        released.notify_all();
    }
};

namespace {

// One room or device keeping the runtime.
class MediaHold {
public:
    // The first holder starts a new runtime. Example: a device arrives (holders 1, made 1, runtime
    // 1), a room joins it (holders 2, runtime 1), both go (ended 1), and the next device gets
    // runtime 2.
    explicit MediaHold(std::shared_ptr<MediaRuntimes> runtimes) : runtimes_(std::move(runtimes)) {
        std::lock_guard lock(runtimes_->mutex);
        if (runtimes_->holders++ == 0)
            ++runtimes_->made;
        runtime_ = runtimes_->made;
    }
    ~MediaHold() {
        std::lock_guard lock(runtimes_->mutex);
        if (--runtimes_->holders == 0)
            ++runtimes_->ended;
    }
    MediaHold(const MediaHold&) = delete;
    MediaHold& operator=(const MediaHold&) = delete;
    int runtime() const { return runtime_; }

private:
    std::shared_ptr<MediaRuntimes> runtimes_;
    int runtime_ = 0;
};

// Raises and lowers the shared live count behind audio_devices_in_use, and keeps the runtime
// through its MediaHold.
class FakeAudioDevice : public room::AudioDevice {
public:
    FakeAudioDevice(std::shared_ptr<std::atomic<int>> live, std::shared_ptr<MediaRuntimes> runtimes)
        : live_(std::move(live)), hold_(std::move(runtimes)) {
        ++*live_;
    }
    ~FakeAudioDevice() override { --*live_; }
    int runtime() const { return hold_.runtime(); }

private:
    std::shared_ptr<std::atomic<int>> live_;
    MediaHold hold_;
};

// Hands out a scripted failure and clears it, so each fail_next_* call affects exactly one later
// call.
std::optional<std::string> take(std::optional<std::string>& failure) {
    return std::exchange(failure, std::nullopt);
}

} // namespace

class FakeMicTrack : public room::MicTrack {
public:
    FakeMicTrack(std::shared_ptr<room::AudioDevice> device, std::shared_ptr<MicRecord> record,
                 std::shared_ptr<Holds> holds)
        : device_(std::move(device)), record_(std::move(record)), holds_(std::move(holds)) {}
    // Waits on TrackDrop first, so a test can see the track being dropped before the record shows
    // it gone; the record outlives the track through tracks().
    ~FakeMicTrack() override {
        holds_->block(Hold::TrackDrop);
        std::lock_guard lock(record_->mutex_);
        record_->alive_ = false;
    }
    // Each call is recorded in order, after any Mute hold; muted() reports the last value, false
    // if there was none.
    void set_muted(bool muted) override {
        holds_->block(Hold::Mute);
        std::lock_guard lock(record_->mutex_);
        record_->calls_.push_back(muted);
    }

private:
    std::shared_ptr<room::AudioDevice> device_;
    std::shared_ptr<MicRecord> record_;
    std::shared_ptr<Holds> holds_;
};

bool MicRecord::muted() const {
    std::lock_guard lock(mutex_);
    return !calls_.empty() && calls_.back();
}

std::vector<bool> MicRecord::mute_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool MicRecord::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

// The room handle the code under test holds.
class FakeRoom : public room::Room {
public:
    // The MediaHold sits in an optional so close() can give up the runtime while the handle lives
    // on.
    FakeRoom(std::shared_ptr<FakeRoomControl> control, std::shared_ptr<MediaRuntimes> runtimes)
        : control_(std::move(control)), hold_(std::in_place, std::move(runtimes)) {}

    // Dropping the handle ends the event stream, since resetting the sender closes it.
    ~FakeRoom() override {
        std::lock_guard lock(control_->mutex_);
        control_->dropped_ = true;
        control_->events_.reset();
    }

    // Neither step touches the room once it waits: the room may be gone
    // when it goes on.
    QCoro::Task<Status> publish(std::shared_ptr<room::MicTrack> track) override {
        // The control is copied into the coroutine frame and the track shared_ptr released before
        // any wait, so neither the room nor the track is kept alive by a held publish; the raw
        // pointer serves only to identify the track.
        std::shared_ptr<FakeRoomControl> control = control_;
        const room::MicTrack* published = track.get();
        track.reset();
        // With no holds object or no hold on Publish this continues at once.
        if (auto held = control->holds_ ? control->holds_->wait(Hold::Publish) : std::nullopt)
            (void)co_await held->recv();
        std::lock_guard lock(control->mutex_);
        ++control->publish_calls_;
        // A scripted failure still counts as a publish call but is not added to published().
        if (auto failure = take(control->publish_failure_))
            co_return Error(*failure);
        control->published_.push_back(published);
        co_return Status();
    }

    QCoro::Task<Status> dtmf(std::uint32_t code, std::string digit) override {
        std::shared_ptr<FakeRoomControl> control = control_;
        if (auto held = control->holds_ ? control->holds_->wait(Hold::Dtmf) : std::nullopt)
            (void)co_await held->recv();
        std::lock_guard lock(control->mutex_);
        if (auto failure = take(control->dtmf_failure_))
            co_return Error(*failure);
        control->dtmf_.push_back(Dtmf{code, std::move(digit)});
        co_return Status();
    }

    QCoro::Task<Status> close() override {
        if (auto held = control_->holds_ ? control_->holds_->wait(Hold::Close) : std::nullopt)
            (void)co_await held->recv();
        std::lock_guard lock(control_->mutex_);
        // The call count and closed flag are set even when a failure is scripted for this close.
        ++control_->close_calls_;
        control_->closed_ = true;
        control_->events_.reset();
        // A closed room no longer keeps the runtime, handle or not.
        hold_.reset();
        if (auto failure = take(control_->close_failure_))
            co_return Error(*failure);
        co_return Status();
    }

private:
    std::shared_ptr<FakeRoomControl> control_;
    std::optional<MediaHold> hold_;
};

FakeRoomControl::FakeRoomControl(std::string url, std::string token,
                                 async::Sender<room::RoomEvent> events)
    : url_(std::move(url)), token_(std::move(token)), events_(std::move(events)) {}

void FakeRoomControl::push(room::RoomEvent event) {
    std::lock_guard lock(mutex_);
    // Events after close, drop or end_stream are discarded without notice.
    if (events_ && !closed_ && !dropped_)
        events_->send(std::move(event));
}

void FakeRoomControl::end_stream() {
    std::lock_guard lock(mutex_);
    events_.reset();
}

void FakeRoomControl::fail_next_publish(std::string text) {
    std::lock_guard lock(mutex_);
    publish_failure_ = std::move(text);
}

void FakeRoomControl::fail_next_dtmf(std::string text) {
    std::lock_guard lock(mutex_);
    dtmf_failure_ = std::move(text);
}

void FakeRoomControl::fail_next_close(std::string text) {
    std::lock_guard lock(mutex_);
    close_failure_ = std::move(text);
}

bool FakeRoomControl::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// True when the handle was destroyed without the room ever being closed.
bool FakeRoomControl::released() const {
    std::lock_guard lock(mutex_);
    return dropped_ && !closed_;
}

bool FakeRoomControl::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

int FakeRoomControl::close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
}

int FakeRoomControl::publish_calls() const {
    std::lock_guard lock(mutex_);
    return publish_calls_;
}

std::vector<const room::MicTrack*> FakeRoomControl::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

std::vector<Dtmf> FakeRoomControl::dtmf_sent() const {
    std::lock_guard lock(mutex_);
    return dtmf_;
}

// Shared through shared_ptr; holds and runtimes are passed on to rooms, devices and tracks, which
// can outlive the client.
struct FakeRoomClient::State {
    std::shared_ptr<Holds> holds = std::make_shared<Holds>();
    mutable std::mutex mutex;
    std::optional<std::string> connect_failure;
    std::optional<std::string> device_failure;
    std::optional<std::string> track_failure;
    std::optional<std::string> room_publish_failure;
    std::vector<ConnectCall> connects;
    std::vector<std::shared_ptr<FakeRoomControl>> rooms;
    std::vector<std::shared_ptr<const MicRecord>> tracks;
    std::function<void(std::shared_ptr<FakeRoomControl>)> joined;
    std::shared_ptr<std::atomic<int>> live_devices = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<MediaRuntimes> runtimes = std::make_shared<MediaRuntimes>();
    std::vector<int> device_runtimes;
    int device_calls = 0;
};

FakeRoomClient::FakeRoomClient() : state_(std::make_shared<State>()) {}

// Releasing every hold here keeps no thread blocked or coroutine waiting on a client that is gone.
FakeRoomClient::~FakeRoomClient() {
    release();
}

void FakeRoomClient::hold(Hold step, std::chrono::milliseconds limit) {
    std::lock_guard lock(state_->holds->mutex);
    state_->holds->holding[static_cast<std::size_t>(step)] = true;
    state_->holds->limit = limit;
}

void FakeRoomClient::release() {
    state_->holds->release();
}

void FakeRoomClient::on_held(std::function<void(Hold)> held) {
    std::lock_guard lock(state_->holds->mutex);
    state_->holds->on_held = std::move(held);
}

int FakeRoomClient::held(Hold step) const {
    std::lock_guard lock(state_->holds->mutex);
    return state_->holds->waiting[static_cast<std::size_t>(step)];
}

void FakeRoomClient::fail_next_connect(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->connect_failure = std::move(text);
}

void FakeRoomClient::fail_next_audio_device(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->device_failure = std::move(text);
}

void FakeRoomClient::fail_next_microphone_track(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->track_failure = std::move(text);
}

void FakeRoomClient::fail_next_room_publish(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->room_publish_failure = std::move(text);
}

void FakeRoomClient::on_join(std::function<void(std::shared_ptr<FakeRoomControl>)> joined) {
    std::lock_guard lock(state_->mutex);
    state_->joined = std::move(joined);
}

std::vector<FakeRoomClient::ConnectCall> FakeRoomClient::connects() const {
    std::lock_guard lock(state_->mutex);
    return state_->connects;
}

std::vector<std::shared_ptr<FakeRoomControl>> FakeRoomClient::rooms() const {
    std::lock_guard lock(state_->mutex);
    return state_->rooms;
}

std::shared_ptr<FakeRoomControl> FakeRoomClient::last_room() const {
    std::lock_guard lock(state_->mutex);
    return state_->rooms.empty() ? nullptr : state_->rooms.back();
}

int FakeRoomClient::audio_devices_in_use() const {
    return state_->live_devices->load();
}

int FakeRoomClient::audio_device_calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->device_calls;
}

int FakeRoomClient::runtimes_made() const {
    std::lock_guard lock(state_->runtimes->mutex);
    return state_->runtimes->made;
}

int FakeRoomClient::runtimes_ended() const {
    std::lock_guard lock(state_->runtimes->mutex);
    return state_->runtimes->ended;
}

std::vector<int> FakeRoomClient::device_runtimes() const {
    std::lock_guard lock(state_->mutex);
    return state_->device_runtimes;
}

std::vector<std::shared_ptr<const MicRecord>> FakeRoomClient::tracks() const {
    std::lock_guard lock(state_->mutex);
    return state_->tracks;
}

// Every call is recorded, failed ones included; a scripted failure returns before any control is
// made, so rooms() does not grow.
QCoro::Task<Result<room::Connection>> FakeRoomClient::connect(std::string url, std::string token) {
    std::unique_lock lock(state_->mutex);
    state_->connects.push_back(ConnectCall{url, token});
    if (auto failure = take(state_->connect_failure))
        co_return Error(*failure);
    auto [sender, receiver] = async::channel<room::RoomEvent>();
    auto control =
        std::make_shared<FakeRoomControl>(std::move(url), std::move(token), std::move(sender));
    control->holds_ = state_->holds;
    // A pending room-publish failure becomes the first publish failure of this room only.
    if (auto failure = take(state_->room_publish_failure))
        control->fail_next_publish(std::move(*failure));
    state_->rooms.push_back(control);
    // The callback is copied and the lock dropped before calling it, so it may call back into the
    // client.
    auto joined = state_->joined;
    lock.unlock();
    if (joined)
        joined(control);
    // The FakeRoom gets its own MediaHold here, so connecting alone keeps a runtime until the room
    // is closed or dropped.
    co_return room::Connection{std::make_shared<FakeRoom>(control, state_->runtimes),
                               std::move(receiver)};
}

Result<std::shared_ptr<room::AudioDevice>> FakeRoomClient::audio_device() {
    // The hold comes before the lock, so other client calls proceed while DeviceOpen is held;
    // device_calls counts failed calls too.
    state_->holds->block(Hold::DeviceOpen);
    std::lock_guard lock(state_->mutex);
    ++state_->device_calls;
    if (auto failure = take(state_->device_failure))
        return Error(*failure);
    auto device = std::make_shared<FakeAudioDevice>(state_->live_devices, state_->runtimes);
    state_->device_runtimes.push_back(device->runtime());
    return std::shared_ptr<room::AudioDevice>(std::move(device));
}

Result<std::shared_ptr<room::MicTrack>>
FakeRoomClient::microphone_track(std::shared_ptr<room::AudioDevice> device) {
    // The track keeps the device shared_ptr, so the device and its runtime last as long as the
    // track.
    std::lock_guard lock(state_->mutex);
    if (auto failure = take(state_->track_failure))
        return Error(*failure);
    auto record = std::make_shared<MicRecord>();
    state_->tracks.push_back(record);
    return std::shared_ptr<room::MicTrack>(
        std::make_shared<FakeMicTrack>(std::move(device), std::move(record), state_->holds));
}

} // namespace fake
