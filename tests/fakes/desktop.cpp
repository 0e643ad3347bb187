/*
 * Starts and drives what lies outside a whole program under test: a keyring daemon on a D-Bus, a
 * tray menu click made as a panel makes it, xdotool runs that find windows and click or type in
 * them, and private Xvfb or weston servers. click_item polls look until the window id, its
 * geometry and the item's position have stayed equal for SETTLED, then clicks relative to that
 * window. Every outside tool goes through run_tool, which bounds it to 10 s and sets DISPLAY only
 * when a display is given. An OwnServer subclass's constructor fills name_ on success or why_ on
 * failure, and end() stops the process.
 */
#include "fakes/desktop.h"

#include "fakes/fake_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
// Last: its macros would rename what comes after.
#include <X11/Xlib.h>

namespace tellvane_test {

using namespace std::chrono_literals;

namespace {

// How long an item and its window stay put before a click: longer than two
// looks of a probe that looks every 150 ms.
constexpr auto SETTLED = 400ms;
// How often they are looked at meanwhile.
constexpr auto LOOKS = 50ms;

// Builds the arguments of an xdotool search for windows of that process whose name is exactly the
// program's title; --all makes the pid and the name both required. Callers append further xdotool
// commands to the returned list and chain them onto the search's result.
QStringList the_window_of(qint64 pid, bool shown_only) {
    QStringList args{QStringLiteral("search")};
    if (shown_only)
        args << QStringLiteral("--onlyvisible");
    return args << QStringLiteral("--all") << QStringLiteral("--pid") << QString::number(pid)
                << QStringLiteral("--name") << QStringLiteral("^Quelbrin Tellvane$");
}

// The window, where it stands and how large it is, and the item in it.
struct Seen {
    // Compared as a whole by click_item, so a change in any of the three fields restarts the wait
    // for stillness.
    QString window;
    QString geometry;
    QPoint item;
    bool operator==(const Seen&) const = default;
};

// Each call sets `why`, even on success, so that when click_item runs out of time it reports the
// last thing seen. The first output line is "Window <id>" and the lines after it hold the position
// and size.
std::optional<Seen> look(qint64 pid, const Locate& locate, const QString& display,
                         std::string& why) {
    // "Window ID", then its position and size.
    const Ran placed = run_tool(QStringLiteral("xdotool"),
                                the_window_of(pid, true)
                                    << QStringLiteral("getwindowgeometry") << QStringLiteral("%1"),
                                display);
    const QStringList lines = placed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Fewer than three lines means the geometry part is missing, which is treated the same as no
    // window.
    if (!placed.ok || lines.size() < 3 || !lines[0].startsWith(QStringLiteral("Window "))) {
        why = "no window of the program shows";
        return std::nullopt;
    }
    // The probe inside the program is asked only once the window shows.
    const std::optional<QPoint> item = locate();
    if (!item) {
        why = "the item does not show";
        return std::nullopt;
    }
    // "Window 1234" gives the id "1234" after its seven-character prefix; the remaining lines are
    // joined and their whitespace collapsed into one geometry string.
    Seen seen{lines[0].mid(7).trimmed(), lines.mid(1).join(QLatin1Char(' ')).simplified(), *item};
    why = "the window " + seen.window.toStdString() + " (" + seen.geometry.toStdString() +
          ") and the item at " + std::to_string(item->x()) + "," + std::to_string(item->y()) +
          " did not stay put";
    return seen;
}

} // namespace

// The password is piped to the daemon's standard input for --unlock. The daemon's Child is
// dropped, and nullptr is returned, when the secrets name was not registered on the bus within 10
// s.
std::unique_ptr<Child> start_keyring(const QString& address) {
    auto keyring = std::make_unique<Child>(std::vector<std::string>{
        "sh", "-c",
        "printf tellvane-test | exec gnome-keyring-daemon --foreground --unlock "
        "--components=secrets"});
    auto bus = QDBusConnection::connectToBus(address, QStringLiteral("desktop-probe"));
    const bool serving = spin_until(
        [&bus] {
            return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
        },
        10s);
    return serving ? std::move(keyring) : nullptr;
}

bool click_tray_item(qint64 pid, const QString& label) {
    // The panel reaches the program through its tray item's bus name, formed from the process id.
    Panel panel(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pid));
    std::optional<int> id;
    spin_until(
        [&] {
            // Every label match overwrites `id`, so when two items share a label, the last one in
            // the menu is clicked.
            for (const auto& item : panel.menu())
                if (item.properties.value(QStringLiteral("label")).toString() == label)
                    id = item.id;
            return id.has_value();
        },
        10s);
    if (!id)
        return false;
    panel.click(*id);
    return true;
}

