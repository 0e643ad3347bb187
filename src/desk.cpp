/*
 * Runs one desk for taking and placing calls. Desk::run waits on window commands, lobby and call
 * room events, a one-second tick, and answers from work done beside the loop (hang-ups, desk
 * fetches, searches, "back" requests, sound changes), and hands each to its handler. Lobby signals
 * and fetched answers fill `state`, which render() draws into the window and tray. A ring or
 * placement becomes a call through a room token and join(). The handlers share `call`, `ring`,
 * `lobby` and the flags `signed_out` and `shift_ended`, which stop the loop and choose what
 * exit_sequence does.
 */
#include "desk.h"

#include "bidi.h"
#include "dialpad.h"
#include "engine.h"
#include "logging.h"
#include "ringer.h"
#include "signals.h"
#include "tray.h"
#include "window.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Wait before rejoining a lost lobby; after failed joins on_tick backs off from this toward
// lobby_longest_retry as lobby_failures grows.
constexpr auto lobby_retry = 5s;
constexpr auto lobby_longest_retry = 30s;
// leave_call schedules a desk refetch this long after a call ends, through refetch_at, which
// on_tick checks.
constexpr auto refetch_after_call = 2s;
// While no desk answer could be fetched yet, the waits before the next try.
constexpr std::chrono::seconds first_load_retry = 2s;
// keep_answer doubles the wait from first_load_retry up to this cap: 2, 4, 8, 16, 32, then 60
// seconds from there on.
constexpr std::chrono::seconds last_load_retry = 60s;

// How long a room may reconnect, and a caller who dropped out in a reconnect
// may stay away, before the room or the call counts as lost.
constexpr auto reconnect_limit = 30s;
// watch_rooms counts this only while the call room is not reconnecting; Reconnected restarts the
// count from the room's return.
constexpr auto caller_away_limit = 30s;
// How long a caller who left a connected room may still turn out to be the
// first sign of its reconnect.
constexpr auto caller_leave_grace = 1s;

// The phone side of a call.
bool is_caller(std::string_view identity) {
    // Identities with this prefix are the caller; any other participant is only announced by name
    // when it leaves.
    return identity.starts_with("sip_");
}

// The DTMF code of a key: "0" to "9", "*" as 10, "#" as 11, and any other
// decimal text below 10 with an optional leading "+" ("07", "+5").
std::optional<std::uint32_t> dtmf_code(std::string_view key) {
    // "*" and "#" are checked before the "+" is stripped, so "+*" is rejected as not decimal.
    if (key == "*")
        return 10;
    if (key == "#")
        return 11;
    // A lone "+" leaves empty text, which the next check rejects.
    if (key.starts_with('+'))
        key.remove_prefix(1);
    if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Leading zeros are skipped and at most one significant digit may follow: "+07" becomes "07",
    // first is 1 and the size is 2, so the code is 7; "10" has first 0, not the last index, so it
    // is rejected; "000" gives 0.
    const std::size_t first = key.find_first_not_of('0');
    if (first == std::string_view::npos)
        return 0;
    if (first + 1 != key.size())
        return std::nullopt;
    return static_cast<std::uint32_t>(key.back() - '0');
}

// The first waiting caller with this call id, department by department.
const WaitingCaller* waiting_caller(const std::optional<DeskView>& desk,
                                    const std::string& call_id) {
    // Before any desk answer has arrived no caller can be found, and take() then shows an empty
    // card.
    if (!desk)
        return nullptr;
    for (const Department& department : desk->departments)
        for (const WaitingCaller& caller : department.callers)
            if (caller.call_id == call_id)
                return &caller;
    return nullptr;
}

// "a, b, c"
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    // An empty list gives empty text; the separator only goes between parts.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// The arms of one std::visit, one lambda per alternative.
template <class... Arms> struct Overloaded : Arms... { using Arms::operator()...; };

// An already finished task, which dispatch hands back for arms that return nothing, so that every
// arm yields the same type to std::visit.
QCoro::Task<> done() {
    co_return;
}

// Calls the arm for the alternative that the variant holds and hands back its
// task, or one that is already over when the arm does not wait.
template <class Variant, class Arms> QCoro::Task<> dispatch(Variant& variant, const Arms& arms) {
    // std::visit needs one return type from every arm, so void arms are run here and answered with
    // done(), while task arms are handed back for the caller to await.
    return std::visit(
        [&arms](auto& alternative) -> QCoro::Task<> {
            if constexpr (std::is_void_v<decltype(arms(alternative))>) {
                arms(alternative);
                return done();
            } else {
                return arms(alternative);
            }
        },
        variant);
}

} // namespace

// Without a clock from the platform, both the hang-up sender and the desk use the real clock, so
// every deadline is measured on one clock.
Desk::Desk(std::shared_ptr<Engine> engine_, Ui ui_, Commands commands_, desk::Platform platform)
    : engine(std::move(engine_)), ui(std::move(ui_)), ringer(std::move(platform.ringer)),
      commands(std::move(commands_)),
      hang_ups(engine, platform.clock ? *platform.clock : async::real_clock()),
      fetches(std::make_shared<desk::Fetches>()), searches(std::make_shared<desk::Searches>()),
      im_backs(std::make_shared<desk::ImBacks>()), rooms(std::move(platform.rooms)),
      tray(std::move(platform.tray)),
      clock(platform.clock ? platform.clock : &async::real_clock()) {
    // A retry time of now makes the first tick join the lobby at once.
    lobby_retry_at = clock->now();
    load_retry = first_load_retry;
    if (platform.sound)
        sound_events = platform.sound->listen();
}

