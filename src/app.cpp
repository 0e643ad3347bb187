#include "app.h"

#include "async/clock.h"
#include "autostart.h"
#include "http.h"
#include "logging.h"
#include "markup.h"
#include "ringer.h"
#include "session.h"
#include "single_instance.h"
#include "tray.h"
#include "ui.h"
#include "utf8.h"
#include "view.h"
#include "window.h"
#include "x11_errors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace app {

namespace {

// The sample call of preview mode.
constexpr std::string_view SAMPLE_NUMBER = "+255712345678";
constexpr std::string_view SAMPLE_NAME = "Neema Mushi";

int fail(const Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.text().c_str());
    std::fflush(stderr);
    return 1;
}

// Every close request of the toolkit window, taken before the window sees it.
class CloseFilter final : public QObject {
public:
    CloseFilter(QWindow* toplevel, AppWindow* window, TrayVisible tray_visible)
        : QObject(toplevel), window_(window), tray_visible_(std::move(tray_visible)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        // Refused: a closed window would be destroyed, and closing never quits.
        event->ignore();
        if (auto* toplevel = qobject_cast<QWindow*>(watched))
            close_request(*toplevel, window_.data(), tray_visible_);
        return true;
    }

private:
    QPointer<AppWindow> window_;
    TrayVisible tray_visible_;
};

// ---------------------------------------------------------------- signals

constexpr std::array<int, 3> QUIT_SIGNALS = {SIGTERM, SIGINT, SIGHUP};

// Made once and never closed: a handler may still be writing into it on
// another thread while the watcher goes.
std::array<int, 2> signal_pipe = {-1, -1};

// Set by the first quit signal, and by the end of the event loop however
// the quit came: from then on the shutdown runs and bounds itself.
std::atomic<bool> quitting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and set in a signal handler");

void on_quit_signal(int number) {
    const int saved = errno;
    if (!quitting.exchange(true)) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    } else if (number == SIGINT) {
        // Ctrl+C again: the person asks twice. A log-out's SIGTERM and SIGHUP
        // come together, and those must leave the hang-up to run.
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
    errno = saved;
}

// What each signal did before; one ignored then (a start under nohup) stays
// ignored.
std::array<struct sigaction, QUIT_SIGNALS.size()> previous_actions{};

// Once the quit has begun: SIGTERM and SIGHUP are ignored, SIGINT ends the
// process at once.
void shutdown_actions() {
    quitting.store(true);
    for (std::size_t i = 0; i < QUIT_SIGNALS.size(); ++i)
        if (previous_actions[i].sa_handler != SIG_IGN)
            ::signal(QUIT_SIGNALS[i], QUIT_SIGNALS[i] == SIGINT ? SIG_DFL : SIG_IGN);
}

template <class C> void send(const Commands& commands) {
    (void)commands.send(C{});
}

template <class C> void send(const Commands& commands, const QString& text) {
    (void)commands.send(C{text.toStdString()});
}

// ---------------------------------------------------------------- start-up

bool self_test_asked(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), SELF_TEST_FLAG) != args.end();
}

int self_test(const Platform& platform) {
    Result<std::string> line =
        platform.self_test ? platform.self_test() : Result<std::string>(Error("no self-test"));
    if (!line)
        return fail(line.error());
    std::printf("%s\n", line->c_str());
    std::fflush(stdout);
    return 0;
}

// The toolkit gives up on a missing display with a fatal message and an
// abort; start-up reports it as its own error instead.
QtMessageHandler previous_handler = nullptr;
// What the platform plugin said last; it names the display it could not reach.
QString platform_complaint;

void fatal_is_an_error(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (type == QtWarningMsg && context.category &&
            std::string_view(context.category).starts_with("qt.qpa"))
            platform_complaint = message;
        if (previous_handler)
            previous_handler(type, context, message);
        return;
    }
    const QString cause = platform_complaint.isEmpty()
                              ? message.section(QLatin1Char('\n'), 0, 0).trimmed()
                              : platform_complaint;
    (void)fail(Error("the window can't be created", {cause.toStdString()}));
    std::_Exit(1);
}