bool keep_talking_to(const QString& display) {
    Display* connection = XOpenDisplay(display.toUtf8().constData());
    if (!connection)
        return false;
    // The thread is detached and never closes the connection, so it keeps running for the rest of
    // the test process.
    std::thread([connection] {
        for (;;) {
            XSync(connection, False);
            std::this_thread::sleep_for(5ms);
        }
    }).detach();
    return true;
}

namespace {

// How long a display server may take to come up on a busy machine.
constexpr auto DISPLAY_UP = 30s;

// Sends SIGTERM and waits up to 5 s, then kills and waits up to 5 s more; a process that is not
// running is left alone.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// Tries twice. Each attempt logs to its own xvfb-N.log in dir_. Success sets name_ to ":" plus the
// number Xvfb printed, so "7" gives ":7". Each failure appends its cause and the log's lines,
// indented by two spaces, to why_, so after two failures name_ is still empty and why_ holds both
// accounts.
OwnDisplay::OwnDisplay() {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const std::string log = dir_ / ("xvfb-" + std::to_string(attempt) + ".log");
        auto server = std::make_unique<QProcess>();
        server->setStandardErrorFile(QString::fromStdString(log));
        // It goes with the test, even one that crashed.
        server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Xvfb picks a free display and writes its number on standard output.
        // It never resets, as the suite's (tests/program/run-desktop) does not.
        server->start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       QStringLiteral("-noreset")});
        const QDeadlineTimer deadline(DISPLAY_UP);
        // Waits in 100 ms steps until a line arrives, the process exits, or DISPLAY_UP passes.
        while (!server->canReadLine() && server->state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            server->waitForReadyRead(100);
        if (server->canReadLine()) {
            name_ = QLatin1Char(':') + QString::fromUtf8(server->readLine().trimmed());
            server_ = std::move(server);
            return;
        }
        std::string how;
        // Checked in this order: a process that never ran, then one still running (a timeout),
        // then a crash, then a normal exit with its code.
        if (server->error() == QProcess::FailedToStart)
            how = "it could not be run";
        else if (server->state() != QProcess::NotRunning)
            how = "it was not up after " + std::to_string(DISPLAY_UP.count()) + " s";
        else if (server->exitStatus() == QProcess::CrashExit)
            how = "it was ended by a signal";
        else
            how = "it exited with status " + std::to_string(server->exitCode());
        // Stops a server that timed out before the next attempt starts one more.
        stop(*server);
        why_ += "Xvfb did not start (attempt " + std::to_string(attempt) + " of 2): " + how +
                "; its output:\n";
        for (const QString& line : QString::fromStdString(read_text(log).value_or(""))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            why_ += "  " + line.toStdString() + "\n";
    }
}

OwnServer::~OwnServer() {
    end();
}

// server_ is reset afterwards, so a second end() and the destructor find nothing left to stop.
void OwnServer::end() {
    if (server_)
        stop(*server_);
    server_.reset();
}