Desk::~Desk() = default;

// The loop owns the desk by value; each pass handles exactly one ready source and then checks
// whether a handler asked to stop.
QCoro::Task<Desk::Outcome> Desk::run(Desk desk) {
    async::Interval tick(*desk.clock, 1s);
    for (;;) {
        // The index of the ready alternative follows the order of these sources, which the cases
        // below rely on: commands are 0 and sound changes are 8.
        auto winner = co_await async::select(desk.commands, desk.lobby_events, desk.call_events,
                                             tick, desk.hang_ups.answers(), desk.fetches->answers(),
                                             desk.searches->answers(), desk.im_backs->answers(),
                                             desk.sound_events);
        bool closed = false;
        switch (winner.index()) {
        case 0:
            // An empty command means the command channel closed, which ends the loop as a quit.
            if (auto& command = std::get<0>(winner))
                co_await desk.on_command(std::move(*command));
            else
                closed = true;
            break;
        case 1:
            co_await desk.on_lobby(std::move(std::get<1>(winner)));
            break;
        case 2:
            co_await desk.on_call(std::move(std::get<2>(winner)));
            break;
        case 3:
            co_await desk.on_tick();
            break;
        case 4:
            // Empty answers from the work beside the loop are ignored.
            if (auto& answer = std::get<4>(winner))
                desk.hang_up_answered(std::move(*answer));
            break;
        case 5:
            if (auto& answer = std::get<5>(winner))
                desk.on_fetched(std::move(*answer));
            break;
        case 6:
            if (auto& answer = std::get<6>(winner))
                desk.on_searched(std::move(*answer));
            break;
        case 7:
            if (auto& answer = std::get<7>(winner))
                desk.on_back(std::move(*answer));
            break;
        default:
            // Index 8, the sound events, is the only one left for the default.
            co_await desk.on_sound(std::move(std::get<8>(winner)));
            break;
        }
        // Sign-out and shift end are set by handlers such as on_revoked, on_shift, report and
        // sign_out, and take effect after the current event is fully handled.
        if (closed || desk.signed_out || desk.shift_ended)
            break;
    }
    DeskExit exit = co_await desk.exit_sequence();
    // The command channel goes back to the caller with the exit.
    co_return Outcome{exit, std::move(desk.commands)};
}

QCoro::Task<DeskExit> Desk::exit_sequence() {
    // Sign-out outranks a shift end, which outranks a plain quit.
    const DeskExit exit = signed_out    ? DeskExit::Unpaired
                          : shift_ended ? DeskExit::ShiftOver
                                        : DeskExit::Quit;
    // What the vault refused goes before any request, which may wait for an
    // engine that is away: at quit it is the last chance to stay paired.
    if (exit == DeskExit::Quit)
        (void)co_await engine->save_owed_now();
    // Not a signed-out desk's: the service would not take them. The hang-up
    // goes out before the call's media is let go, which may take its time.
    if (!signed_out && call) {
        // The hang-up is recorded and sent before leave_call releases the media, whose close may
        // be slow.
        hang_ups.owe(call->call_id);
        hang_ups.send_due();
    }
    co_await leave_call();
    // A signed-out desk skips the owed hang-ups, which the service would refuse.
    if (!signed_out)
        co_await finish_hang_ups();
    ringer->stop();
    // The lobby is taken out before its close is awaited, so nothing else sees a half-closed room.
    if (auto room = std::exchange(lobby, nullptr))
        (void)co_await room->close();
    lobby_events.reset();
    co_return exit;
}

QCoro::Task<> Desk::finish_hang_ups() {
    // Each line the finished hang-ups report goes to the activity log.
    for (std::string& line : co_await hang_ups.finish())
        say(std::move(line));
}

QCoro::Task<> Desk::on_tick() {
    // Credentials the vault refused at a token exchange are saved again
    // beside the loop; the notice says so meanwhile. This never waits.
    if (std::optional<std::string> unsaved = co_await engine->retry_owed();
        unsaved != state.unsaved) {
        state.unsaved = std::move(unsaved);
        render();
    }
    // Lost rooms are noticed first, so a lobby dropped after a long reconnect is rejoined further
    // down in this same tick.
    co_await watch_rooms();
    hang_ups.send_due();
    // A new sound server is taken up only between calls; during a call renew_pending waits for
    // this tick after it.
    if (renew_pending && !call)
        co_await renew_media();
    show_sound_notice();
    if (!lobby && clock->now() >= lobby_retry_at) {
        Status joined = co_await join_lobby();
        if (!joined) {
            if (joined.error().is_signed_out()) {
                signed_out = true;
                co_return;
            }
            say("can't reach Quelbrin: " + joined.error().text());
            // Each failed join pushes the next try further out; join_lobby resets lobby_failures
            // to zero on success.
            lobby_retry_at =
                clock->now() + async::backoff(lobby_retry, lobby_longest_retry, ++lobby_failures);
        }
    }
    // A due refetch replaces the redraw; otherwise, while any department has waiting callers, the
    // desk is redrawn every tick, so whatever render draws from the current time stays fresh.
    if (refetch_at && clock->now() >= *refetch_at) {
        refetch_at.reset();
        refetch();
    } else if (state.desk) {
        for (const Department& department : state.desk->departments) {
            if (department.waiting > 0) {
                render();
                break;
            }
        }
    }
    // The timer runs only for an answered call, from the `started` that answered() resets, so
    // ringback time is not counted.
    if (call && call->answered) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(clock->now() - call->started);
        ui.update([text = QString::fromStdString(view::clock(elapsed.count()))](AppWindow& w) {
            w.set_call_timer(text);
        });
    }
}

