#pragma once
// The call desk: one working stretch of a paired computer. It joins the lobby
// room for signals and one call room per call, takes the agent's commands,
// keeps the desk answer current and renders it. Desk::run is its only loop:
// one step at a time, each awaited to its end, while everything else waits in
// its channel. What it owes the engine (hang-ups, the fetch after a call)
// runs beside it, and the loop takes each outcome from a channel as it comes.

#include "async.h"
#include "error.h"
#include "hangups.h"
#include "room.h"
#include "screen.h"
#include "signals.h"
#include "sound_server.h"
#include "ui.h"
#include "view.h"

#include <QCoroTask>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

class Engine;
namespace desk {
struct DialPad;
}
namespace ringer {
class Player;
}
namespace tray {
class StatusSink;
}

namespace desk {

// A user request to the desk, in its fixed order.
namespace command {
struct Accept {};
struct Decline {
    std::string reason;
};
struct HangUp {};
struct ToggleMute {};
struct CallBack {
    std::string key;
};
struct SendKey {
    std::string key;
};
struct ImBack {};
struct Take {
    std::string call_id;
};
struct SignOut {};
struct EndShift {};
struct OpenDialPad {};
struct CloseDialPad {};
struct DialKey {
    std::string key;
};
struct NextLine {};
} // namespace command

using Command =
    std::variant<command::Accept, command::Decline, command::HangUp, command::ToggleMute,
                 command::CallBack, command::SendKey, command::ImBack, command::Take,
                 command::SignOut, command::EndShift, command::OpenDialPad, command::CloseDialPad,
                 command::DialKey, command::NextLine>;

} // namespace desk

// How a desk ends.
enum class DeskExit { Quit, Unpaired, ShiftOver };