bool names_display_platform(std::string_view platform) {
    return platform.empty() || platform.starts_with("xcb") || platform.starts_with("wayland");
}

Status display_available(const std::vector<std::string>& args) {
    std::string platform = utf8::env("QT_QPA_PLATFORM").value_or("");
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "-platform")
            platform = args[i + 1];
    const bool display = !utf8::env("DISPLAY").value_or("").empty() ||
                         !utf8::env("WAYLAND_DISPLAY").value_or("").empty();
    if (!display && names_display_platform(platform))
        return Error("the window can't be created",
                     {"no display: DISPLAY and WAYLAND_DISPLAY are unset"});
    return {};
}

Result<std::unique_ptr<QGuiApplication>> make_application(int& argc, char** argv,
                                                          const std::vector<std::string>& args) {
    if (Status display = display_available(args); !display)
        return display.error();
    previous_handler = qInstallMessageHandler(fatal_is_an_error);
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    // The toolkit took the user's locale for the C library as a whole; its
    // numbers stay C's, as the wire formats and the libraries reading them expect.
    std::setlocale(LC_NUMERIC, "C");
    qInstallMessageHandler(previous_handler);
    // The toolkit has its connection to the display. The media library would
    // open one of its own on its audio thread, and when the display goes,
    // Xlib ends the process from there, holding the audio device's lock
    // that leaving a room needs: it gets no display to open.
    qunsetenv("DISPLAY");
    application->setQuitOnLastWindowClosed(false);
    return application;
}

// The window: the toolkit window goes first, then the markup's engine, then
// the window object with its callback handlers.
struct MainWindow {
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> toplevel;
};

Result<std::unique_ptr<MainWindow>> make_window() {
    auto made = std::make_unique<MainWindow>();
    made->window = std::make_unique<AppWindow>();
    made->engine = std::make_unique<QQmlEngine>();
    auto toplevel = markup::create_window(*made->engine, *made->window);
    if (!toplevel)
        return toplevel.error();
    made->toplevel = std::move(*toplevel);
    return made;
}

// A second start's line: the window comes up, and a pairing link is used
// while the pairing screen shows.
single_instance::LineHandler second_start(Ui ui, std::string engine_url, Codes codes) {
    return [ui = std::move(ui), engine_url = std::move(engine_url),
            codes = std::move(codes)](std::string line) {
        ui.update([line = std::move(line), engine_url, codes](AppWindow& window) {
            ui::bring_up(window);
            if (auto verdict =
                    single_instance::link_to_use(line, window.screen().toStdString(), engine_url))
                apply_link(window, *verdict, codes);
        });
    };
}

session::Inputs session_inputs(std::string engine_url, Ui ui, session::Commands commands,
                               session::Codes codes, const Platform& platform) {
    Result<std::shared_ptr<room::RoomClient>> made =
        platform.rooms ? platform.rooms()
                       : Result<std::shared_ptr<room::RoomClient>>(Error("no room client"));
    std::shared_ptr<room::RoomClient> rooms;
    if (made) {
        rooms = std::move(*made);
    } else {
        logging::error(logging::target::app, made.error().text());
        rooms = unavailable_rooms(std::move(made).error());
    }
    auto tray = std::make_shared<tray::TrayStatus>();
    session::Inputs inputs;
    inputs.engine_url = std::move(engine_url);
    inputs.ui = std::move(ui);
    inputs.commands = std::move(commands);
    inputs.codes = std::move(codes);
    inputs.http = std::make_shared<http::Client>();
    inputs.rooms = rooms;
    inputs.tray = tray;
    desk::Platform desk_platform;
    desk_platform.rooms = rooms;
    desk_platform.ringer = std::make_shared<Ringer>();
    desk_platform.tray = tray;
    if (platform.sound) {
        if (auto watch = platform.sound())
            desk_platform.sound = std::move(*watch);
        else
            logging::warn(logging::target::app, watch.error().text());
    }
    inputs.desk = session::desk_runner(std::move(desk_platform));
    return inputs;
}

