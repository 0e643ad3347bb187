// Writes a picture of the window for each sample state, with the animation
// clock held still, so the markup can be looked at without a service:
//   tellvane_gallery [output folder] [state ...]
// Run it on a display (tools/gallery/run starts one under Xvfb). At a device
// pixel ratio other than 1 (QT_SCALE_FACTOR) the names say it: "idle@1.5x".
#include "animation_clock.h"
#include "markup.h"
#include "view.h"
#include "window.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Each entry names one picture and holds the animation clock time used for it. Its setter runs
// after sample(), so a state only lists what differs from the shared sample values.
struct State {
    const char* name;
    double clock_ms;
    std::function<void(AppWindow&)> set;
    // Also drawn at the window's minimum size, as "{name}-460x640".
    bool at_minimum = false;
    // Also drawn in the windows of short screens, as "{name}-540x575" (a
    // 1024x600 screen) and "{name}-540x516" (1280x800 at 150 %).
    bool short_too = false;
};

// Values every state starts from: a desk with callers waiting and a call.
void sample(AppWindow& w) {
    // The same AppWindow is reused for every state, so this resets each property that any state
    // changes. Without the reset, a value such as muted from "in-call-muted" would carry into the
    // next picture.
    w.set_pairing_message(QString());
    w.set_pairing_busy(false);
    w.set_pairing_note(QStringLiteral("engine.quelbrin.example"));
    w.set_station_name(QStringLiteral("Front desk 2"));
    w.set_business_name(QStringLiteral("Northwind Dental"));
    w.set_shift_text(QString());
    w.set_on_shift(false);
    w.set_connected(true);
    w.set_agent_name(QStringLiteral("Robin Achterberg"));
    w.set_agent_status(QStringLiteral("AVAILABLE"));
    w.set_status_label(QStringLiteral("Available"));
    w.set_greeting(QStringLiteral("Good morning, Robin."));
    w.set_day_part(QStringLiteral("morning"));
    w.set_date_line(QStringLiteral("Tuesday 14 May"));
    w.set_summary(
        QStringLiteral("4 answered, 1 missed and 0 declined today, 23 minutes on calls."));
    w.set_notice(QString());
    w.set_notice_action(QString());
    w.set_load_notice(QString());
    w.set_vault_notice(QString());
    w.set_can_dial(true);
    w.set_can_call_back(true);
    w.set_can_decline(true);
    // The first department has two waiting callers and the second has none, so the desk shows both
    // a filled row and an empty row.
    w.set_desk_rows(
        view::desk_rows({{"Reception",
                          "1:10",
                          {{"w1", "Maria Lopez", "1:10", 1}, {"w2", "+44 7700 900 123", "0:12", 2}},
                          "Sam is available · Jo is on a call",
                          2,
                          true},
                         {"Billing", "", {}, "Only you take calls here.", 0, false}}));
    // Three recent calls, the last with false in its final field where the others have true, so
    // both forms are drawn.
    w.set_recent_rows({{"c1", "3:05", "Maria Lopez", "09:12", true},
                       {"c2", "missed", "+44 7700 900 456", "Yesterday", true},
                       {"c3", "0:48", "Dr Chen", "12 May", false}});
    w.set_caller_name(QStringLiteral("Maria Lopez"));
    w.set_caller_number(QStringLiteral("+44 7700 900 123"));
    w.set_caller_label(QStringLiteral("GOLD PATIENT"));
    w.set_caller_detail(QStringLiteral("Asked about the 3 pm appointment"));
    w.set_call_department(QStringLiteral("Reception"));
    w.set_declining(false);
    w.set_call_timer(QStringLiteral("2:47"));
    w.set_muted(false);
    w.set_recording(true);
    w.set_keypad_open(false);
    w.set_sent_digits(QString());
    w.set_queue_text(QStringLiteral("2 waiting in Reception   ·   longest 1:10"));
    w.set_dial_text(QStringLiteral("+4420"));
    w.set_dial_display(QStringLiteral("+44 20"));
    w.set_dial_message(QString());
    w.set_dial_line(QStringLiteral("From Main line  \u203a"));
    w.set_search_results(
        make_model<FoundRow>({{"c1", "+44 20 7946 0018 · 3 calls · Yesterday", "Maria Lopez"},
                              {"dial:+442079460999", "", "+44 20 7946 0999"}}));
    w.set_activity_log(QString());
}

// The screen is captured by value because the lambda is stored in the static states table and runs
// long after this call returns. The state then shows the sample values on that screen unchanged.
auto screen(Screen shown) {
    return [shown](AppWindow& w) {
        w.set_screen(shown);
    };
}

