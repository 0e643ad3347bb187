#include "desk.h"

#include "engine.h"
#include "logging.h"
#include "ringer.h"
#include "signals.h"
#include "tray.h"
#include "window.h"

#include <QString>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto lobby_retry = 5s;

} // namespace

Desk::Desk(std::shared_ptr<Engine> engine_, Ui ui_, Commands commands_, desk::Platform platform)
    : engine(std::move(engine_)), ui(std::move(ui_)), ringer(std::move(platform.ringer)),
      commands(std::move(commands_)), rooms(std::move(platform.rooms)),
      tray(std::move(platform.tray)), clock(platform.clock ? platform.clock : &async::real_clock()),
      progress(std::move(platform.progress)) {
    lobby_retry_at = clock->now();
}

Desk::~Desk() = default;

QCoro::Task<Desk::Outcome> Desk::run(Desk desk) {
    async::Interval tick(*desk.clock, 1s);
    for (;;) {
        if (desk.progress)
            desk.progress->waiting = true;
        auto winner =
            co_await async::select(desk.commands, desk.lobby_events, desk.call_events, tick);
        if (desk.progress)
            desk.progress->waiting = false;
        bool closed = false;
        switch (winner.index()) {
        case 0:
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
        default:
            co_await desk.on_tick();
            break;
        }
        if (closed || desk.signed_out || desk.shift_ended)
            break;
    }
    DeskExit exit = co_await desk.exit_sequence();
    co_return Outcome{exit, std::move(desk.commands)};
}

QCoro::Task<DeskExit> Desk::exit_sequence() {
    const DeskExit exit = signed_out    ? DeskExit::Unpaired
                          : shift_ended ? DeskExit::ShiftOver
                                        : DeskExit::Quit;
    if (!signed_out && call)
        co_await hang_up();
    co_await leave_call();
    ringer->stop();
    if (auto room = std::exchange(lobby, nullptr))
        (void)co_await room->close();
    lobby_events.reset();
    co_return exit;
}

QCoro::Task<> Desk::on_tick() {
    if (!lobby && clock->now() >= lobby_retry_at) {
        Status joined = co_await join_lobby();
        if (!joined) {
            if (joined.error().is_signed_out()) {
                signed_out = true;
                co_return;
            }
            say("can't reach Quelbrin: " + joined.error().text());
            lobby_retry_at = clock->now() + lobby_retry;
        }
    }
    if (refetch_at && clock->now() >= *refetch_at) {
        refetch_at.reset();
        co_await refetch();
    } else if (state.desk) {
        for (const Department& department : state.desk->departments) {
            if (department.waiting > 0) {
                render();
                break;
            }
        }
    }
    if (call && call->answered) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(clock->now() - call->started);
        ui.update([text = QString::fromStdString(view::clock(elapsed.count()))](AppWindow& w) {
            w.set_call_timer(text);
        });
    }
}

QCoro::Task<Status> Desk::join_lobby() {
    Result<RoomToken> token = co_await engine->lobby_token();
    if (!token)
        co_return std::move(token).error();
    Result<room::Connection> joined = co_await rooms->connect(token->url, token->token);
    if (!joined)
        co_return std::move(joined).error();
    say("connected (" + token->room + ")");
    lobby = std::move(joined->room);
    lobby_events = std::move(joined->events);
    state.connected = true;
    co_await refetch();
    co_return Status();
}

QCoro::Task<> Desk::on_lobby(std::optional<room::RoomEvent> event) {
    if (!event) {
        lobby_lost("closed");
        co_return;
    }
    if (auto* data = std::get_if<room::event::DataReceived>(&*event)) {
        Result<Signal> signal = signals::read(data->payload);
        if (signal)
            co_await on_signal(std::move(*signal));
    } else if (auto* gone = std::get_if<room::event::Disconnected>(&*event)) {
        lobby_lost(gone->reason);
    } else if (std::holds_alternative<room::event::Reconnecting>(*event)) {
        state.connected = false;
        render();
    } else if (std::holds_alternative<room::event::Reconnected>(*event)) {
        state.connected = true;
        co_await refetch();
    }
}

void Desk::lobby_lost(const std::string& why) {
    say("disconnected (" + why + "), retrying");
    lobby.reset();
    lobby_events.reset();
    lobby_retry_at = clock->now() + lobby_retry;
    state.connected = false;
    ring.reset();
    ringer->stop();
    if (!call)
        show_state("idle");
    render();
}

QCoro::Task<> Desk::on_call(std::optional<room::RoomEvent> event) {
    if (!event) {
        co_await leave_call();
        co_return;
    }
    if (auto* left = std::get_if<room::event::ParticipantDisconnected>(&*event)) {
        if (left->identity.starts_with("sip_")) {
            say("the caller hung up");
            co_await leave_call();
        } else {
            say("left: " + left->identity);
        }
    } else if (auto* track = std::get_if<room::event::TrackSubscribed>(&*event)) {
        say("hearing " + track->identity);
    } else if (std::holds_alternative<room::event::Disconnected>(*event)) {
        co_await leave_call();
    }
}

// ---------------------------------------------------------------- signals

// Signals are read but not acted on yet.
QCoro::Task<> Desk::on_signal(Signal) {
    co_return;
}

// ---------------------------------------------------------------- commands

// Commands are taken but not carried out yet.
QCoro::Task<> Desk::on_command(desk::Command) {
    co_return;
}

// ---------------------------------------------------------------- call room

// No call room is joined yet, so there is no call to hang up or leave.
QCoro::Task<> Desk::hang_up() {
    co_return;
}

QCoro::Task<> Desk::leave_call() {
    co_return;
}

// ---------------------------------------------------------------- desk answer

QCoro::Task<> Desk::refetch() {
    Result<DeskView> answer = co_await engine->desk();
    if (answer) {
        state.desk = std::move(*answer);
        render();
        co_return;
    }
    if (answer.error().is_signed_out()) {
        signed_out = true;
        co_return;
    }
    if (signed_out)
        co_return;
    say("desk: " + answer.error().text());
}

void Desk::render() const {
    state.render(ui, *tray, clock->utc_now());
}

// ---------------------------------------------------------------- activity and
// screens

void Desk::say(std::string text) {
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

void Desk::show_state(const char* screen) const {
    ui.update([screen = QString::fromUtf8(screen)](AppWindow& w) { w.set_screen(screen); });
}

void Desk::stop_ringing() {
    ring.reset();
    ringer->stop();
}