QCoro::Task<Status> Desk::join_lobby() {
    // A token failure or a connect failure goes back to on_tick, which tells a sign-out apart from
    // other errors.
    Result<RoomToken> token = co_await engine->lobby_token();
    if (!token)
        co_return std::move(token).error();
    Result<room::Connection> joined = co_await rooms->connect(token->url, token->token);
    if (!joined)
        co_return std::move(joined).error();
    say("connected (" + token->room + ")");
    lobby = std::move(joined->room);
    lobby_events = std::move(joined->events);
    // A successful join ends the backoff and any reconnect count.
    lobby_failures = 0;
    lobby_reconnecting_since.reset();
    state.connected = true;
    // Without an answer to show, the window learns now that the lobby is
    // joined, not after a fetch that may take its time.
    if (!state.desk)
        render();
    // Every join fetches the desk, since signals sent while the lobby was away are lost.
    refetch();
    co_return Status();
}

QCoro::Task<> Desk::on_lobby(std::optional<room::RoomEvent> event) {
    // An ended event stream counts as a lost lobby.
    if (!event) {
        lobby_lost("closed");
        co_return;
    }
    if (auto* data = std::get_if<room::event::DataReceived>(&*event)) {
        // Payloads that are not a readable signal are dropped.
        Result<Signal> signal = signals::read(data->payload);
        if (signal)
            co_await on_signal(std::move(*signal));
    } else if (auto* gone = std::get_if<room::event::Disconnected>(&*event)) {
        lobby_lost(gone->reason);
    } else if (std::holds_alternative<room::event::Reconnecting>(*event)) {
        // Only the first Reconnecting sets the time, so watch_rooms measures from the start of the
        // reconnect.
        if (!lobby_reconnecting_since)
            lobby_reconnecting_since = clock->now();
        state.connected = false;
        // The ring's cancel may be among the signals a resume loses.
        if (ring) {
            logging::info(logging::target::desk, "ring forgotten: the lobby is reconnecting");
            forget_ring();
        }
        render();
    } else if (std::holds_alternative<room::event::Reconnected>(*event)) {
        // After a reconnect the desk is fetched again in case signals were missed.
        lobby_reconnecting_since.reset();
        state.connected = true;
        refetch();
    }
}

// Drops the lobby and schedules a rejoin after the fixed lobby_retry; the backoff only grows when
// joins fail.
void Desk::lobby_lost(const std::string& why) {
    say("disconnected (" + why + "), retrying");
    lobby.reset();
    lobby_events.reset();
    lobby_reconnecting_since.reset();
    lobby_retry_at = clock->now() + lobby_retry;
    state.connected = false;
    // With no answer shown yet, the load error and the pending refetch are cleared because the
    // rejoin fetches anyway.
    if (!state.desk) {
        // The join fetches the desk again.
        state.load_error.clear();
        refetch_at.reset();
    }
    // A ring cannot be cancelled without the lobby, so it is forgotten.
    forget_ring();
    render();
}

// The idle screen is shown only when no call is up, so a call's screen is never hidden.
void Desk::forget_ring() {
    stop_ringing();
    if (!call)
        show_state(Screen::Idle);
}

// While the call room reconnects, the room client reports every remote
// participant gone; they come back as the room does. A room that ends before
// the caller is back loses the call.
QCoro::Task<> Desk::on_call(std::optional<room::RoomEvent> event) {
    // Both flags are read before the event changes the call, so an ending is judged on the state
    // the call was in.
    const bool reconnecting = call && call->reconnecting_since;
    const bool unsettled = reconnecting || (call && call->caller_away_since);
    // An ended stream in an unsettled call is a lost call, whose hang-up is owed; in a settled one
    // the desk just leaves.
    if (!event) {
        if (unsettled)
            co_await call_lost("the connection ended (closed)");
        else
            co_await leave_call();
        co_return;
    }
    if (auto* left = std::get_if<room::event::ParticipantDisconnected>(&*event)) {
        // A caller leaving while the room reconnects starts an absence; in a connected call it
        // starts the short grace that watch_rooms checks; with no call the desk leaves at once.
        if (!is_caller(left->identity)) {
            say("left: " + left->identity);
        } else if (reconnecting) {
            logging::info(logging::target::desk, "the caller dropped out while reconnecting");
            if (!call->caller_away_since)
                call->caller_away_since = clock->now();
        } else if (call) {
            logging::info(logging::target::desk, "the caller left the room");
            if (!call->caller_left_at)
                call->caller_left_at = clock->now();
        } else {
            say("the caller hung up");
            co_await leave_call();
        }
    } else if (auto* track = std::get_if<room::event::TrackSubscribed>(&*event)) {
        // The caller's track coming back ends any absence or pending leave.
        if (call && is_caller(track->identity)) {
            call->caller_away_since.reset();
            call->caller_left_at.reset();
        }
        // With the sound server gone, the track arrives but is reported as not heard.
        say(sound_lost ? "not hearing " + track->identity + ": no sound"
                       : "hearing " + track->identity);
    } else if (auto* gone = std::get_if<room::event::Disconnected>(&*event)) {
        if (unsettled)
            co_await call_lost("the connection ended (" + gone->reason + ")");
        else
            co_await leave_call();
    } else if (std::holds_alternative<room::event::Reconnecting>(*event)) {
        // A leave still within its grace becomes an absence here, since it was likely the first
        // sign of this reconnect.
        if (call && !call->reconnecting_since)
            call->reconnecting_since = clock->now();
        if (call && call->caller_left_at) {
            call->caller_away_since = call->caller_left_at;
            call->caller_left_at.reset();
        }
    } else if (std::holds_alternative<room::event::Reconnected>(*event)) {
        if (call) {
            call->reconnecting_since.reset();
            // After the room's return the caller's absence is measured afresh from now, giving it
            // the full caller_away_limit.
            if (call->caller_away_since)
                call->caller_away_since = clock->now();
        }
    }
}