// The desk as a new window shows it, before the desk's first answer.
void initial_desk(AppWindow& w) {
    // Clears what a loaded desk would fill in: no business, date, summary, rows or dialling, and
    // the agent is offline and disconnected. "idle-not-loaded" builds on this.
    w.set_screen(Screen::Idle);
    w.set_business_name(QString());
    w.set_agent_status(QStringLiteral("OFFLINE"));
    w.set_status_label(QString());
    w.set_connected(false);
    w.set_date_line(QString());
    w.set_day_part(QStringLiteral("morning"));
    w.set_greeting(QStringLiteral("Hello"));
    w.set_summary(QString());
    w.set_can_dial(false);
    w.set_desk_rows({});
    w.set_recent_rows({});
}

// A station's afternoon: several departments, a long list of recent calls.
void busy_desk(AppWindow& w) {
    w.set_screen(Screen::Idle);
    w.set_on_shift(true);
    w.set_shift_text(QStringLiteral("Robin Achterberg on shift since 08:02"));
    w.set_day_part(QStringLiteral("afternoon"));
    w.set_greeting(QStringLiteral("Good afternoon, Robin."));
    w.set_agent_status(QStringLiteral("BUSY"));
    w.set_status_label(QStringLiteral("On a call"));
    w.set_desk_rows(view::desk_rows(
        {{"Reception",
          "3:07",
          {{"w1", "Maria Lopez", "3:07", 1},
           {"w2", "+44 7700 900 123", "1:45", 2},
           {"w3", "Unknown", "0:09", 3}},
          "Sam is available · Jo is on a call · Ana is away",
          3,
          true},
         {"Emergencies", "1:02:09", {{"w4", "Dr Chen", "1:02:09", 1}}, "", 1, false},
         {"Billing", "", {}, "Only you take calls here.", 0, true}}));
    // Repeats the three rows four times, giving twelve rows instead of the sample's three. If the
    // column then overflows, pictures() also draws its end.
    std::vector<RecentRow> recent;
    for (int i = 0; i < 4; ++i) {
        recent.push_back({"c1", "3:05", "Maria Lopez", "14:12", true});
        recent.push_back({"c2", "missed", "+44 7700 900 456", "Yesterday", true});
        recent.push_back({"c3", "1:00:48", "Dr Chen", "12 May", false});
    }
    w.set_recent_rows(std::move(recent));
}