namespace desk {

// A pending incoming ring.
struct Ring {
    std::string call_id;
    std::string title;
};

// A track or the audio device of a call, let go beside the desk's loop
// (async::beside) when dropped: the media library may block while it lets
// go of them. Jobs there run in order, and a track keeps its device in use,
// so the device still goes after its track.
template <class T> class Media {
public:
    Media() = default;
    explicit Media(std::shared_ptr<T> held) : held_(std::move(held)) {}
    Media(Media&& other) noexcept = default;
    Media& operator=(Media&& other) noexcept {
        if (this != &other) {
            reset();
            held_ = std::move(other.held_);
        }
        return *this;
    }
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;
    ~Media() { reset(); }

    const std::shared_ptr<T>& get() const { return held_; }
    T* operator->() const { return held_.get(); }
    explicit operator bool() const { return held_ != nullptr; }
    void reset() {
        if (held_)
            async::beside([gone = std::move(held_)]() mutable { gone.reset(); });
    }

private:
    std::shared_ptr<T> held_;
};

// The current call and its room.
struct Call {
    std::string call_id;
    std::shared_ptr<room::Room> room;
    Media<room::MicTrack> mic;
    Media<room::AudioDevice> adm;
    async::Instant started{};
    bool muted = false;
    bool answered = false;
    // While the room is reconnecting: since when.
    std::optional<async::Instant> reconnecting_since;
    // The caller dropped out in a reconnect and has not been heard again; the
    // wait for them counts from here (the reconnect's end, once it ended).
    std::optional<async::Instant> caller_away_since;
    // Since when the caller is gone with the room connected: their leaving,
    // unless the room says it reconnects within a moment (the room client may
    // report everyone gone just before it says so).
    std::optional<async::Instant> caller_left_at;
};

// Requests of one kind made beside the loop: at most one on its way, its
// answer queued for the loop, and, when more were asked for meanwhile, the
// last of them after it.
template <class T> class OneAtATime {
public:
    using Answers = async::Receiver<T>;
    // Makes the request, when it goes out.
    using Request = std::function<QCoro::Task<T>()>;

    OneAtATime() {
        auto [sender, receiver] = async::channel<T>();
        sender_ = std::move(sender);
        answers_ = std::move(receiver);
    }

    // Sends the request, or has it go after the one on its way in place of
    // any asked for before it.
    void start(Request request) {
        if (on_its_way_) {
            next_ = std::move(request);
            return;
        }
        go(std::move(request));
    }
    // The answers, for the loop to wait on; the stream never ends.
    Answers& answers() { return answers_; }
    // The loop took an answer: one asked for meanwhile goes out now.
    void taken() {
        on_its_way_ = false;
        if (next_)
            go(*std::exchange(next_, std::nullopt));
    }
    // Whether a request is on its way or its answer waits for the loop.
    bool busy() const { return on_its_way_; }

private:
    void go(Request request) {
        on_its_way_ = true;
        auto running = run(std::move(request), sender_);
    }
    // Nobody awaits it: it ends with the answer.
    static QCoro::Task<> run(Request request, async::Sender<T> answers) {
        QCoro::Task<T> asked = request();
        T answer = co_await std::move(asked);
        (void)answers.send(std::move(answer));
    }

    async::Sender<T> sender_;
    Answers answers_;
    bool on_its_way_ = false;
    std::optional<Request> next_;
};

// A search's hits, with the text they were searched for.
struct SearchAnswer {
    std::string text;
    Result<std::vector<Found>> hits;
};

using Fetches = OneAtATime<Result<DeskView>>;
using Searches = OneAtATime<SearchAnswer>;
// The requests of I'm back.
using ImBacks = OneAtATime<Status>;

// How long a call the service took stays awaited without its "outgoing"
// signal: meanwhile no other call goes out.
inline constexpr async::Duration PLACING_LIMIT = std::chrono::seconds(10);

// How long a join waits for the media library to open the audio device, and
// then to make the microphone track, beside the loop.
inline constexpr async::Duration DEVICE_LIMIT = std::chrono::seconds(10);
// How long a join waits for the microphone to be published, and a key for
// its DTMF packet to go out; a step past its limit has failed.
inline constexpr async::Duration PUBLISH_LIMIT = std::chrono::seconds(15);
inline constexpr async::Duration DTMF_LIMIT = std::chrono::seconds(5);

// What a desk reaches beyond the engine and the window. Rooms, ringer and
// tray are required.
struct Platform {
    std::shared_ptr<room::RoomClient> rooms;
    std::shared_ptr<ringer::Player> ringer;
    std::shared_ptr<tray::StatusSink> tray;
    // Word of the sound server going and coming back; none, and the desk
    // never hears of it.
    std::shared_ptr<sound::Watch> sound;
    // Every reading of time and every timer of the desk; the real clock when unset.
    async::Clock* clock = nullptr;
};

} // namespace desk

class Desk {
public:
    using Commands = async::Receiver<desk::Command>;
    using RoomEvents = async::Receiver<room::RoomEvent>;
    using Outcome = std::pair<DeskExit, Commands>;

    Desk(std::shared_ptr<Engine> engine, Ui ui, Commands commands, desk::Platform platform);
    Desk(Desk&&) = default;
    Desk& operator=(Desk&&) = default;
    ~Desk();

    // Runs the desk until it ends, then hands back how it ended together with
    // the command receiver.
    static QCoro::Task<Outcome> run(Desk desk);

    // Steps of the loop.
    QCoro::Task<> on_tick();
    QCoro::Task<Status> join_lobby();
    QCoro::Task<> on_lobby(std::optional<room::RoomEvent> event);
    void lobby_lost(const std::string& why);
    // For a lobby whose signals may have been missed: the pending ring is
    // forgotten, its tone stops and, without a call, the desk shows.
    void forget_ring();
    QCoro::Task<> on_call(std::optional<room::RoomEvent> event);
    // The sound server went away or is back (or the watcher's stream ended).
    QCoro::Task<> on_sound(std::optional<sound::Change> change);
    // Lets the media runtime go and has the lobby joined afresh, so that the
    // next call gets an audio device on the sound server there is now.
    QCoro::Task<> renew_media();
    // The in-call notice that the call has no sound, while that is so.
    void show_sound_notice();
    // The watchdog of both rooms, on each tick: a lobby reconnecting too
    // long is joined afresh, a call whose room or caller stays away is lost.
    QCoro::Task<> watch_rooms();
    // Tells the agent the call was lost and hangs it up.
    QCoro::Task<> call_lost(const std::string& cause);
    // One answer to a hang-up sent in the background.
    void hang_up_answered(desk::HangUpAnswer answer);