class UnavailableRooms final : public room::RoomClient {
public:
    explicit UnavailableRooms(Error why) : why_(std::move(why)) {}

    QCoro::Task<Result<room::Connection>> connect(std::string, std::string) override {
        co_return Result<room::Connection>(why_);
    }
    Result<std::shared_ptr<room::AudioDevice>> audio_device() override { return why_; }
    Result<std::shared_ptr<room::MicTrack>>
    microphone_track(std::shared_ptr<room::AudioDevice>) override {
        return why_;
    }

private:
    Error why_;
};

} // namespace

std::string engine_url(const char* value) {
    if (value && utf8::valid(value))
        return value;
    return std::string(DEFAULT_ENGINE_URL);
}

std::string read_engine_url() {
    return engine_url(std::getenv(ENGINE_URL_VARIABLE));
}

void apply_preview(AppWindow& window, std::string_view mode, const Commands& commands) {
    window.set_caller_name(utf8::qstring(SAMPLE_NUMBER));
    window.set_call_department(QStringLiteral("Mapokezi"));
    window.set_call_timer(QStringLiteral("2:31"));
    window.set_declining(mode == "declining");
    if (mode == "dialpad")
        send<desk::command::OpenDialPad>(commands);
    const bool keys = mode == "in-call-keys";
    window.set_keypad_open(keys);
    if (keys) {
        window.set_caller_name(utf8::qstring(SAMPLE_NAME));
        window.set_caller_number(utf8::qstring(view::readable(SAMPLE_NUMBER)));
        window.set_caller_label(QStringLiteral("VIP customer"));
        window.set_sent_digits(QStringLiteral("1*2"));
    }
    // Any other mode is taken as a screen's text, as it is.
    if (keys)
        window.set_screen(Screen::InCall);
    else if (mode == "declining")
        window.set_screen(Screen::Ringing);
    else
        window.set_screen(utf8::qstring(mode));
}

void apply_link(AppWindow& window, const links::Verdict& verdict, const Codes& codes) {
    if (const auto* use = std::get_if<links::UseCode>(&verdict))
        (void)codes.send(use->code);
    else
        window.set_pairing_message(utf8::qstring(std::get<links::Refuse>(verdict).message));
}

void wire_pairing(AppWindow& window, const Codes& codes) {
    window.on_pair([codes](const QString& code) { (void)codes.send(code.toStdString()); });
}

void wire_commands(AppWindow& window, const Commands& commands) {
    using namespace desk::command;
    window.on_accept([commands] { send<Accept>(commands); });
    window.on_decline([commands](const QString& reason) { send<Decline>(commands, reason); });
    window.on_hang_up([commands] { send<HangUp>(commands); });
    window.on_toggle_mute([commands] { send<ToggleMute>(commands); });
    window.on_open_dialpad([commands] { send<OpenDialPad>(commands); });
    window.on_close_dialpad([commands] { send<CloseDialPad>(commands); });
    window.on_next_line([commands] { send<NextLine>(commands); });
    window.on_dial_key([commands](const QString& key) { send<DialKey>(commands, key); });
    window.on_send_key([commands](const QString& key) { send<SendKey>(commands, key); });
    window.on_call_back([commands](const QString& key) { send<CallBack>(commands, key); });
    window.on_sign_out([commands] { send<SignOut>(commands); });
    window.on_end_shift([commands] { send<EndShift>(commands); });
    window.on_im_back([commands] { send<ImBack>(commands); });
    window.on_take([commands](const QString& call_id) { send<Take>(commands, call_id); });
}

void wire_quit(AppWindow& window, std::function<void()> quit) {
    window.on_quit(std::move(quit));
}