// The trailing booleans fill at_minimum and then short_too in declaration order. An entry with one
// true is drawn only at its own size and at the minimum size. "ringing-no-decline" and "no-screen"
// are drawn only at their own size.
const std::vector<State> states = {
    {"idle", 0, screen(Screen::Idle), true},
    {"idle-initial", 0, initial_desk, true},
    {"idle-busy-day", 0, busy_desk, true},
    {"idle-not-loaded", 0,
     [](AppWindow& w) {
         // Starts from the initial desk and marks it connected, so the load notice is shown over
         // an empty desk rather than a disconnected one.
         initial_desk(w);
         w.set_connected(true);
         w.set_load_notice(QStringLiteral("Couldn't load your desk: timed out"));
     },
     true},
    {"idle-notice", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Idle);
         w.set_agent_status(QStringLiteral("WRAP_UP"));
         w.set_status_label(QStringLiteral("Wrapping up"));
         w.set_notice(QStringLiteral("Wrapping up the last call."));
         w.set_notice_action(QStringLiteral("I'm ready"));
     },
     true},
    {"idle-vault", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Idle);
         w.set_agent_status(QStringLiteral("AWAY"));
         w.set_status_label(QStringLiteral("Away"));
         w.set_notice(QStringLiteral("You're away, calls won't ring here."));
         w.set_notice_action(QStringLiteral("I'm back"));
         w.set_vault_notice(QStringLiteral("Tellvane couldn't save to the password vault: "
                                           "Cannot create an item in a locked collection"));
     },
     true},
    {"idle-disconnected", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Idle);
         w.set_connected(false);
         w.set_day_part(QStringLiteral("evening"));
         w.set_greeting(QStringLiteral("Good evening, Robin."));
     },
     true},
    {"idle-offline", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Idle);
         w.set_connected(false);
         w.set_agent_status(QStringLiteral("OFFLINE"));
         w.set_status_label(QStringLiteral("Offline"));
         w.set_notice(QStringLiteral("You're offline, calls won't ring here."));
         w.set_notice_action(QStringLiteral("I'm back"));
     },
     true},
    {"pairing", 0, screen(Screen::Pairing), true},
    {"pairing-message", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Pairing);
         w.set_pairing_message(QStringLiteral("The code has 6 digits."));
     },
     true},
    {"pairing-busy", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Pairing);
         w.set_pairing_busy(true);
     },
     true},
    {"pairing-failed", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::Pairing);
         w.set_pairing_message(QStringLiteral("This computer was signed out. Ask for a new code "
                                              "on your dashboard to connect again."));
     },
     true},
    {"station", 0, screen(Screen::Station), true},
    {"dialpad", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::DialPad);
         w.set_dial_text(QString());
         w.set_dial_display(QString());
         w.set_search_results(make_model<FoundRow>({}));
     },
     true},
    {"dialpad-results", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::DialPad);
         w.set_dial_text(QStringLiteral("mar"));
         w.set_dial_display(QStringLiteral("mar"));
         w.set_search_results(
             make_model<FoundRow>({{"c1", "+44 20 7946 0018 · 3 calls · Yesterday", "Maria Lopez"},
                                   {"c4", "+44 7700 900 321 · GOLD PATIENT", "Mark Adeyemi"},
                                   {"c5", "+44 20 7946 0457 · 1 call · 12 May", "Marta Nowak"},
                                   {"dial:+442079460999", "", "+44 20 7946 0999"}}));
     },
     true, true},
    {"dialpad-message", 0,
     [](AppWindow& w) {
         w.set_screen(Screen::DialPad);
         w.set_dial_message(QStringLiteral("Type the whole number"));
     },
     true},
    {"ringing", 700, screen(Screen::Ringing), true, true},
    {"ringing-plain", 700,
     [](AppWindow& w) {
         w.set_screen(Screen::Ringing);
         w.set_caller_name(QStringLiteral("+44 7700 900 123"));
         w.set_caller_number(QString());
         w.set_caller_label(QString());
     },
     true, true},
    {"ringing-declining", 700,
     [](AppWindow& w) {
         w.set_screen(Screen::Ringing);
         w.set_declining(true);
     },
     true, true},
    {"ringing-no-decline", 700,
     [](AppWindow& w) {
         w.set_screen(Screen::Ringing);
         w.set_can_decline(false);
     }},
    {"connecting", 0, screen(Screen::Connecting), true},
    {"dialing", 700,
     [](AppWindow& w) {
         w.set_screen(Screen::Dialing);
         w.set_call_department(QString());
     },
     true},
    {"in-call", 130,
     [](AppWindow& w) {
         w.set_screen(Screen::InCall);
         w.set_caller_label(QString());
         w.set_caller_detail(QString());
         w.set_recording(false);
         w.set_queue_text(QString());
     },
     true},
    {"in-call-recording", 130, screen(Screen::InCall), true, true},
    {"in-call-muted", 130,
     [](AppWindow& w) {
         w.set_screen(Screen::InCall);
         w.set_recording(false);
         w.set_muted(true);
     },
     true},
    {"in-call-keypad", 130,
     [](AppWindow& w) {
         w.set_screen(Screen::InCall);
         w.set_keypad_open(true);
         w.set_sent_digits(QStringLiteral("12#"));
     },
     true, true},
    {"no-screen", 0,
     [](AppWindow& w) {
         // Passes an empty string rather than a Screen value.
         w.set_screen(QString());
     }},
};

// Runs the event loop for the whole ms, in slices of at most 10 ms, so bindings, layout and
// rendering catch up before a grab. It waits the full time even when no events are pending.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A null grab or a failed save is reported on stderr and returns false, but the run goes on. Each
// written path is printed on stdout, one per line.
bool write(QQuickWindow& window, const QString& path) {
    settle(400);
    const QImage picture = window.grabWindow();
    if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A column taller than the window scrolls: then its end is drawn as well.
// Hidden screens are passed over.
QQuickItem* overflowing_column(QQuickItem* item) {
    // Depth-first in child order. An invisible item stops the search of its whole subtree. Only
    // the first visible "_scroll" item whose overflows property is true is returned, so at most
    // one column per picture gets an end picture.
    if (!item->isVisible())
        return nullptr;
    if (item->objectName().endsWith(QLatin1String("_scroll")) &&
        item->property("overflows").toBool())
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = overflowing_column(child))
            return found;
    }
    return nullptr;
}

// Where the pictures go, named for the window's device pixel ratio.
struct Folder {
    QDir dir;
    QString ratio;

    QString path(const QString& name) const {
        return dir.filePath(name + ratio + QStringLiteral(".png"));
    }
};

QString ratio_suffix(qreal ratio) {
    return ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio);
}

// Draws the window as it is, then, for an overflowing column, scrolls to the bottom and draws
// again with "-end". Each write comes before && ok, so a failed earlier write does not skip later
// ones.
bool pictures(QQuickWindow& window, const Folder& out, const QString& name) {
    bool ok = write(window, out.path(name));
    if (QQuickItem* column = overflowing_column(window.contentItem())) {
        // Scrolls so the column's last pixel meets its bottom edge. For example, contentHeight 900
        // and height 640 give contentY 260.
        column->setProperty("contentY",
                            column->property("contentHeight").toDouble() - column->height());
        ok = write(window, out.path(name + QStringLiteral("-end"))) && ok;
        // Scrolls back to the top so the next size or state starts unscrolled.
        column->setProperty("contentY", 0.0);
    }
    return ok;
}

