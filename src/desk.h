#pragma once
// The call desk: one working stretch of a paired computer. It joins the lobby
// room for signals and one call room per call, takes the agent's commands,
// keeps the desk answer current and renders it. Desk::run is its only loop:
// one step at a time, each awaited to its end, while everything else waits in
// its channel.

#include "async.h"
#include "error.h"
#include "hangups.h"
#include "room.h"
#include "screen.h"
#include "signals.h"
#include "ui.h"
#include "view.h"

#include <QCoroTask>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The current call and its room.
struct Call {
    std::string call_id;
    std::shared_ptr<room::Room> room;
    std::shared_ptr<room::MicTrack> mic;
    std::shared_ptr<room::AudioDevice> adm;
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

// How long a call the service took stays awaited without its "outgoing"
// signal: meanwhile no other call goes out.
inline constexpr async::Duration PLACING_LIMIT = std::chrono::seconds(10);

// What a desk reaches beyond the engine and the window. Rooms, ringer and
// tray are required.
struct Platform {
    std::shared_ptr<room::RoomClient> rooms;
    std::shared_ptr<ringer::Player> ringer;
    std::shared_ptr<tray::StatusSink> tray;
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
    QCoro::Task<> on_call(std::optional<room::RoomEvent> event);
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
    QCoro::Task<> on_config(const Signal::Config& config);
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
    QCoro::Task<Status> im_back();
    QCoro::Task<Status> take(std::string call_id);
    QCoro::Task<> sign_out();
    QCoro::Task<> end_shift();
    QCoro::Task<> open_dial_pad();
    void close_dial_pad();
    QCoro::Task<> dial_key(std::string key);
    QCoro::Task<> next_line();

    // The call room. Callers make sure no call is current before a join.
    QCoro::Task<Status> join(RoomToken token, std::string call_id, std::string title,
                             bool answered);
    // A join of a call the service has handed over (accept, take, join
    // answered): the service holds the call as the agent's until a hang-up,
    // so a failed join owes one and the desk's notice says why; a joined
    // call is no longer owed one from an earlier leg.
    QCoro::Task<Status> join_handed_over(RoomToken token, std::string call_id, std::string title,
                                         bool answered);
    // The agent has seen the last failed join's notice: the next ring or action clears it.
    void clear_join_failure();
    void answered();
    // Leaves the call at once; the service is told in the background, again
    // and again until it answers (desk::HangUps), and a failure is only said.
    QCoro::Task<> hang_up();
    QCoro::Task<> leave_call();
    void toggle_mute();
    QCoro::Task<Status> send_key(std::string key);

    // Fetches the desk answer again, keeps it and renders it.
    QCoro::Task<> refetch();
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
    desk::HangUps hang_ups;
    DeskState state;
    std::string digits;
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

    std::shared_ptr<room::RoomClient> rooms;
    std::shared_ptr<tray::StatusSink> tray;
    async::Clock* clock;

private:
    QCoro::Task<DeskExit> exit_sequence();
    // One last awaited try of every hang-up still owed, for a desk that ends.
    QCoro::Task<> finish_hang_ups();
    // Awaits a command's step and reports its failure.
    QCoro::Task<> reported(QCoro::Task<Status> step);
    // Whether the current call is this one.
    bool in_call(const std::string& call_id) const;
    // Whether a call the service took is still awaited: a second press of
    // a call control must not ring the callee twice.
    bool placing() const;
    // The dial pad over this desk's fields, for one command.
    desk::DialPad dial_pad();
};
