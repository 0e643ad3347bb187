#pragma once
// The one long-lived task around the desk: it pairs the computer, keeps a
// shared station computer on its station screen while nobody is on shift,
// hands over to the desk and goes back to pairing when the computer is
// signed out. It tells the user everything through the window and the tray,
// never through the log.

#include "async.h"
#include "auth.h"
#include "desk.h"
#include "error.h"
#include "http.h"
#include "owed_sign_out.h"
#include "room.h"
#include "ui.h"

#include <QCoroTask>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class Engine;
namespace tray {
class StatusSink;
}

namespace session {

using Commands = async::Receiver<desk::Command>;
using Codes = async::Receiver<std::string>;
using DeskOutcome = std::pair<DeskExit, Commands>;

// Runs one desk to its end. It is handed the shared engine, a copy of the
// window handle and the command receiver, and gives the receiver back with
// how the desk ended.
using DeskRunner = std::function<QCoro::Task<DeskOutcome>(std::shared_ptr<Engine>, Ui, Commands)>;

// The program's runner: a new Desk over the platform for each run.
DeskRunner desk_runner(desk::Platform platform);

// Everything the task is given. The vault record is reached through
// Credentials and auth::pair, whose vault auth::use_vault swaps.
struct Inputs {
    // The service's base URL, trailing "/" removed.
    std::string engine_url;
    Ui ui;
    Commands commands;
    Codes codes;
    HttpClient http;
    async::Clock* clock = &async::real_clock();
    std::shared_ptr<room::RoomClient> rooms;
    std::shared_ptr<tray::StatusSink> tray;
    DeskRunner desk;
    // Where the computer's name is read from when no variable names it.
    std::filesystem::path hostname_file = "/etc/hostname";
    // Where a sign-out that could not remove the record is remembered.
    std::filesystem::path state_folder = owed_sign_out::folder();
};

// The sentence the pairing screen shows after every sign-out.
inline constexpr std::string_view SIGNED_OUT_NOTICE =
    "This computer was signed out. Ask for a new code on your dashboard to connect again.";

// Runs until the pairing-code channel closes on the pairing screen or the
// command channel closes on the station screen or at the desk.
QCoro::Task<> run(Inputs inputs);

// The pairing screen: codes are read until one pairs the computer. None when
// the pairing-code channel has closed. `notice` is shown when not empty.
// Meanwhile a record that a sign-out could not remove is removed again every
// few seconds.
QCoro::Task<std::optional<Paired>> pairing(Inputs& inputs, std::string notice);

// The station screen of a shared computer: true once somebody is on shift,
// false when the command channel has closed, or the signed-out error.
QCoro::Task<Result<bool>> shift_screen(Inputs& inputs, Engine& engine);

// "Tellvane on {}" with the computer's name: COMPUTERNAME, else HOSTNAME (each
// taken as it is, even empty), else the trimmed hostname file, else "this
// computer". A variable or file that is not UTF-8 counts as absent.
std::string device_name(const std::filesystem::path& hostname_file = "/etc/hostname");

// The engine URL as the pairing screen names the service: without its
// leading "https://" and then "http://" prefixes.
std::string host_text(std::string_view engine_url);

// The ASCII digits of a typed code, in their order.
std::string code_digits(std::string_view text);

// Whether a stored record was made for this engine URL.
bool usable(const Credentials& record, std::string_view engine_url);

} // namespace session