    // Reactions to signals: on_signal hands each to its own reaction.
    QCoro::Task<> on_signal(Signal signal);
    void on_ring(Signal::Ring rung);
    QCoro::Task<> on_outgoing(Signal::Outgoing out);
    void on_answered(const Signal::CallAnswered& answer);
    void on_recording(const Signal::CallRecording& recording);
    QCoro::Task<> on_ended(const Signal::CallEnded& ended);
    void on_ring_cancel(const Signal::RingCancel& cancel);
    void on_status(const Signal::Status& status);
    void on_team(const Signal::Team& mate);
    void on_queue(Signal::Queue queue);
    void on_shift(const Signal::Shift& shift);
    void on_revoked(const Signal::DeviceRevoked& revoked);
    void on_config(const Signal::Config& config);
    // Joins an outgoing call the service has placed: the dialing card, the
    // ringback and the call room, not answered yet.
    QCoro::Task<Status> join_outgoing(std::string call_id, desk::Who who);

    // User commands: on_command hands each to its own step. A step that
    // hands back a Status has its failure reported, or the desk ended when
    // the service no longer accepts this computer.
    QCoro::Task<> on_command(desk::Command command);
    QCoro::Task<Status> accept();
    QCoro::Task<Status> decline(std::string reason);
    QCoro::Task<Status> call_back(std::string key);
    void im_back();
    QCoro::Task<Status> take(std::string call_id);
    QCoro::Task<> sign_out();
    QCoro::Task<> end_shift();
    void open_dial_pad();
    void close_dial_pad();
    QCoro::Task<> dial_key(std::string key);
    void next_line();

    // The call room. Callers make sure no call is current before a join.
    QCoro::Task<Status> join(RoomToken token, std::string call_id, std::string title,
                             bool answered);
    // A join of a call the service has handed over (accept, take, join
    // answered): the service holds the call as the agent's until a hang-up,
    // so a failed join owes one and the desk's notice says why; a joined
    // call is no longer owed one from an earlier leg.
    QCoro::Task<Status> join_handed_over(RoomToken token, std::string call_id, std::string title,
                                         bool answered);
    // A request that hands a call over (accept, take, join) failed. One
    // whose answer never came may have handed it over all the same: it is
    // given back. Gives the error.
    Error not_handed_over(const std::string& call_id, Error error);
    // A call the service handed over, or may have, that the desk cannot use:
    // its hang-up is owed and the desk's notice says why. Gives the error.
    Error given_back(const std::string& call_id, Error error, bool unsure);
    // The agent has seen the last failed join's notice: the next ring or action clears it.
    void clear_join_failure();
    void answered();
    // Leaves the call at once; the service is told in the background, again
    // and again until it answers (desk::HangUps), and a failure is only said.
    QCoro::Task<> hang_up();
    QCoro::Task<> leave_call();
    void toggle_mute();
    QCoro::Task<Status> send_key(std::string key);

    // Has the desk answer fetched beside the loop; it renders when it comes.
    void refetch();
    // Keeps a desk answer and renders it, or says why there is none.
    void keep_answer(Result<DeskView> answer);
    // The answer of a fetch made beside the loop.
    void on_fetched(Result<DeskView> answer);
    // The answer of a search of the dial pad, shown while its text is typed.
    void on_searched(desk::SearchAnswer answer);
    // The answer to I'm back: the desk is fetched again, and a failure reported.
    void on_back(Status answer);
    void render() const;
    // A failure as an activity line with the prefix; true when it was said.
    // A signed-out error ends the desk instead, and a desk that is ending
    // says nothing more.
    bool report(const Error& error, std::string_view prefix);