QCoro::Task<> Desk::watch_rooms() {
    const async::Instant now = clock->now();
    // A lobby stuck reconnecting for reconnect_limit is dropped, and its retry time is set to now.
    if (lobby && lobby_reconnecting_since && now - *lobby_reconnecting_since >= reconnect_limit) {
        // Joined afresh, with a new token, on this very tick.
        lobby_lost("reconnecting for 30 s");
        lobby_retry_at = now;
    }
    if (!call)
        co_return;
    // A reconnect turns a leave into an absence, so none is pending during one.
    if (call->caller_left_at && now - *call->caller_left_at >= caller_leave_grace) {
        say("the caller hung up");
        co_await leave_call();
        co_return;
    }
    // A room reconnecting too long loses the call; an absence is only judged once the room is not
    // reconnecting.
    if (call->reconnecting_since && now - *call->reconnecting_since >= reconnect_limit)
        co_await call_lost("reconnecting for 30 s");
    else if (!call->reconnecting_since && call->caller_away_since &&
             now - *call->caller_away_since >= caller_away_limit)
        co_await call_lost("the caller was not back within 30 s");
}

QCoro::Task<> Desk::on_sound(std::optional<sound::Change> change) {
    // An ended stream of sound changes stops being listened to.
    if (!change) {
        sound_events.reset();
        co_return;
    }
    if (*change == sound::Change::Gone) {
        // The runtime's device stays bound to the server that went away,
        // whatever comes back.
        sound_lost = true;
        // A renew asked for earlier is dropped: a device made now would bind to the server that is
        // gone.
        renew_pending = false;
        if (call)
            logging::warn(logging::target::desk,
                          "the sound server went away: the call has no sound");
        show_sound_notice();
        co_return;
    }
    // A device made while no server answered is no better.
    renew_pending = true;
    if (call) {
        if (sound_lost)
            logging::warn(logging::target::desk,
                          "the sound server is back, but the call stays without sound");
        co_return;
    }
    co_await renew_media();
}

// Clears the sound flags and closes the lobby so that the next join builds the runtime anew
// against the current sound server.
QCoro::Task<> Desk::renew_media() {
    renew_pending = false;
    sound_lost = false;
    show_sound_notice();
    // The lobby is all that holds the runtime between calls: once it is
    // closed, the next room or device the client makes starts a new one.
    if (auto room = std::exchange(lobby, nullptr)) {
        logging::info(logging::target::desk, "joining the lobby afresh for the new sound server");
        lobby_events.reset();
        lobby_reconnecting_since.reset();
        state.connected = false;
        // A ring's cancel sent while the lobby is away would be lost.
        if (ring) {
            logging::info(logging::target::desk, "ring forgotten: the lobby is joined afresh");
            forget_ring();
        }
        render();
        (void)co_await room->close();
        // Rejoining is due at once, so the next tick reconnects the lobby.
        lobby_retry_at = clock->now();
    }
}

void Desk::show_sound_notice() {
    // The notice only shows during a call while sound is lost, and reaches the window only when
    // its text changes.
    std::string notice = call && sound_lost ? "This call has no sound." : "";
    if (notice == sound_notice)
        return;
    sound_notice = std::move(notice);
    ui.update(
        [text = QString::fromStdString(sound_notice)](AppWindow& w) { w.set_sound_notice(text); });
}

// Unlike leave_call, this owes the service a hang-up through hang_up().
QCoro::Task<> Desk::call_lost(const std::string& cause) {
    say("The call was lost: " + cause);
    co_await hang_up();
}

void Desk::hang_up_answered(desk::HangUpAnswer answer) {
    // Only a settled hang-up that has something to report adds a line.
    if (std::optional<std::string> line = hang_ups.settle(std::move(answer)))
        say(std::move(*line));
}

// ---------------------------------------------------------------- signals

QCoro::Task<> Desk::on_signal(Signal signal) {
    // Only the outgoing and ended signals return a task to await; the other arms finish at once,
    // and unknown signals are ignored.
    const Overloaded arms{
        [this](Signal::Ring& s) { on_ring(std::move(s)); },
        [this](Signal::Outgoing& s) { return on_outgoing(std::move(s)); },
        [this](Signal::CallAnswered& s) { on_answered(s); },
        [this](Signal::CallRecording& s) { on_recording(s); },
        [this](Signal::CallEnded& s) { return on_ended(s); },
        [this](Signal::RingCancel& s) { on_ring_cancel(s); },
        [this](Signal::Status& s) { on_status(s); },
        [this](Signal::Team& s) { on_team(s); },
        [this](Signal::Queue& s) { on_queue(std::move(s)); },
        [this](Signal::Shift& s) { on_shift(s); },
        [this](Signal::DeviceRevoked& s) { on_revoked(s); },
        [this](Signal::Config& s) { on_config(s); },
        [](Signal::Other&) {},
    };
    co_await dispatch(signal.value, arms);
}