namespace {

// Whether a client gets through to the socket at `path`.
bool takes_clients(const std::string& path) {
    sockaddr_un address{};
    // The path must leave room for the terminating NUL, which the zeroed address already supplies.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A successful connect means something is listening and accepting; the socket is closed
    // straight away either way.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

OwnCompositor::OwnCompositor() {
    // weston's socket is made in this folder, given owner-only permissions as an XDG_RUNTIME_DIR
    // is expected to have.
    const std::string runtime = dir_ / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string log = dir_ / "weston.log";
    server_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
    // Keeps the test's own WAYLAND_DISPLAY value from reaching weston.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    server_->setProcessEnvironment(env);
    server_->setStandardOutputFile(QString::fromStdString(log));
    server_->setStandardErrorFile(QString::fromStdString(log));
    server_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server_->start(QStringLiteral("weston"),
                   {QStringLiteral("--backend=headless-backend.so"),
                    QStringLiteral("--socket=wayland-test"), QStringLiteral("--no-config"),
                    QStringLiteral("--idle-time=0")});
    const std::string socket = runtime + "/wayland-test";
    // Stops early when weston exits, so a crash is not waited out for the full DISPLAY_UP.
    const bool up = spin_until(
        [&] { return server_->state() == QProcess::NotRunning || takes_clients(socket); },
        DISPLAY_UP);
    // `up` is also true when weston exited, so the process must still be running for the start to
    // count.
    if (up && server_->state() != QProcess::NotRunning) {
        name_ = QString::fromStdString(socket);
        return;
    }
    why_ = server_->error() == QProcess::FailedToStart ? "weston could not be run"
           : server_->state() == QProcess::NotRunning
               ? "weston exited with status " + std::to_string(server_->exitCode())
               : "weston was not up after " + std::to_string(DISPLAY_UP.count()) + " s";
    // end() waits for weston to finish, so the log read next holds everything it wrote.
    end();
    why_ += "; its output:\n" + read_text(log).value_or("");
}

// With an empty display the tool inherits the environment unchanged. A tool still running after 10
// s is killed and yields a default Ran: not ok, no output. ok needs a normal exit with code 0, and
// only standard output is captured.
Ran run_tool(const QString& tool, const QStringList& args, const QString& display) {
    QProcess p;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
    }
    p.start(tool, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
            QString::fromUtf8(p.readAllStandardOutput())};
}

QStringList windows_of(qint64 pid, bool shown_only, const QString& display) {
    // One window id per line; a failed or timed-out search gives an empty list.
    return run_tool(QStringLiteral("xdotool"), the_window_of(pid, shown_only), display)
        .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString shown_window(qint64 pid, const QString& display) {
    const QStringList found = windows_of(pid, true, display);
    return found.isEmpty() ? QString() : found.front();
}

// Polls at most every LOOKS (50 ms). Any difference from the previous look, including the window
// or item appearing or vanishing, restarts `still`, and success needs SETTLED (400 ms) of
// identical looks. So even a steady window is clicked only after about eight looks.
bool click_item(qint64 pid, const Locate& locate, std::chrono::milliseconds limit, std::string* why,
                const QString& display) {
    std::string last_why;
    std::optional<Seen> last;
    QElapsedTimer still;
    QElapsedTimer since_look;
    const bool settled = spin_until(
        [&] {
            if (since_look.isValid() && since_look.elapsed() < LOOKS.count())
                return false;
            since_look.start();
            const std::optional<Seen> now = look(pid, locate, display, last_why);
            // Two looks that both found nothing still restart the timer, because `!now` is checked
            // first.
            if (!now || now != last) {
                last = now;
                still.start();
                return false;
            }
            return still.elapsed() >= SETTLED.count();
        },
        limit);
    if (!settled) {
        if (why)
            *why = last_why;
        return false;
    }
    // Relative to the window where it is at this moment; the display server
    // moves the pointer before it takes the button.
    const bool clicked =
        run_tool(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), last->window,
                  QString::number(last->item.x()), QString::number(last->item.y()),
                  QStringLiteral("click"), QStringLiteral("1")},
                 display)
            .ok;
    if (!clicked && why)
        *why = "xdotool could not click";
    return clicked;
}

// Waits for `focused` up to the limit, then types with 60 ms between keys.
bool type_keys(const std::function<bool()>& focused, const QString& text,
               std::chrono::milliseconds limit, const QString& display) {
    if (!spin_until(focused, limit))
        return false;
    return run_tool(QStringLiteral("xdotool"),
                    {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text},
                    display)
        .ok;
}

} // namespace tellvane_test