void close_request(QWindow& toplevel, AppWindow* window, const TrayVisible& tray_visible) {
    if (!window || (tray_visible && tray_visible())) {
        toplevel.hide();
        return;
    }
    ui::minimized_by_close.store(true, std::memory_order_release);
    toplevel.showMinimized();
}

void install_close_handler(AppWindow& window, TrayVisible tray_visible) {
    if (QWindow* toplevel = window.window())
        toplevel->installEventFilter(new CloseFilter(toplevel, &window, std::move(tray_visible)));
}

void stop_event_loop() {
    QCoreApplication::exit(0);
}

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        logging::error(logging::target::app,
                       std::string("no signal pipe: ") + std::strerror(errno));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { read(); });
    quitting.store(false);
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < QUIT_SIGNALS.size(); ++i) {
        ::sigaction(QUIT_SIGNALS[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN)
            ::sigaction(QUIT_SIGNALS[i], &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    shutdown_actions();
}

void QuitSignals::read() {
    std::array<unsigned char, 16> bytes{};
    const ssize_t got = ::read(signal_pipe[0], bytes.data(), bytes.size());
    if (got <= 0)
        return;
    shutdown_actions();
    notifier_->setEnabled(false);
    logging::info(logging::target::app, std::string("quitting on SIG") + ::sigabbrev_np(bytes[0]));
    quit_();
}

namespace {

// Shared by every thread on the hook's road, and never destroyed: atomics
// only. The hook itself outlives every thread that ends the process through
// it, since its destructor then waits for that thread's end.
enum class HookState { Disarmed, Armed, Taken };
std::atomic<HookState> hook_state{HookState::Disarmed};
std::atomic<const ExitHook*> armed_exit_hook{nullptr};
std::atomic<pid_t> armed_in{0};
// The quit's own deadline, in steady clock ticks; the largest while none.
using Ticks = std::chrono::steady_clock::rep;
std::atomic<Ticks> quit_deadline{std::numeric_limits<Ticks>::max()};
static_assert(std::atomic<HookState>::is_always_lock_free &&
                  std::atomic<Ticks>::is_always_lock_free,
              "read from exit handlers on any thread");

QtMessageHandler before_hook = nullptr;

// The Wayland plugin's last words on a broken connection to the compositor,
// which it says (as a warning of the default category) just before it ends
// the process with _exit(1).
bool ends_the_process(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    return type == QtWarningMsg && context.category &&
           std::string_view(context.category) == "default" &&
           (message.startsWith(QLatin1StringView("The Wayland connection broke.")) ||
            message.startsWith(
                QLatin1StringView("The Wayland connection experienced a fatal error")));
}

// A thread that must not go on through exit() while another ends the process.
[[noreturn]] void wait_for_the_end() {
    for (;;)
        ::pause();
}

// Ends the process once what is written has gone out, without the static
// destructors, which would run while the worker and other threads (one
// stuck inside a library call, say) still use what they destroy, or wait
// for that call: the media library's end takes the lock its start holds.
[[noreturn]] void end_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
    return std::max(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0));
}

} // namespace

// exit() runs the calling thread's thread_local destructors before any
// handler registered with atexit, so on the UI thread this comes before the
// destructors of the statics that Qt makes lazily while the loop runs (its
// thread pool and network globals among them).
struct ExitHook::Trigger {
    ~Trigger() { at_exit(); }
};