    // Activity lines and screens.
    void say(std::string text);
    void show_state(Screen screen) const;
    // The call card at `screen` with the other party's lines and the
    // department, in one posting; the window comes up when asked.
    void show_card(desk::Who who, std::string_view department, Screen screen, bool bring_up) const;
    void stop_ringing();

    // The desk's fields, in this order: the owning ones, then plain values.
    std::shared_ptr<Engine> engine;
    Ui ui;
    std::shared_ptr<ringer::Player> ringer;
    Commands commands;
    std::shared_ptr<room::Room> lobby;
    std::optional<RoomEvents> lobby_events;
    std::optional<desk::Ring> ring;
    std::optional<desk::Call> call;
    std::optional<RoomEvents> call_events;
    std::optional<async::Receiver<sound::Change>> sound_events;
    desk::HangUps hang_ups;
    // Shared with whoever watches the work beside the loop, as tests do.
    std::shared_ptr<desk::Fetches> fetches;
    std::shared_ptr<desk::Searches> searches;
    std::shared_ptr<desk::ImBacks> im_backs;
    DeskState state;
    std::string digits;
    // What the dial pad's message line says.
    std::string pad_message;
    std::string sent;
    std::deque<std::string> activity;
    std::size_t line_index = 0;
    async::Instant lobby_retry_at;
    // Lobby joins failed in a row; the wait before the next grows with them.
    int lobby_failures = 0;
    // While the joined lobby is reconnecting: since when.
    std::optional<async::Instant> lobby_reconnecting_since;
    std::optional<async::Instant> refetch_at;
    // When the service took the call the desk waits to see dialed.
    std::optional<async::Instant> placed_at;
    // The wait before the next fetch while none has brought a desk answer.
    std::chrono::seconds load_retry{};
    bool signed_out = false;
    bool shift_ended = false;
    // The sound server the media runtime's audio device was on went away:
    // calls have no sound until the runtime is made afresh.
    bool sound_lost = false;
    // A sound server is back: the runtime is made afresh once no call is on.
    bool renew_pending = false;
    // What the in-call notice says now.
    std::string sound_notice;

    std::shared_ptr<room::RoomClient> rooms;
    std::shared_ptr<tray::StatusSink> tray;
    async::Clock* clock;

private:
    QCoro::Task<DeskExit> exit_sequence();
    // What a blocking call beside the loop gives (async::start_beside), or
    // none when DEVICE_LIMIT or the desk's end (its command channel ended)
    // came first; a late result is then dropped beside the loop.
    template <class F> QCoro::Task<std::optional<std::invoke_result_t<F>>> beside_the_loop(F call);
    // The outcome, or none when `limit` or the desk's end (its command
    // channel ended) came first.
    template <class T>
    QCoro::Task<std::optional<T>> within(async::Receiver<T> outcome, async::Duration limit);
    // A room's step (a publish, a DTMF key), awaited as `within` says; one
    // given up on goes on by itself and its outcome is dropped.
    QCoro::Task<std::optional<Status>> room_step(QCoro::Task<Status> step, async::Duration limit);
    // Why a wait of `within` gave nothing: the desk's end, or the library.
    Error no_answer(std::string what) const;
    // One last awaited try of every hang-up still owed, for a desk that ends.
    QCoro::Task<> finish_hang_ups();
    // Awaits a command's step and reports its failure.
    QCoro::Task<> reported(QCoro::Task<Status> step);
    // A command's failure: said, and the desk shown when no call is on.
    void report_failure(const Status& outcome);
    // Whether the current call is this one.
    bool in_call(const std::string& call_id) const;
    // Whether a call the service took is still awaited: a second press of
    // a call control must not ring the callee twice.
    bool placing() const;
    // The dial pad over this desk's fields, for one command.
    desk::DialPad dial_pad();
};