bool Desk::in_call(const std::string& call_id) const {
    // Signals about any other call id are ignored.
    return call && call->call_id == call_id;
}

bool Desk::placing() const {
    // True for desk::PLACING_LIMIT after a dial or call-back was accepted; call_back, take and
    // dial_key refuse a second placement meanwhile, and on_outgoing clears it.
    return placed_at && clock->now() < *placed_at + desk::PLACING_LIMIT;
}

void Desk::on_ring(Signal::Ring rung) {
    // A ring during a call is ignored; a ring while another rings replaces it.
    if (call)
        return;
    clear_join_failure();
    say("ring " + rung.from);
    desk::Who who(rung.from, rung.name, rung.label, rung.note);
    // The ring keeps the call id and title that accept and decline use.
    ring = desk::Ring{rung.call_id, who.title};
    ringer->start(INCOMING_RING);
    show_card(std::move(who), rung.department.value_or(""), Screen::Ringing, true);
}

QCoro::Task<> Desk::on_outgoing(Signal::Outgoing out) {
    // The placement has arrived, so the placing window ends even if this signal is then ignored.
    placed_at.reset();
    if (call || ring)
        co_return;
    clear_join_failure();
    desk::Who who(out.to, out.name, out.label, out.note);
    say("calling " + who.title);
    Status dialed = co_await join_outgoing(out.call_id, std::move(who));
    // A failed join stops the ringback that join_outgoing started and returns to idle.
    if (!dialed) {
        say("can't join the call: " + dialed.error().text());
        ringer->stop();
        show_state(Screen::Idle);
    }
}

void Desk::on_answered(const Signal::CallAnswered& answer) {
    if (in_call(answer.call_id))
        answered();
}

void Desk::on_recording(const Signal::CallRecording& recording) {
    if (in_call(recording.call_id))
        ui.update([](AppWindow& w) { w.set_recording(true); });
}

QCoro::Task<> Desk::on_ended(const Signal::CallEnded& ended) {
    if (!in_call(ended.call_id))
        co_return;
    say("call ended by the other side");
    co_await leave_call();
}

void Desk::on_ring_cancel(const Signal::RingCancel& cancel) {
    if (!ring || ring->call_id != cancel.call_id)
        return;
    say("ring stopped: " + cancel.reason.value_or(""));
    stop_ringing();
    show_state(Screen::Idle);
}

void Desk::on_status(const Signal::Status& status) {
    // Before any desk answer the status is not kept, though the window is still redrawn.
    if (state.desk) {
        state.desk->agent.status = status.status;
        state.desk->agent.online = status.online;
    }
    render();
}

void Desk::on_team(const Signal::Team& mate) {
    state.set_mate(mate.ref, mate.status, mate.online);
    render();
}

void Desk::on_queue(Signal::Queue queue) {
    state.set_queue(queue.department_id, queue.waiting, queue.oldest_since,
                    std::move(queue.callers));
    render();
}

void Desk::on_shift(const Signal::Shift& shift) {
    // Only an "ended" shift for this computer ends the loop.
    if (shift.device_id == engine->device_id() && shift.state == "ended") {
        say("the shift on this computer ended");
        shift_ended = true;
    }
}

void Desk::on_revoked(const Signal::DeviceRevoked& revoked) {
    if (revoked.device_id == engine->device_id()) {
        say("this computer was removed on the dashboard");
        signed_out = true;
    }
}

void Desk::on_config(const Signal::Config& config) {
    // Any settings change triggers a fresh desk fetch.
    say("settings changed: " + joined(config.changed, ", ") + " (v" +
        std::to_string(config.version) + ")");
    refetch();
}

QCoro::Task<Status> Desk::join_outgoing(std::string call_id, desk::Who who) {
    // The title is copied before `who` moves into the card.
    std::string title = who.title;
    show_card(std::move(who), "", Screen::Dialing, true);
    ringer->start(RINGBACK);
    Result<RoomToken> token = co_await engine->join(call_id);
    if (!token)
        co_return not_handed_over(call_id, std::move(token).error());
    // Outgoing calls join unanswered; the InCall screen waits for CallAnswered.
    co_return co_await join_handed_over(std::move(*token), std::move(call_id), std::move(title),
                                        false);
}

// ---------------------------------------------------------------- commands

QCoro::Task<> Desk::on_command(desk::Command command) {
    namespace cmd = desk::command;
    // Any command clears an earlier join failure from the window.
    clear_join_failure();
    const Overloaded arms{
        [this](cmd::Accept&) { return reported(accept()); },
        [this](cmd::Decline& c) { return reported(decline(std::move(c.reason))); },
        [this](cmd::HangUp&) { return hang_up(); },
        [this](cmd::ToggleMute&) { toggle_mute(); },
        [this](cmd::CallBack& c) { return reported(call_back(std::move(c.key))); },
        [this](cmd::SendKey& c) { return reported(send_key(std::move(c.key))); },
        [this](cmd::ImBack&) { im_back(); },
        [this](cmd::Take& c) { return reported(take(std::move(c.call_id))); },
        [this](cmd::SignOut&) { return sign_out(); },
        [this](cmd::EndShift&) { return end_shift(); },
        [this](cmd::OpenDialPad&) { open_dial_pad(); },
        [this](cmd::CloseDialPad&) { close_dial_pad(); },
        [this](cmd::DialKey& c) { return dial_key(std::move(c.key)); },
        [this](cmd::NextLine&) { next_line(); },
    };
    co_await dispatch(command, arms);
}

