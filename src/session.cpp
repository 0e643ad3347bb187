#include "session.h"

#include "bidi.h"
#include "engine.h"
#include "links.h"
#include "records.h"
#include "signals.h"
#include "tray.h"
#include "utf8.h"
#include "view.h"
#include "window.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <optional>

namespace session {

namespace {

// The file's text with white space trimmed; none when unreadable or not UTF-8.
std::optional<std::string> trimmed_file(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError ||
        !utf8::valid(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return std::nullopt;
    return QString::fromUtf8(bytes).trimmed().toStdString();
}

void strip_prefixes(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
}

constexpr auto RETRY = std::chrono::seconds(5);
constexpr auto STATION_WAIT = std::chrono::seconds(30);

// Commands sent while no desk ran are not meant for the next one.
void drop_queued(Commands& commands) {
    while (commands.try_recv().value) {
    }
}

// The station room of one cycle, when its token and join worked.
struct StationRoom {
    std::shared_ptr<room::Room> room;
    std::optional<async::Receiver<room::RoomEvent>> events;
};

QCoro::Task<std::optional<StationRoom>> join_station_room(Inputs& in, Engine& engine) {
    Result<RoomToken> token = co_await engine.station_token();
    if (!token)
        co_return std::nullopt;
    Result<room::Connection> joined = co_await in.rooms->connect(token->url, token->token);
    if (!joined)
        co_return std::nullopt;
    co_return StationRoom{std::move(joined->room), std::move(joined->events)};
}

QCoro::Task<> close_station_room(std::optional<StationRoom>& station) {
    if (station) {
        // A room that fails to close is left all the same.
        (void)co_await station->room->close();
        station.reset();
    }
}

enum class Waited { ShiftStarted, TimeUp, SignOut, Closed };

// The wait of one cycle on the station screen.
QCoro::Task<Waited> wait_on_station(Inputs& in, std::optional<StationRoom>& station) {
    async::Timer timer = async::Timer::after(*in.clock, STATION_WAIT);
    std::optional<async::Receiver<room::RoomEvent>> none;
    for (;;) {
        auto& events = station ? station->events : none;
        auto won = co_await async::select(in.commands, events, timer);
        switch (won.index()) {
        case 0: {
            const std::optional<desk::Command>& command = std::get<0>(won);
            if (!command)
                co_return Waited::Closed;
            if (std::holds_alternative<desk::command::SignOut>(*command))
                co_return Waited::SignOut;
            break; // nothing else counts here
        }
        case 1: {
            const std::optional<room::RoomEvent>& event = std::get<1>(won);
            if (!event) {
                // The stream has ended: the timer still brings the next fetch.
                events.reset();
                break;
            }
            const auto* data = std::get_if<room::event::DataReceived>(&*event);
            if (!data)
                break;
            Result<Signal> signal = signals::read(data->payload);
            if (!signal)
                break;
            if (const auto* shift = signal->get<Signal::Shift>();
                shift && shift->state == "started")
                co_return Waited::ShiftStarted;
            break;
        }
        default:
            co_return Waited::TimeUp;
        }
    }
}

} // namespace

std::string device_name(const std::filesystem::path& hostname_file) {
    std::optional<std::string> name = utf8::env("COMPUTERNAME");
    if (!name)
        name = utf8::env("HOSTNAME");
    if (!name)
        name = trimmed_file(hostname_file);
    return "Tellvane on " + name.value_or("this computer");
}

std::string host_text(std::string_view engine_url) {
    strip_prefixes(engine_url, "https://");
    strip_prefixes(engine_url, "http://");
    return std::string(engine_url);
}

DeskRunner desk_runner(desk::Platform platform) {
    return
        [platform = std::move(platform)](std::shared_ptr<Engine> engine, Ui ui, Commands commands) {
            return Desk::run(Desk(std::move(engine), std::move(ui), std::move(commands), platform));
        };
}

bool usable(const Credentials& record, std::string_view engine_url) {
    return record.engine_url == links::without_trailing_slashes(engine_url);
}

std::string code_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    return digits;
}

QCoro::Task<std::optional<Paired>> pairing(Inputs& in, std::string notice) {
    const std::string url(links::without_trailing_slashes(in.engine_url));
    in.ui.update([notice, host = host_text(url)](AppWindow& w) {
        if (!notice.empty())
            w.set_pairing_message(utf8::qstring(notice));
        w.set_pairing_busy(false);
        w.set_pairing_note(utf8::qstring(host));
        w.set_screen(Screen::Pairing);
        ui::bring_up(w);
    });
    std::optional<async::Timer> removal;
    for (;;) {
        if (!removal && owed_sign_out::read(in.state_folder))
            removal = async::Timer::after(*in.clock, RETRY);
        auto won = co_await async::select(in.codes, removal);
        if (won.index() == 1) {
            removal.reset();
            if (co_await Credentials::forget())
                owed_sign_out::remove(in.state_folder);
            continue;
        }
        std::optional<std::string> text = std::get<0>(std::move(won));
        if (!text)
            co_return std::nullopt;
        std::string code = code_digits(*text);
        if (code.size() != 6) {
            in.ui.update([](AppWindow& w) {
                w.set_pairing_message(QStringLiteral("The code has 6 digits."));
            });
            continue;
        }
        in.ui.update([](AppWindow& w) {
            w.set_pairing_busy(true);
            w.set_pairing_message(QString());
        });
        Result<Paired> paired = co_await auth::pair(in.http, url, std::move(code),
                                                    device_name(in.hostname_file), *in.clock);
        if (paired)
            co_return std::move(*paired);
        in.ui.update([text = paired.error().text()](AppWindow& w) {
            w.set_pairing_busy(false);
            w.set_pairing_message(utf8::qstring(text));
        });
    }
}

QCoro::Task<Result<bool>> shift_screen(Inputs& in, Engine& engine) {
    for (;;) {
        Result<StationView> station = co_await engine.station();
        if (!station) {
            if (station.error().is_signed_out())
                co_return std::move(station).error();
            co_await async::sleep(*in.clock, RETRY);
            continue;
        }
        if (const std::optional<OnShift>& on = station->on_shift) {
            in.ui.update([text = bidi::isolate(on->name) + " on shift since " +
                                 view::when(on->since, in.clock->utc_now())](AppWindow& w) {
                w.set_shift_text(utf8::qstring(text));
            });
            co_return true;
        }

        in.tray->set_status("OFFLINE", true);
        in.ui.update(
            [name = bidi::plain(station->name),
             business = bidi::plain(station->business.value_or(std::string()))](AppWindow& w) {
                w.set_station_name(utf8::qstring(name));
                w.set_business_name(utf8::qstring(business));
                w.set_screen(Screen::Station);
            });
        std::optional<StationRoom> room = co_await join_station_room(in, engine);
        switch (co_await wait_on_station(in, room)) {
        case Waited::ShiftStarted:
        case Waited::TimeUp:
            co_await close_station_room(room);
            break;
        case Waited::SignOut:
            (void)co_await engine.sign_out();
            co_return Error::signed_out();
        case Waited::Closed:
            co_return false;
        }
    }
}

namespace {

// Ends a sign-out an earlier run could not: the engine is asked to forget the
// device, then the record goes. Only the marker's own record is touched; the
// marker stays until the vault has answered a removal.
QCoro::Task<> finish_sign_out(Inputs& in, const owed_sign_out::Marker& owed,
                              std::optional<Credentials>& record) {
    if (record && (record->device_id != owed.device_id || record->engine_url != owed.engine_url)) {
        owed_sign_out::remove(in.state_folder); // that record has been replaced
        co_return;
    }
    if (record && usable(*record, in.engine_url) && record->signing_key()) {
        auto engine =
            std::make_shared<Engine>(in.http, Paired::from_vault(*record, *in.clock), *in.clock);
        (void)co_await engine->sign_out();
        // Its exchange's save must not write the record again behind the removal.
        co_await engine->stop_saving();
    }
    record.reset();
    if (co_await Credentials::forget())
        owed_sign_out::remove(in.state_folder);
}

} // namespace

QCoro::Task<> run(Inputs in) {
    std::string pairing_notice;
    // The device last signed out. When the vault could not forget its record,
    // loading it again must not run straight back into the same refusal.
    std::optional<std::string> signed_out_device;
    for (;;) {
        // Start
        std::optional<Paired> paired;
        // Why the stored record cannot be used, under the code field.
        std::string unusable;
        std::optional<Credentials> record = co_await Credentials::load();
        // A sign-out of this run is left to the pairing screen's retries.
        if (std::optional<owed_sign_out::Marker> owed = owed_sign_out::read(in.state_folder);
            owed && owed->device_id != signed_out_device)
            co_await finish_sign_out(in, *owed, record);
        if (record && usable(*record, in.engine_url) && record->device_id != signed_out_device) {
            // A key that cannot sign would fail every exchange: no record.
            if (Result<auth::DeviceKey> key = record->signing_key(); !key)
                unusable = key.error().text();
            else
                paired = Paired::from_vault(std::move(*record), *in.clock);
        }
        record.reset(); // a record for another engine stays in the vault until pairing replaces it
        if (!paired) {
            paired = co_await pairing(in, unusable.empty() ? pairing_notice : unusable);
            if (!paired)
                co_return;
            owed_sign_out::remove(in.state_folder); // the new record replaced the old one
        }

        // Setup
        const bool station = paired->credentials.kind == "STATION";
        const std::string device_id = paired->credentials.device_id;
        auto engine = std::make_shared<Engine>(in.http, std::move(*paired), *in.clock);
        paired.reset();

        bool from_desk = false;
        for (;;) {
            if (station) {
                Result<bool> on_shift = co_await shift_screen(in, *engine);
                if (!on_shift)
                    break; // signed out
                if (!*on_shift) {
                    (void)co_await engine->save_owed_now();
                    co_return;
                }
            }
            // AtDesk
            drop_queued(in.commands);
            in.ui.update([station](AppWindow& w) {
                w.set_on_shift(station);
                w.set_screen(Screen::Idle);
            });
            auto [exit, commands] = co_await in.desk(engine, in.ui, std::move(in.commands));
            in.commands = std::move(commands);
            // The desk's exit saved what the vault refused before anything else.
            if (exit == DeskExit::Quit)
                co_return;
            if (exit == DeskExit::Unpaired) {
                from_desk = true;
                break;
            }
            // Shift over: a station waits for the next shift, a personal
            // computer gets a fresh desk.
        }

        // Reset. A save of the last exchange's credentials ends first, so it
        // does not write the record again behind its removal. A record the
        // vault would not remove is remembered, so no later start uses it.
        co_await engine->stop_saving();
        if (!co_await Credentials::forget())
            (void)owed_sign_out::write(in.state_folder, {engine->base(), engine->device_id()});
        if (from_desk)
            in.tray->set_status("OFFLINE", false);
        pairing_notice = SIGNED_OUT_NOTICE;
        signed_out_device = device_id;
        engine.reset();
    }
}

} // namespace session