ExitHook::ExitHook(Commands commands, Codes codes, async::JoinHandle session,
                   std::optional<single_instance::Serving> serving)
    : commands_(std::move(commands)), codes_(std::move(codes)), session_(std::move(session)),
      serving_(serving) {
    // A second thread in exit() runs the handlers registered after the
    // hook's own before it reaches the hook: the clock the worker's timers
    // read while the session ends is made first, so it outlives the hook.
    (void)async::real_clock();
    static thread_local Trigger trigger;
    (void)&trigger;
    // For an exit() on another thread.
    [[maybe_unused]] static const bool registered = std::atexit(at_exit) == 0;
    // Xlib's exit(), which the render thread may reach before the event
    // loop's.
    x11::on_broken_connection(at_exit);
    armed_exit_hook.store(this, std::memory_order_relaxed);
    armed_in.store(::getpid(), std::memory_order_relaxed);
    quit_deadline.store(std::numeric_limits<Ticks>::max(), std::memory_order_relaxed);
    // The Wayland plugin ends the process without exit(); its warning
    // comes first, on whichever thread met the broken connection.
    before_hook = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (before_hook)
                before_hook(type, context, message);
            if (ends_the_process(type, context, message))
                at_exit();
        });
    hook_state.store(HookState::Armed, std::memory_order_release);
}

void ExitHook::shutting_down(std::chrono::steady_clock::time_point deadline) const {
    quit_deadline.store(deadline.time_since_epoch().count());
}

ExitHook::~ExitHook() {
    qInstallMessageHandler(before_hook);
    HookState armed = HookState::Armed;
    if (!hook_state.compare_exchange_strong(armed, HookState::Disarmed))
        wait_for_the_end();
}

void ExitHook::at_exit() {
    // A forked child's exit() is its own.
    if (armed_in.load() != ::getpid())
        return;
    // The display's loss can reach exit() on two threads at once, and exit()
    // hands its handlers out one by one: a thread that comes second waits
    // here, and one that comes later takes this copy first.
    HookState armed = HookState::Armed;
    if (!hook_state.compare_exchange_strong(armed, HookState::Taken)) {
        if (armed == HookState::Disarmed)
            return;
        wait_for_the_end();
    }
    (void)std::atexit(at_exit);
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = std::min(now + SHUTDOWN_LIMIT,
                                   std::chrono::steady_clock::time_point(
                                       std::chrono::steady_clock::duration(quit_deadline.load())));
    const ExitHook* hook = armed_exit_hook.load();
    logging::warn(logging::target::app, "quitting: the display was lost");
    if (hook->serving_)
        hook->serving_->end();
    hook->commands_.close();
    hook->codes_.close();
    (void)hook->session_.wait_for(until(deadline));
    end_now(1);
}

std::shared_ptr<room::RoomClient> unavailable_rooms(Error why) {
    return std::make_shared<UnavailableRooms>(std::move(why));
}