QCoro::Task<> Desk::reported(QCoro::Task<Status> step) {
    report_failure(co_await std::move(step));
}

void Desk::report_failure(const Status& outcome) {
    // The idle screen follows a failure only if it was reported, not a sign-out, and no call is
    // up.
    if (!outcome && report(outcome.error(), "error: ") && !call)
        show_state(Screen::Idle);
}

QCoro::Task<Status> Desk::accept() {
    if (!ring)
        co_return Status();
    // The ring is taken before any wait, so a second Accept or a Decline finds none.
    desk::Ring taken = *std::exchange(ring, std::nullopt);
    ringer->stop();
    show_state(Screen::Connecting);
    Result<RoomToken> token = co_await engine->accept(taken.call_id);
    if (!token)
        co_return not_handed_over(taken.call_id, std::move(token).error());
    // The ring's title goes through view::readable before it becomes the call's title.
    co_return co_await join_handed_over(std::move(*token), std::move(taken.call_id),
                                        view::readable(taken.title), true);
}

QCoro::Task<Status> Desk::decline(std::string reason) {
    if (!ring)
        co_return Status();
    desk::Ring taken = *std::exchange(ring, std::nullopt);
    ringer->stop();
    show_state(Screen::Idle);
    say("declined: " + reason);
    // The ring is cleared and idle shown before the decline reaches the service.
    co_return co_await engine->decline(std::move(taken.call_id), std::move(reason));
}

QCoro::Task<Status> Desk::call_back(std::string key) {
    // A refused call-back returns success, so nothing is reported.
    if (call || ring || placing())
        co_return Status();
    Status placed;
    // A key that reads as a phone number is dialled on the current line, and nothing is placed
    // without a line; any other key is asked to be called back.
    if (std::optional<std::string> number = desk::dial_number(key)) {
        const Line* line = desk::current_line(state.desk, line_index);
        if (!line)
            co_return Status();
        placed = co_await engine->dial(line->id, std::move(*number));
    } else {
        placed = co_await engine->call_back(std::move(key));
    }
    // Only an accepted placement starts the placing window.
    if (placed)
        placed_at = clock->now();
    co_return placed;
}

void Desk::im_back() {
    // Beside the loop: the answer comes back to on_back.
    im_backs->start([engine = engine] { return engine->available(); });
}

void Desk::on_back(Status answer) {
    // The slot is freed first, then the desk is fetched to show the new status.
    im_backs->taken();
    refetch();
    report_failure(answer);
}

QCoro::Task<Status> Desk::take(std::string call_id) {
    // Refused quietly, like call_back, while a call, ring or placement is under way.
    if (call || ring || placing())
        co_return Status();
    // The taken caller's own lines, as its ring would show them, so that none
    // of an earlier ring's stay on the card. The agent is at the window.
    const WaitingCaller* caller = waiting_caller(state.desk, call_id);
    desk::Who who(caller ? caller->from.value_or("") : "", caller ? caller->name : std::nullopt,
                  std::nullopt, std::nullopt);
    std::string title = who.title;
    show_card(std::move(who), "", Screen::Connecting, false);
    Result<RoomToken> token = co_await engine->take(call_id);
    if (!token)
        co_return not_handed_over(call_id, std::move(token).error());
    co_return co_await join_handed_over(std::move(*token), std::move(call_id), std::move(title),
                                        true);
}

QCoro::Task<> Desk::sign_out() {
    // The hang-ups go before the sign-out, which ends this computer's right to send them.
    if (call) {
        // The hang-up is owed before the call is left, and all owed hang-ups finish before
        // engine->sign_out.
        hang_ups.owe(call->call_id);
        co_await leave_call();
    }
    co_await finish_hang_ups();
    // Signed out either way: the service hears of it if it can.
    (void)co_await engine->sign_out();
    signed_out = true;
}

QCoro::Task<> Desk::end_shift() {
    // A shift cannot end during a call; the refusal goes to the activity log.
    if (call) {
        say("End the call first");
        co_return;
    }
    (void)co_await engine->end_shift();
    shift_ended = true;
}

void Desk::open_dial_pad() {
    // The pad would hide the ringing card or the call and take its buttons with it.
    if (ring || call)
        return;
    // The pad works on the desk's own fields through dial_pad().
    desk::open_dial_pad(dial_pad());
    show_state(Screen::DialPad);
}

void Desk::close_dial_pad() {
    // A close pressed just before a ring arrived must not hide the ringing card.
    if (ring || call)
        return;
    show_state(Screen::Idle);
}

QCoro::Task<> Desk::dial_key(std::string key) {
    desk::DialPad pad = dial_pad();
    // The pad learns whether a placement is under way, so it does not place a second one.
    pad.placing = placing();
    if (co_await desk::dial_key(pad, std::move(key)))
        placed_at = clock->now();
}

void Desk::next_line() {
    desk::next_line(dial_pad());
}

// ---------------------------------------------------------------- call room

template <class T>
QCoro::Task<std::optional<T>> Desk::within(async::Receiver<T> outcome, async::Duration limit) {
    // The outcome races a timer and the program's quit; either of those gives an empty optional.
    async::Timer timer = async::Timer::after(*clock, limit);
    auto ending = commands.ended();
    auto won = co_await async::select(outcome, timer, ending);
    if (won.index() == 0)
        co_return std::move(std::get<0>(won));
    co_return std::nullopt;
}

