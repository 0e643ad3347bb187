#pragma once
// The program's start-up and shutdown. The program and the demo both run
// this; they differ only in the room client and the self-test they hand in.

#include "async.h"
#include "desk.h"
#include "error.h"
#include "links.h"
#include "room.h"
#include "single_instance.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class AppWindow;
class QSocketNotifier;
class QWindow;

namespace app {

// The service's engine when QB_ENGINE_URL does not name another.
inline constexpr std::string_view DEFAULT_ENGINE_URL = "https://engine.quelbrin.com";
inline constexpr const char* ENGINE_URL_VARIABLE = "QB_ENGINE_URL";
inline constexpr const char* PREVIEW_VARIABLE = "TELLVANE_PREVIEW";
inline constexpr std::string_view SELF_TEST_FLAG = "--self-test";
// How long quitting waits for the session to end by itself.
inline constexpr std::chrono::milliseconds SHUTDOWN_LIMIT{5000};
// How long quitting then waits, at most, for the worker to stop and for the
// calls made beside it (async::beside) to return; past it the process ends
// without them.
inline constexpr std::chrono::milliseconds LET_GO_LIMIT{1000};

using Commands = async::Sender<desk::Command>;
using Codes = async::Sender<std::string>;

// The engine URL: QB_ENGINE_URL's value (null when unset) unchanged when it
// is valid UTF-8, even when empty; otherwise the default.
std::string engine_url(const char* value);
std::string read_engine_url();

// The sample data of preview mode, written straight into the window. Mode
// "dialpad" also asks the desk to open the dial pad.
void apply_preview(AppWindow& window, std::string_view mode, const Commands& commands);

// What a pairing link comes to: its code on the pairing-code channel, or the
// refusal on the pairing screen.
void apply_link(AppWindow& window, const links::Verdict& verdict, const Codes& codes);

// The window's callbacks. `pair` sends the typed code unchanged.
void wire_pairing(AppWindow& window, const Codes& codes);
// Each of the fourteen callbacks that ask the desk for something sends its
// command: accept, decline, hang_up, toggle_mute, call_back, send_key,
// im_back, take, sign_out, end_shift, open_dialpad, close_dialpad, dial_key
// and next_line.
void wire_commands(AppWindow& window, const Commands& commands);
// The quit callback runs `quit`.
void wire_quit(AppWindow& window, std::function<void()> quit);

// Whether a tray host shows the program's tray icon; may block briefly.
using TrayVisible = std::function<bool()>;

// One close request of the toolkit window: hidden when a tray host shows the
// tray icon, else minimised with ui::minimized_by_close set. Never closes the window.
void close_request(QWindow& toplevel, AppWindow* window, const TrayVisible& tray_visible);

// Makes every close request of the window's toolkit window go through
// close_request instead of closing it.
void install_close_handler(AppWindow& window, TrayVisible tray_visible);

// Stops the event loop. Unlike quit(), exit() sends no close request, which
// the close handler would refuse.
void stop_event_loop();

// SIGTERM, SIGINT and SIGHUP take the road of "Quit Tellvane" while this
// lives: the handler only writes the signal into a pipe, and the event loop
// reads it and calls `quit`. Once a quit has begun, from the first of them
// or when this goes, further SIGTERM and SIGHUP are ignored (a log-out sends
// both, and the shutdown bounds itself), while a second SIGINT, Ctrl+C
// pressed again, ends the process at once, even before the loop has read
// the first. A signal that was ignored when this was made (a start under
// nohup) stays ignored.
class QuitSignals {
public:
    // Call it once the application object exists.
    explicit QuitSignals(std::function<void()> quit);
    // The loop is over, so the quit has begun: the actions above for good.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void read();

    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// While this lives, an exit() (the toolkit's X11 plugin calls it from inside
// the event loop when the display server goes) first ends the session: both
// channels are closed, so the desk hangs up a call and leaves its rooms, and
// the session gets at most SHUTDOWN_LIMIT. The process then ends with status
// 1, without the static destructors, which would run while the worker and
// other threads still use what they destroy. Xlib's own exit() on a broken
// connection to the X server, on whichever thread meets it, takes the same
// road, and so does the Wayland plugin's last warning on a broken connection
// to the compositor, after which it would end the process at once. The first
// thread on that road ends the process; any other waits for it. Only the
// process that made this takes it: a forked child's exit() runs as usual.
class ExitHook {
public:
    // A later start waits for the end of a process ended this way too, once
    // `serving` is given.
    ExitHook(Commands commands, Codes codes, async::JoinHandle session,
             std::optional<single_instance::Serving> serving = std::nullopt);
    // The quit's own shutdown has begun and ends by `deadline`: an exit()
    // from now on ends the process by then too.
    void shutting_down(std::chrono::steady_clock::time_point deadline) const;
    // Disarmed: exit() runs as usual again. When another thread has already
    // begun to end the process, this one waits for it instead.
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

private:
    struct Trigger;
    static void at_exit();

    Commands commands_;
    Codes codes_;
    async::JoinHandle session_;
    std::optional<single_instance::Serving> serving_;
};

// What the program and the demo differ in.
struct Platform {
    // The line that --self-test prints, or why it failed.
    std::function<Result<std::string>()> self_test;
    // The room client; called on the async thread when the session starts.
    std::function<Result<std::shared_ptr<room::RoomClient>>()> rooms;
    // Called once the application object exists, before the engine URL is read.
    std::function<void()> application_made = {};
    // Called once the session has stopped, before the application object goes;
    // whatever application_made started that needs the application ends here.
    std::function<void()> application_ending = {};
    // The sound server's watcher, made beside the room client; none, and a
    // desk never hears of the sound server going or coming back.
    std::function<Result<std::shared_ptr<sound::Watch>>()> sound = {};
};

// A room client that could not be made: every use gives its error.
std::shared_ptr<room::RoomClient> unavailable_rooms(Error why);

// The whole program, from logging to the exit status.
int run(int argc, char** argv, Platform platform);

} // namespace app
