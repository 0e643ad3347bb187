// Put into a program with LD_PRELOAD by launch.py, so that the program under
// measurement needs no change. It reports on standard error, one line each:
//   "bench-probe frame <ns>"    every frame a Qt Quick window swapped, with
//                               the CLOCK_MONOTONIC time in nanoseconds;
//   "bench-probe screen <name>" each value of the `screen` property of the
//                               window's AppWindow singleton, when it has one.
// As the environment asks, it also acts at the application's start:
//   BENCH_PROBE_LIBRARY=<file>  opens and initialises the media library, as
//                               the program's room client does;
//   BENCH_PROBE_PAIR=<code>     raises the window's pair callback with the
//                               code once the pairing screen shows;
//   BENCH_PROBE_CALL=1          takes one call through: accepts the first
//                               ring once its card has drawn a frame, and
//                               hangs up once the call's screen has.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

// Qt's hook table; slot 5 is called once the application object is made.
extern "C" Q_DECL_IMPORT quintptr qtHookData[];

namespace {

constexpr int startup_hook = 5;
using StartupHook = void (*)();
StartupHook earlier_hook = nullptr;

void say(const std::string& line) {
    const std::string text = "bench-probe " + line + "\n";
    // Straight to the descriptor: the program's own logger may filter or
    // buffer Qt's messages.
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

using Callback = void (*)(const std::uint8_t*, std::size_t);
void drop_event(const std::uint8_t*, std::size_t) {}

// What the program's room client does when it opens the library: its
// Node-API stand-ins first, then the library, initialised.
void open_library(const char* path) {
    std::string stubs = path;
    stubs = stubs.substr(0, stubs.rfind('/') + 1) + "liblivekit_napi.so";
    if (!dlopen(stubs.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        say(std::string("error ") + dlerror());
        return;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        say(std::string("error ") + dlerror());
        return;
    }
    using Initialize = void (*)(Callback, bool, const char*, const char*);
    auto initialize = reinterpret_cast<Initialize>(dlsym(library, "livekit_ffi_initialize"));
    if (!initialize) {
        say("error the media library has no livekit_ffi_initialize");
        return;
    }
    initialize(&drop_event, true, "cpp", "bench");
    say("library");
}

} // namespace

class Probe : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if (!window_ && (type == QEvent::Show || type == QEvent::Expose))
            if (auto* quick = qobject_cast<QQuickWindow*>(object))
                watch(*quick);
        return false;
    }

public Q_SLOTS:
    void screen_changed() {
        const QString screen = app_ ? app_->property("screen").toString() : QString();
        say("screen " + screen.toStdString());
        if (screen == QLatin1String("pairing") && !pair_code_.isEmpty()) {
            QMetaObject::invokeMethod(app_, "pair", Qt::QueuedConnection,
                                      Q_ARG(QString, pair_code_));
            pair_code_.clear();
        }
        // A button pressed before its screen has drawn would not be what a
        // person does; the step waits for the next frame.
        if (call_ == Call::Ringing && screen == QLatin1String("ringing"))
            step_ = "accept";
        else if (call_ == Call::Answered && screen == QLatin1String("in-call"))
            step_ = "hang_up";
    }

    void frame_swapped() {
        if (step_.isEmpty() || !app_)
            return;
        QMetaObject::invokeMethod(app_, step_.toLatin1().constData(), Qt::QueuedConnection);
        call_ = step_ == QLatin1String("accept") ? Call::Answered : Call::Done;
        step_.clear();
    }

private:
    void watch(QQuickWindow& window) {
        window_ = &window;
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, this,
            [] { say("frame " + std::to_string(monotonic_ns())); }, Qt::DirectConnection);
        // The render thread swaps; the steps run on the UI thread.
        QObject::connect(&window, &QQuickWindow::frameSwapped, this, &Probe::frame_swapped,
                         Qt::QueuedConnection);
        QQmlEngine* engine = qmlEngine(&window);
        const int type = qmlTypeId("Tellvane", 1, 0, "AppWindow");
        if (!engine || type < 0)
            return;
        app_ = engine->singletonInstance<QObject*>(type);
        if (!app_)
            return;
        pair_code_ = qEnvironmentVariable("BENCH_PROBE_PAIR");
        if (qEnvironmentVariableIntValue("BENCH_PROBE_CALL") == 1)
            call_ = Call::Ringing;
        const QMetaObject* meta = app_->metaObject();
        const QMetaProperty screen = meta->property(meta->indexOfProperty("screen"));
        const QMetaMethod slot =
            metaObject()->method(metaObject()->indexOfSlot("screen_changed()"));
        QObject::connect(app_, screen.notifySignal(), this, slot);
        screen_changed();
    }

    // Where the one call of BENCH_PROBE_CALL is: waiting for its ring, for
    // its call screen, or over (also when not asked for).
    enum class Call { Ringing, Answered, Done };

    QPointer<QQuickWindow> window_;
    QPointer<QObject> app_;
    QString pair_code_;
    Call call_ = Call::Done;
    // The window's callback to raise at the next frame.
    QString step_;
};

namespace {

void on_startup() {
    if (const char* library = std::getenv("BENCH_PROBE_LIBRARY"); library && *library)
        open_library(library);
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new Probe(app));
    if (earlier_hook)
        earlier_hook();
}

__attribute__((constructor)) void install() {
    earlier_hook = reinterpret_cast<StartupHook>(qtHookData[startup_hook]);
    qtHookData[startup_hook] = reinterpret_cast<quintptr>(&on_startup);
}

} // namespace

#include "probe.moc"