template <class F>
QCoro::Task<std::optional<std::invoke_result_t<F>>> Desk::beside_the_loop(F call_beside) {
    // Work beside the loop is bounded by desk::DEVICE_LIMIT.
    return within(async::start_beside(std::move(call_beside)), desk::DEVICE_LIMIT);
}

namespace {

// A room's step that nobody may wait for to its end: its outcome goes to a
// channel, dropped once nobody listens.
QCoro::Task<> hand_over(QCoro::Task<Status> step, async::Sender<Status> outcome) {
    // The send's result is ignored: once within gave up, nobody listens.
    Status done = co_await std::move(step);
    (void)outcome.send(std::move(done));
}

} // namespace

// The step's Status arrives through a channel, so within can stop waiting at `limit` or at quit.
QCoro::Task<std::optional<Status>> Desk::room_step(QCoro::Task<Status> step,
                                                   async::Duration limit) {
    auto [sender, outcome] = async::channel<Status>();
    auto running = hand_over(std::move(step), std::move(sender));
    return within(std::move(outcome), limit);
}

Error Desk::no_answer(std::string what) const {
    // The cause says whether the quit or the library's silence ended the wait.
    return Error(std::move(what),
                 {commands.ended().ready() ? "the program is quitting"
                                           : "the media library did not answer in time"});
}

QCoro::Task<Status> Desk::join(RoomToken token, std::string call_id, std::string title,
                               bool answered_now) {
    // Whatever was acquired goes out of scope on a failure, in reverse order:
    // the track, the room's events, the room (released, not closed), the
    // device; the track and the device beside the loop, as they are made.
    // Each wait is made in a statement of its own: GCC 12 destroys a lambda
    // that is built inside a co_await expression twice.
    auto opening = beside_the_loop([rooms = rooms] { return rooms->audio_device(); });
    auto opened = co_await std::move(opening);
    if (!opened)
        co_return no_answer("can't use the microphone and speaker");
    if (!*opened)
        co_return std::move(*opened).error();
    desk::Media<room::AudioDevice> adm(std::move(**opened));
    Result<room::Connection> joined = co_await rooms->connect(token.url, token.token);
    if (!joined)
        co_return std::move(joined).error();
    auto making = beside_the_loop(
        [rooms = rooms, device = adm.get()] { return rooms->microphone_track(device); });
    auto made = co_await std::move(making);
    if (!made)
        co_return no_answer("can't make the microphone track");
    if (!*made)
        co_return std::move(*made).error();
    desk::Media<room::MicTrack> mic(std::move(**made));
    auto publishing = room_step(joined->room->publish(mic.get()), desk::PUBLISH_LIMIT);
    auto published = co_await std::move(publishing);
    if (!published)
        co_return no_answer("can't publish the microphone");
    if (!*published)
        co_return std::move(*published);
    // The call is only kept once the device, room, track and publish all succeeded.
    say("in call room " + token.room + (sound_lost ? ", no sound" : ", mic on"));
    call = desk::Call{.call_id = std::move(call_id),
                      .room = std::move(joined->room),
                      .mic = std::move(mic),
                      .adm = std::move(adm),
                      .started = clock->now(),
                      .answered = answered_now,
                      .reconnecting_since = std::nullopt,
                      .caller_away_since = std::nullopt,
                      .caller_left_at = std::nullopt};
    call_events = std::move(joined->events);
    // Digits sent in the previous call are cleared.
    sent.clear();
    ui.update([title = QString::fromStdString(title), answered_now](AppWindow& w) {
        w.set_caller_name(title);
        w.set_muted(false);
        w.set_recording(false);
        w.set_keypad_open(false);
        w.set_sent_digits(QString());
        w.set_call_timer(QStringLiteral("0:00"));
        // Only an answered call switches to InCall now; a placed one keeps the dialing screen.
        if (answered_now)
            w.set_screen(Screen::InCall);
    });
    show_sound_notice();
    co_return Status();
}

QCoro::Task<Status> Desk::join_handed_over(RoomToken token, std::string call_id, std::string title,
                                           bool answered_now) {
    // The id is copied because call_id moves into join.
    const std::string id = call_id;
    Status joined =
        co_await join(std::move(token), std::move(call_id), std::move(title), answered_now);
    if (joined) {
        // A joined call no longer owes a hang-up for its id.
        hang_ups.drop(id);
        co_return joined;
    }
    co_return given_back(id, std::move(joined).error(), false);
}

Error Desk::not_handed_over(const std::string& call_id, Error error) {
    // Only an unanswered request counts as possibly handed over, and then the hang-up is marked
    // unsure; other errors go back unchanged.
    if (!error.is_unanswered())
        return error;
    return given_back(call_id, std::move(error), true);
}

Error Desk::given_back(const std::string& call_id, Error error, bool unsure) {
    // The failed call is owed a hang-up at once, and the failure shows on the desk until the next
    // ring, placement or command clears it.
    hang_ups.owe(call_id, unsure);
    hang_ups.send_due();
    state.join_failure = error.text();
    render();
    return error;
}

void Desk::clear_join_failure() {
    // Redraws only when there is a failure to clear.
    if (state.join_failure.empty())
        return;
    state.join_failure.clear();
    render();
}

void Desk::answered() {
    // A repeated or late CallAnswered is ignored.
    if (!call || call->answered)
        return;
    call->answered = true;
    // The timer starts at the answer, not at the join.
    call->started = clock->now();
    ringer->stop();
    show_state(Screen::InCall);
}