// An empty list asks for everything. Otherwise a name must match one argument exactly.
bool wanted(const QStringList& only, const char* name) {
    return only.isEmpty() || only.contains(QString::fromLatin1(name));
}

// The widget sheet, at rest and with the pointer over its first button.
bool widget_sheet(QQmlEngine& engine, const Folder& out, const QStringList& only) {
    // When neither sheet picture is asked for, the component is never created.
    if (!wanted(only, "widgets") && !wanted(only, "widgets-hover"))
        return true;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/gallery/Widgets.qml")));
    // The unique_ptr owns the created root, so the sheet's window is destroyed when this function
    // returns.
    std::unique_ptr<QObject> root(component.create());
    // The cast gives null both when creation failed and when the root is not a window. Either way
    // the component's errors are printed.
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    window->show();
    bool ok = true;
    if (wanted(only, "widgets"))
        ok = write(*window, out.path(QStringLiteral("widgets"))) && ok;
    if (wanted(only, "widgets-hover")) {
        // If no item has the object name "accept", the hover picture is still written, just
        // without the pointer moved.
        auto* accept = window->findChild<QQuickItem*>(QStringLiteral("accept"));
        if (accept) {
            // The point 40,40 in the button's own coordinates is mapped to window coordinates, and
            // the pointer is moved there so the button shows its hover look.
            QTest::mouseMove(window, accept->mapToScene(QPointF(40, 40)).toPoint());
        }
        ok = write(*window, out.path(QStringLiteral("widgets-hover"))) && ok;
    }
    return ok;
}

} // namespace

// Arguments are an optional output folder, defaulting to "gallery", followed by state names. With
// no names, every state, the widget sheet and the icon are drawn.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the program: the toolkit took the user's locale
    QStringList args = app.arguments().mid(1);
    // takeFirst removes the folder, so args afterwards holds only the picture names used for
    // filtering.
    const QDir dir(args.isEmpty() ? QStringLiteral("gallery") : args.takeFirst());
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "can't make %s\n", qPrintable(dir.path()));
        return 1;
    }

    AppWindow w;
    QQmlEngine engine;
    // A failed window creation ends the run with status 1 before any picture is attempted.
    auto root = markup::create_window(engine, w);
    if (!root.ok()) {
        std::fprintf(stderr, "Error: %s\n", root.error().text().c_str());
        return 1;
    }
    // When no clock is found, the clock_ms of each state is ignored.
    AnimationClock* clock = markup::clock(engine);
    w.show();
    // The ratio is read once, after the window is shown, so every picture of the run has the same
    // suffix.
    const Folder out{dir, ratio_suffix((*root)->devicePixelRatio())};

    bool ok = true;
    // The order matters: sample() resets, then the state's setter applies its changes, then the
    // clock is fixed, and only then is anything grabbed.
    for (const State& state : states) {
        if (!wanted(args, state.name))
            continue;
        sample(w);
        state.set(w);
        if (clock)
            clock->fix(state.clock_ms);
        const QString name = QString::fromLatin1(state.name);
        ok = pictures(**root, out, name) && ok;
        if (state.at_minimum) {
            // The preferred size is saved so the following states are drawn at it again after the
            // 460x640 picture.
            const QSize preferred = (*root)->size();
            (*root)->resize(460, 640);
            ok = pictures(**root, out, name + QStringLiteral("-460x640")) && ok;
            (*root)->resize(preferred);
        }
        if (state.short_too) {
            const QSize preferred = (*root)->size();
            // The minimum is saved and lowered because a minimum taller than 516 could hold back
            // the resize to 540x516. Both the minimum and the size are restored after the short
            // pictures.
            const QSize least = (*root)->minimumSize();
            // As a short screen holds the minimum down.
            (*root)->setMinimumSize(QSize(460, 400));
            for (const QSize size : {QSize(540, 575), QSize(540, 516)}) {
                (*root)->resize(size);
                ok = pictures(**root, out,
                              name +
                                  QStringLiteral("-%1x%2").arg(size.width()).arg(size.height())) &&
                     ok;
            }
            (*root)->setMinimumSize(least);
            (*root)->resize(preferred);
        }
    }
    // The widget sheet comes after all states and uses the same engine.
    ok = widget_sheet(engine, out, args) && ok;
    if (wanted(args, "app-icon")) {
        const QString path = out.path(QStringLiteral("app-icon"));
        // The icon is drawn at 256x256, and the result of saving it joins ok.
        const bool saved = markup::icon().pixmap(256, 256).save(path);
        std::printf("%s\n", qPrintable(path));
        ok = saved && ok;
    }
    // The exit status is 0 only when every picture asked for was written.
    return ok ? 0 : 1;
}