int run(int argc, char** argv, Platform platform) {
    // Logging first, Qt's own messages included.
    logging::init();
    logging::install_qt_handler();
    const std::vector<std::string> args(argv, argv + argc);

    // A self-test runs alone and ends the program.
    if (self_test_asked(args))
        return self_test(platform);

    // A pairing link among the arguments, also for a running instance.
    const std::optional<std::string> link = links::from_args(args);

    // One instance per user: a later start hands its line on and ends.
    Result<std::optional<single_instance::Listener>> claimed =
        single_instance::claim(single_instance::message_for(link));
    if (!claimed)
        return fail(claimed.error());
    if (!*claimed) {
        logging::info(logging::target::app, "Tellvane is already running; showing its window");
        return 0;
    }
    std::optional<single_instance::Listener> listener = std::move(*claimed);

    // Start at login and the link scheme; both only log their problems.
    autostart::ensure_enabled();
    links::register_scheme();

    // The application object comes before the runtime's thread and the window.
    auto application = make_application(argc, argv, args);
    if (!application) {
        listener.reset();
        return fail(application.error());
    }

    if (platform.application_made)
        platform.application_made();
    // Made before the runtime, so it runs after the runtime's end on every
    // way out from here, and before the application object goes.
    const auto application_ends = qScopeGuard([ending = platform.application_ending] {
        if (ending)
            ending();
    });

    // A log-out or a closed terminal quits as "Quit Tellvane" does.
    std::optional<QuitSignals> quit_signals(std::in_place, stop_event_loop);

    // The async worker thread.
    async::Runtime runtime;

    // The engine URL, as read; plain http:// only to this computer.
    const std::string url = read_engine_url();
    if (Status safe = http::safe_engine_url(url); !safe) {
        listener.reset();
        return fail(safe.error());
    }

    // The window, not shown yet.
    auto made = make_window();
    if (!made) {
        listener.reset();
        return fail(made.error());
    }
    std::unique_ptr<MainWindow> main_window = std::move(*made);
    AppWindow& window = *main_window->window;

    // The command and pairing-code channels; the window's pair sends codes.
    auto [commands, command_receiver] = async::channel<desk::Command>();
    auto [codes, code_receiver] = async::channel<std::string>();
    wire_pairing(window, codes);

    // A start-up link waits in the pairing-code channel, or is refused.
    if (link)
        if (std::optional<links::Link> parsed = links::parse(*link))
            apply_link(window, links::verdict(*parsed, url), codes);

    // A later start's line reaches the window from here on.
    const Ui ui(&window);
    std::optional<single_instance::Serving> serving;
    if (Result<single_instance::Serving> listening = single_instance::listen(
            std::move(*listener),
            second_start(ui, std::string(links::without_trailing_slashes(url)), codes));
        listening)
        serving = *listening;
    else
        logging::error(logging::target::app, listening.error().text());
    listener.reset();

    // The session, on the worker thread.
    const async::JoinHandle session =
        runtime.spawn([url, ui, commands = std::move(command_receiver),
                       codes = std::move(code_receiver), platform = std::move(platform)]() mutable {
            return session::run(
                session_inputs(url, ui, std::move(commands), std::move(codes), platform));
        });

    // The window's callbacks send the desk's commands.
    wire_commands(window, commands);

    // Preview mode's sample state.
    if (std::optional<std::string> mode = utf8::env(PREVIEW_VARIABLE))
        apply_preview(window, *mode, commands);

    // The tray, built once the loop runs.
    tray::start(ui, commands);

    // A close request hides or minimises the window instead.
    install_close_handler(window, tray::visible);

    // Quit stops the event loop.
    wire_quit(window, stop_event_loop);

    // Shown, unless started at login.
    if (!autostart::started_at_login(args))
        window.show();

    // The event loop, until a quit. The exit hook is made last, so that its
    // exit handler comes before those of whatever start-up made.
    const ExitHook exit_hook(commands, codes, session, serving);
    const int loop_status = (*application)->exec();
    quit_signals.reset();

    // Shutdown, within the limit from here. Other holders of a sender (the
    // tray, the listener) live on, so both channels are closed first: the
    // desk then hangs up a call in progress while the window goes, and the
    // session ends at once, whatever screen it waits on.
    const auto quit_began = std::chrono::steady_clock::now();
    const auto deadline = quit_began + SHUTDOWN_LIMIT;
    exit_hook.shutting_down(deadline);
    // A later start waits for this process's end rather than hand its line
    // to a window that is going.
    if (serving)
        serving->end();
    commands.close();
    codes.close();
    main_window.reset();
    commands = {};
    (void)session.wait_for(until(deadline));
    // The worker stops, and what was asked beside it returns, within a last
    // LET_GO_LIMIT; otherwise the process ends without them, as it does when
    // the display goes: neither the runtime's end, which would wait for its
    // worker, nor the static destructors run.
    const auto end_by = deadline + LET_GO_LIMIT;
    const bool stopped = runtime.shutdown_within(until(end_by));
    const bool let_go =
        stopped && async::beside_idle(
                       until(std::min(end_by, std::chrono::steady_clock::now() + LET_GO_LIMIT)));
    const int status =
        loop_status == 0
            ? 0
            : fail(Error("the event loop failed", {"status " + std::to_string(loop_status)}));
    if (!let_go) {
        logging::warn(logging::target::app,
                      "quitting: a call into a library did not return; ending without it");
        end_now(status);
    }
    codes = {};
    return status;
}

} // namespace app