// Owes the service a hang-up before leaving; leave_call alone does not.
QCoro::Task<> Desk::hang_up() {
    if (call) {
        hang_ups.owe(call->call_id);
        hang_ups.send_due();
    }
    co_await leave_call();
}

QCoro::Task<> Desk::leave_call() {
    ringer->stop();
    call_events.reset();
    // The call is taken out before its room is closed, so handlers during the wait see no call.
    if (std::optional<desk::Call> left = std::exchange(call, std::nullopt)) {
        (void)co_await left->room->close();
        say("call ended");
        // A refetch is scheduled only when a call was actually left.
        refetch_at = clock->now() + refetch_after_call;
    }
    show_state(Screen::Idle);
}

void Desk::toggle_mute() {
    if (!call)
        return;
    // The window shows the new state at once, while the track is muted beside the loop.
    call->muted = !call->muted;
    // Beside the loop, after whatever was asked there before.
    async::beside([mic = call->mic.get(), muted = call->muted] { mic->set_muted(muted); });
    ui.update([muted = call->muted](AppWindow& w) { w.set_muted(muted); });
}

QCoro::Task<Status> Desk::send_key(std::string key) {
    if (!call)
        co_return Status();
    const std::optional<std::uint32_t> code = dtmf_code(key);
    // A key with no DTMF code is ignored without error.
    if (!code)
        co_return Status();
    auto sending = room_step(call->room->dtmf(*code, key), desk::DTMF_LIMIT);
    auto done = co_await std::move(sending);
    if (!done)
        co_return no_answer("can't send the key");
    if (!*done)
        co_return std::move(*done);
    // Only a key that was sent shows among the sent digits.
    sent += key;
    ui.update([text = QString::fromStdString(sent)](AppWindow& w) { w.set_sent_digits(text); });
    co_return Status();
}

// ---------------------------------------------------------------- desk answer

void Desk::refetch() {
    // Each start asks the engine for a fresh desk answer beside the loop; the answer comes back to
    // on_fetched.
    fetches->start([engine = engine] { return engine->desk(); });
}

void Desk::on_fetched(Result<DeskView> answer) {
    fetches->taken();
    keep_answer(std::move(answer));
}

void Desk::on_searched(desk::SearchAnswer answer) {
    searches->taken();
    desk::show_hits(dial_pad(), std::move(answer));
}

void Desk::keep_answer(Result<DeskView> answer) {
    // A good answer replaces the shown one and resets the retry wait to its first step.
    if (answer) {
        state.desk = std::move(*answer);
        state.load_error.clear();
        load_retry = first_load_retry;
        render();
        return;
    }
    // A sign-out stops here, and a failed refetch keeps the answer already shown.
    if (!report(answer.error(), "desk: ") || state.desk)
        return;
    // Nothing to show yet: the desk says why instead of looking
    // disconnected, and tries again, less often each time, while the lobby
    // stays joined.
    state.load_error = answer.error().text();
    // Retries are only scheduled while the lobby is joined, since a join fetches anyway.
    if (lobby) {
        refetch_at = clock->now() + load_retry;
        load_retry = std::min(2 * load_retry, last_load_retry);
    }
    render();
}

bool Desk::report(const Error& error, std::string_view prefix) {
    // A signed-out error marks the desk signed out and is never reported; once signed out, nothing
    // more is.
    if (error.is_signed_out()) {
        signed_out = true;
        return false;
    }
    if (signed_out)
        return false;
    say(std::string(prefix) + error.text());
    return true;
}

void Desk::render() const {
    // Draws the state with the current wall time into both the window and the tray.
    state.render(ui, *tray, clock->utc_now());
}

// ---------------------------------------------------------------- activity and
// screens

void Desk::say(std::string text) {
    // Keeps the three newest lines, newest first: after "a", "b", "c" and "d" the log shows "d",
    // "c", "b".
    if (logging::enabled(logging::target::desk, logging::Level::Info))
        logging::info(logging::target::desk, text);
    activity.push_front(std::move(text));
    while (activity.size() > 3)
        activity.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < activity.size(); ++i)
        joined += (i == 0 ? "" : "\n") + activity[i];
    ui.update([text = QString::fromStdString(joined)](AppWindow& w) { w.set_activity_log(text); });
}

void Desk::show_state(Screen screen) const {
    ui.update([screen](AppWindow& w) { w.set_screen(screen); });
}

void Desk::show_card(desk::Who who, std::string_view department, Screen screen,
                     bool bring_up) const {
    // Directional controls are stripped from the department, so its text cannot reorder the card
    // around it.
    ui.update([who = std::move(who), department = bidi::plain(QString::fromUtf8(department)),
               screen, bring_up](AppWindow& w) mutable {
        std::move(who).show(w);
        w.set_call_department(department);
        // Every ring opens with its Accept and Decline.
        if (screen == Screen::Ringing)
            w.set_declining(false);
        w.set_screen(screen);
        if (bring_up)
            ui::bring_up(w);
    });
}

desk::DialPad Desk::dial_pad() {
    // A pad view built afresh each time from the desk's engine, searches, window, clock, answer,
    // digits, message and line index.
    return desk::DialPad{engine,     *searches, ui,          *clock,
                         state.desk, digits,    pad_message, line_index};
}

void Desk::stop_ringing() {
    // Forgets the ring and silences the ringer without changing the screen.
    ring.reset();
    ringer->stop();
}
