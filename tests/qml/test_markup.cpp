/*
 * Tests the markup layer from C++. It covers the embedded fonts, callbacks raised in markup
 * reaching handlers set on AppWindow, bindings and models seen from markup, and the call screens
 * driven by a fake desk and real clicks. It also covers the root window's settings, the Screens
 * texts, the icon, halo and glow images, the animation clock, and a source scan requiring every
 * Text element to show plain text. The helpers shown_item, settled and click find visible items by
 * object name and press them only once they take presses. Tests that use a window clear the
 * exposure with expose(nullptr) before it is destroyed.
 */
#include "animation_clock.h"
#include "cases.h"
#include "fakes/desk_runner.h"
#include "icon_images.h"
#include "markup.h"
#include "screen.h"
#include "window.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQuickItem>
#include <QRawFont>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QtQuickTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

// Loads markup from a byte string under a made-up file URL, so imports resolve and errors name a
// location.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("file:///test.qml")));
    // A component that is not ready fails the test, but create still runs and returns null, so
    // callers assert on the result.
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.create());
    return object;
}

TEST(Fonts, TheFourFacesComeFromTheProgramItself) {
    // Registration must succeed before any face is checked, and the application font is expected
    // to follow it.
    ASSERT_TRUE(markup::register_fonts().ok());
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Inter"));
    for (int weight : {400, 500, 600, 700}) {
        SCOPED_TRACE(weight);
        QFont font(QStringLiteral("Inter"));
        font.setWeight(static_cast<QFont::Weight>(weight));
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Inter"));
        // Each of the four weights must resolve to a face of exactly that weight in the program's
        // family.
        EXPECT_EQ(info.weight(), weight);
        // The embedded faces hold only the characters the program shows:
        // the system's full copy would have Cyrillic too.
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), QStringLiteral("Inter"));
        // The characters the screens show must be in each embedded face.
        for (char16_t c : {u'A', u'\u00e9', u'\u203a', u'\u2026', u'\u00b7'})
            EXPECT_TRUE(raw.supportsCharacter(QChar(c))) << int(c);
        // These characters must be absent, which a full system copy of the family would still
        // hold.
        for (char16_t c : {u'\u0416', u'\u232b'})
            EXPECT_FALSE(raw.supportsCharacter(QChar(c))) << int(c);
    }
}

// One raised callback as a name and argument pair, with memberwise equality.
struct Raised {
    QString name;
    QString argument;
    bool operator==(const Raised&) const = default;
};

// Installs the same handlers as the Callbacks singleton, but they append to `seen`. `seen` is
// captured by reference and must outlive every call raised on w.
void record_all(AppWindow& w, std::vector<Raised>& seen) {
    auto plain = [&seen](const char* name) {
        return [&seen, name] {
            seen.push_back({QString::fromLatin1(name), QString()});
        };
    };
    auto text = [&seen](const char* name) {
        return [&seen, name](const QString& a) {
            seen.push_back({QString::fromLatin1(name), a});
        };
    };
    w.on_accept(plain("accept"));
    w.on_decline(text("decline"));
    w.on_hang_up(plain("hang_up"));
    w.on_toggle_mute(plain("toggle_mute"));
    w.on_call_back(text("call_back"));
    w.on_send_key(text("send_key"));
    w.on_im_back(plain("im_back"));
    w.on_take(text("take"));
    w.on_sign_out(plain("sign_out"));
    w.on_end_shift(plain("end_shift"));
    w.on_open_dialpad(plain("open_dialpad"));
    w.on_close_dialpad(plain("close_dialpad"));
    w.on_dial_key(text("dial_key"));
    w.on_next_line(plain("next_line"));
    w.on_pair(text("pair"));
    w.on_quit(plain("quit"));
}

TEST(Markup, CallbacksRaisedInTheMarkupReachTheirHandlers) {
    AppWindow w;
    std::vector<Raised> seen;
    record_all(w, seen);
    // Exposing w makes the markup's AppWindow calls reach the handlers recorded above.
    markup::expose(&w);
    QQmlEngine engine;
    markup::prepare(engine);
    // The calls run in Component.onCompleted during creation, so `seen` is full when create
    // returns.
    auto object = create(engine, R"(
        import QtQuick
        import Tellvane
        QtObject {
            Component.onCompleted: {
                AppWindow.accept()
                AppWindow.decline("WRONG_DEPARTMENT")
                AppWindow.hang_up()
                AppWindow.toggle_mute()
                AppWindow.call_back("dial:+15550100")
                AppWindow.send_key("#")
                AppWindow.im_back()
                AppWindow.take("w-17")
                AppWindow.sign_out()
                AppWindow.end_shift()
                AppWindow.open_dialpad()
                AppWindow.close_dialpad()
                AppWindow.dial_key("back")
                AppWindow.next_line()
                AppWindow.pair(" 123 456 ")
                AppWindow.quit()
            }
        })");
    // Arguments arrive unchanged, with the spaces around the pairing code kept, and in the order
    // they were raised.
    const std::vector<Raised> expected = {
        {"accept", ""},
        {"decline", "WRONG_DEPARTMENT"},
        {"hang_up", ""},
        {"toggle_mute", ""},
        {"call_back", "dial:+15550100"},
        {"send_key", "#"},
        {"im_back", ""},
        {"take", "w-17"},
        {"sign_out", ""},
        {"end_shift", ""},
        {"open_dialpad", ""},
        {"close_dialpad", ""},
        {"dial_key", "back"},
        {"next_line", ""},
        {"pair", " 123 456 "},
        {"quit", ""},
    };
    // Asserting the size first keeps the loop's indexes inside both vectors.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].name, expected[i].name);
        EXPECT_EQ(seen[i].argument, expected[i].argument);
    }
    // Clears the exposure before w is destroyed at the end of the test.
    markup::expose(nullptr);
}

TEST(Markup, BindingsFollowTheWindowAndTheMarkupAsksForItsOwnState) {
    AppWindow w;
    markup::expose(&w);
    QQmlEngine engine;
    markup::prepare(engine);
    auto object = create(engine, R"(
        import QtQuick
        import Tellvane
        QtObject {
            property string shown: AppWindow.screen + "/" + AppWindow.caller_name
            property Instantiator rows: Instantiator {
                model: AppWindow.search_results
                delegate: QtObject {
                    required property string title
                    required property string detail
                }
            }
            function decline() { AppWindow.show_decline_reasons(true) }
            function force() {
                try {
                    AppWindow.declining = false
                } catch (error) {
                    return error.name
                }
                return ""
            }
        })");
    ASSERT_TRUE(object);
    // A fresh window is on the "idle" screen with an empty caller name.
    EXPECT_EQ(object->property("shown").toString(), QStringLiteral("idle/"));
    w.set_screen(QStringLiteral("ringing"));
    // The name's markup comes through as the same characters.
    w.set_caller_name(QStringLiteral("Ann <b>Lee</b>"));
    EXPECT_EQ(object->property("shown").toString(), QStringLiteral("ringing/Ann <b>Lee</b>"));

    QMetaObject::invokeMethod(object.get(), "decline");
    // The markup may ask for declining through show_decline_reasons(true).
    EXPECT_TRUE(w.declining());
    // A plain write from the markup is refused.
    QVariant refused;
    // Assigning the property from markup throws a TypeError, which force() returns by name, and
    // declining stays true.
    ASSERT_TRUE(QMetaObject::invokeMethod(object.get(), "force", Q_RETURN_ARG(QVariant, refused)));
    EXPECT_EQ(refused.toString(), QStringLiteral("TypeError"));
    EXPECT_TRUE(w.declining());

    // Rows are given as key, detail, title, so the first row's title is its third value and its
    // detail its second.
    auto found = make_model<FoundRow>({{"c1", "+44 123", "Ann"}, {"dial:+1555", "", "Bo"}});
    w.set_search_results(found);
    auto* rows = object->property("rows").value<QObject*>();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->property("count").toInt(), 2);
    QObject* row = nullptr;
    // objectAt(0) returns the delegate made for the first row.
    QMetaObject::invokeMethod(rows, "objectAt", Q_RETURN_ARG(QObject*, row), Q_ARG(int, 0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("title").toString(), QStringLiteral("Ann"));
    EXPECT_EQ(row->property("detail").toString(), QStringLiteral("+44 123"));

    // Replacing the list lets the old rows go without harm to the view.
    QPointer<QObject> old_found = found.get();
    // After the test drops its own pointer and the window takes an empty model, the old model must
    // be deleted. Its deletion is deferred, so posted DeferredDelete events are flushed three
    // times to let deletes that post others run.
    found.reset();
    w.set_search_results(make_model<FoundRow>({}));
    EXPECT_EQ(rows->property("count").toInt(), 0);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_found.isNull());
    markup::expose(nullptr);
}

// The visible item named `name` in the window, or null.
QQuickItem* shown_item(QQuickItem* root, const QString& name) {
    // Searches depth first in child order and returns the first match. An invisible item hides its
    // whole subtree, matching or not.
    if (!root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = shown_item(child, name))
            return found;
    return nullptr;
}

// True when an item of that object name is visible in the window's content.
bool shows(QQuickWindow& window, const char* name) {
    return shown_item(window.contentItem(), QString::fromLatin1(name)) != nullptr;
}

// Whether every pointer area in the item takes a press: a control of the
// call screens takes none for a double-click interval after it appears.
bool settled(QQuickItem* item) {
    // Only items declaring a settled() method are asked. Any other item is settled when all its
    // children are.
    if (item->metaObject()->indexOfMethod("settled()") >= 0) {
        QVariant yes;
        QMetaObject::invokeMethod(item, "settled", Q_RETURN_ARG(QVariant, yes));
        if (!yes.toBool())
            return false;
    }
    const auto children = item->childItems();
    // Recurses over the whole subtree; an item without children is settled.
    return std::all_of(children.begin(), children.end(), settled);
}

// Clicks the middle of the item once it shows, the window's layout is done,
// so that it stands where it is drawn, and it takes a press.
void click(QQuickWindow& window, const char* name) {
    // Polish finishes layout, so the item's geometry is final before its middle is taken.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(&window, 5000)) << name;
    QQuickItem* item = shown_item(window.contentItem(), QString::fromLatin1(name));
    ASSERT_NE(item, nullptr) << name << " does not show";
    // Waits up to 5 s for every control under the item to accept presses.
    ASSERT_TRUE(QTest::qWaitFor([item] { return settled(item); }, 5000)) << name;
    // The middle is in scene coordinates, which are the window's coordinates for its content item.
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, middle.toPoint());
}

// The call screens' own state across a round of rings, declines, calls and
// the keypad, with the real desk writing the window the markup shows.
TEST(Markup, TheCallScreensStateStaysRightAcrossRingsCallsAndTheKeypad) {
    namespace script = fake::script;
    using fake::Answer;
    // The fake desk answers only these requests: accept for c_1 and c_3, hang-up for c_3 and
    // decline for c_1.
    fake::DeskRunner desk;
    for (const char* call : {"c_1", "c_3"})
        desk.engine().answer("POST", std::string("/v1/agent/calls/") + call + "/accept",
                             Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", "/v1/agent/calls/c_3/hangup",
                         Answer::json(200, R"({"success":true})"));
    desk.engine().answer("POST", "/v1/agent/calls/c_1/decline",
                         Answer::json(200, R"({"success":true})"));
    AppWindow& w = desk.window();
    // The callbacks of the round, sent as start-up wires them.
    const auto send = [&desk](desk::Command command) {
        desk.sender()->send(std::move(command));
    };
    // Only accept, decline and hang-up are wired, so other buttons pressed in this test reach no
    // handler.
    w.on_accept([send] { send(desk::command::Accept{}); });
    w.on_decline(
        [send](const QString& reason) { send(desk::command::Decline{reason.toStdString()}); });
    w.on_hang_up([send] { send(desk::command::HangUp{}); });
    QQmlEngine engine;
    auto made = markup::create_window(engine, w);
    ASSERT_TRUE(made.ok()) << made.error().text();
    QQuickWindow& window = **made;
    // The animation clock is fixed at 0, so markup animations hold still while the test clicks.
    markup::clock(engine)->fix(0);
    window.show();
    desk.start();
    // Plays one packet from a fixture and requires the window to be ringing after it.
    const auto ring = [&](const char* payload) {
        desk.play({script::Packet{fixture(payload)}});
        ASSERT_EQ(w.screen(), "ringing");
    };
    // Clicks, then lets the desk handle the command it caused before the next check.
    const auto press = [&](const char* name) {
        click(window, name);
        desk.settle();
    };
    // The ringing card shows the reasons while declining, else its buttons.
    const auto expect_declining = [&](bool declining) {
        // The window's flag and the visible items must agree: reasons while declining, buttons
        // otherwise.
        EXPECT_EQ(w.declining(), declining);
        EXPECT_EQ(shows(window, "reasons_back"), declining);
        EXPECT_EQ(shows(window, "accept_button"), !declining);
    };
    // The in-call panel shows the keypad in the avatar's place.
    const auto expect_keypad = [&](bool open) {
        // The keypad and the avatar share one place, so exactly one of them shows.
        EXPECT_EQ(w.keypad_open(), open);
        EXPECT_EQ(shows(window, "dtmf_keypad"), open);
        EXPECT_EQ(shows(window, "call_avatar"), !open);
    };

    // Decline shows the reasons, Back the buttons again.
    ring("signal_ring.json");
    // The first ring opens with its buttons.
    expect_declining(false);
    press("decline_button");
    expect_declining(true);
    press("back_touch");
    expect_declining(false);

    // A ring that replaces the one shown opens with its buttons.
    press("decline_button");
    // A second ring arrives while declining.
    expect_declining(true);
    // The replacing ring must reset declining and show the buttons again.
    ring("signal_ring_second.json");
    expect_declining(false);

    // The call opens with the keypad closed; the agent opens it.
    press("accept_button");
    // The call accepted here comes from the second ring, c_3, as the hang-up count below shows.
    ASSERT_EQ(w.screen(), "in-call");
    expect_keypad(false);
    press("keypad_button");
    expect_keypad(true);
    press("hang_up_button");
    ASSERT_EQ(w.screen(), "idle");
    // Waits until the desk has sent exactly one hang-up for c_3.
    EXPECT_TRUE(
        desk.settle_until([&] { return desk.count("POST", "/v1/agent/calls/c_3/hangup") == 1u; }));

    // A reason declines the ring and puts the buttons back for the next.
    ring("signal_ring.json");
    // The ring after a hang-up again opens with its buttons.
    expect_declining(false);
    // Opens the reasons, so the next press can pick one.
    press("decline_button");
    // Picking a reason declines the call and ends declining, so the next ring opens with its
    // buttons.
    press("reason_touch");
    EXPECT_FALSE(w.declining());
    EXPECT_EQ(w.screen(), "idle");
    // Exactly one decline request reaches the desk for c_1.
    ASSERT_EQ(desk.engine().requests("POST", "/v1/agent/calls/c_1/decline").size(), 1u);
    // The activity's first entry records the reason chosen.
    EXPECT_EQ(desk.activity().at(0), "declined: WITH_CUSTOMER");

    // The next call opens with the keypad closed again.
    ring("signal_ring_second.json");
    // The second ring again opens with its buttons and no reasons.
    expect_declining(false);
    press("accept_button");
    ASSERT_EQ(w.screen(), "in-call");
    expect_keypad(false);
    // Clears the exposure before the window and desk are destroyed.
    markup::expose(nullptr);
}

TEST(Markup, TheRootWindowIsMadeForTheWindowObject) {
    AppWindow w;
    QQmlEngine engine;
    auto root = markup::create_window(engine, w);
    ASSERT_TRUE(root.ok()) << root.error().text();
    QQuickWindow& window = **root;
    // The window object keeps the window that was made for it.
    EXPECT_EQ(w.window(), &window);
    // The window is made hidden and shows only when the window object asks.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.title(), QStringLiteral("Quelbrin Tellvane"));
    // The preferred sizes, cut to a screen that has less room.
    const QSize room = window.screen()->availableGeometry().size();
    // boundedTo takes the smaller of each dimension. On a room of 1280 x 600, the minimum is 460 x
    // 600 and the size 540 x 600.
    EXPECT_EQ(window.minimumSize(), QSize(460, 640).boundedTo(room));
    EXPECT_EQ(window.size(), QSize(540, 820).boundedTo(room));
    // The maximum stays at 16777215 on both sides, the largest Qt allows, so no maximum is set.
    EXPECT_EQ(window.maximumSize(), QSize((1 << 24) - 1, (1 << 24) - 1));
    EXPECT_FALSE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
    w.set_screen(QStringLiteral("ringing"));
    // The ringing screen raises the stay-on-top flag.
    EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
    // The icon comes after the first frame.
    EXPECT_TRUE(window.icon().isNull());
    // Showing through the window object makes the window visible.
    w.show();
    EXPECT_TRUE(window.isVisible());
    const QDeadlineTimer limit(5000);
    // Polls for the icon for up to 5 s, processing events in 10 ms slices.
    while (window.icon().isNull() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(window.icon().isNull());
    markup::expose(nullptr);
}

// Each screen's text names it back, and the markup's Screens singleton holds
// exactly these texts, each under its text with "-" as "_".
TEST(Screens, EachTextRoundTripsAndTheMarkupNamesTheSameTexts) {
    // Maps each screen's name, its text with "-" as "_", to the text itself.
    std::map<std::string, std::string> expected;
    for (Screen screen : all_screens) {
        const std::string_view text = screen_text(screen);
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(screen_from_text(text), screen);
        EXPECT_EQ(screen_qtext(screen).toStdString(), text);
        std::string name(text);
        // "in-call" becomes "in_call".
        std::ranges::replace(name, '-', '_');
        expected[name] = text;
    }
    // Equal sizes mean no two screens share a name after the replacement.
    EXPECT_EQ(expected.size(), all_screens.size());
    // Only exact texts name a screen: the empty text, another case, "_" for "-" and a trailing
    // space all fail.
    for (std::string_view other : {"", "Ringing", "in_call", "ringing "})
        EXPECT_EQ(screen_from_text(other), std::nullopt) << other;

    QQmlEngine engine;
    markup::prepare(engine);
    auto object = create(engine, R"(
        import QtQml
        import Tellvane
        QtObject { property QtObject screens: Screens })");
    ASSERT_TRUE(object);
    const auto* screens = object->property("screens").value<QObject*>();
    ASSERT_NE(screens, nullptr);
    std::map<std::string, std::string> named;
    const QMetaObject* meta = screens->metaObject();
    // Starting after QObject's own properties leaves only those Screens declares.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        named[property.name()] = property.read(screens).toString().toStdString();
    }
    // The maps match only when the markup names every screen with the same text and nothing more.
    EXPECT_EQ(named, expected);
}

TEST(Screens, TheCallScreensAreTheCardsThreeAndTheInCallPanel) {
    QQmlEngine engine;
    markup::prepare(engine);
    auto object = create(engine, R"(
        import QtQml
        import Tellvane
        QtObject {
            function card(name) { return Screens.is_card(name) }
            function call(name) { return Screens.is_call(name) }
        })");
    ASSERT_TRUE(object);
    // Calls a markup function with the text as a QVariant and reads its answer as a bool.
    const auto asks = [&](const char* function, std::string_view text) {
        QVariant answer;
        EXPECT_TRUE(QMetaObject::invokeMethod(object.get(), function,
                                              Q_RETURN_ARG(QVariant, answer),
                                              Q_ARG(QVariant, QString::fromUtf8(text))));
        return answer.toBool();
    };
    // Ringing, Connecting and Dialing are shown on the card, and InCall on its own panel.
    const std::vector<Screen> card{Screen::Ringing, Screen::Connecting, Screen::Dialing};
    for (Screen screen : all_screens) {
        const std::string_view text = screen_text(screen);
        SCOPED_TRACE(std::string(text));
        const bool on_card = std::ranges::find(card, screen) != card.end();
        EXPECT_EQ(asks("card", text), on_card);
        // A call screen is any card screen or the in-call panel.
        EXPECT_EQ(asks("call", text), on_card || screen == Screen::InCall);
    }
    // Texts that name no screen are neither card nor call screens.
    for (const char* other : {"", "in_call", "Ringing"}) {
        EXPECT_FALSE(asks("card", other)) << other;
        EXPECT_FALSE(asks("call", other)) << other;
    }
}

// The handset's path reaches from 3 to 21 in its 24 x 24 box.
constexpr const char* handset =
    "M6.62 10.79c1.44 2.83 3.76 5.14 6.59 6.59l2.2-2.2c.27-.27.67-.36 1.02-.24 1.12.37 2.33.57 "
    "3.57.57.55 0 1 .45 1 1V20c0 .55-.45 1-1 1-9.39 0-17-7.61-17-17 0-.55.45-1 1-1h3.5c.55 0 1 "
    ".45 1 1 0 1.25.2 2.45.57 3.57.11.35.03.74-.25 1.02l-2.2 2.2z";

// Measures of drawn pixels: the bounds of every pixel with any cover, counts of full and partial
// cover, and whether every full pixel kept the colour.
struct Ink {
    QRect bounds;
    int solid = 0;   // pixels of full cover
    int partial = 0; // edge pixels of part cover
    bool colour_kept = true;
};

// Scans every pixel and skips only fully transparent ones. Only fully covered pixels are compared
// with the colour's rgb, its alpha left aside.
Ink ink(const QImage& image, const QColor& colour) {
    Ink found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            found.bounds |= QRect(x, y, 1, 1);
            if (pixel.alpha() == 255) {
                ++found.solid;
                found.colour_kept = found.colour_kept && pixel.rgb() == colour.rgb();
            } else {
                ++found.partial;
            }
        }
    }
    return found;
}

// The icon fills its box at any device pixel ratio, fractional ones
// included: the handset reaches from 3 to 21 of its 24 units, centred in the
// box, in an image of the box's device pixels rounded up.
TEST(IconImages, AnIconIsDrawnSmoothAtItsBoxTimesThePixelRatio) {
    const QColor rose(QStringLiteral("#fb7185"));
    // The boxes include 28.56, so device sizes are fractional at most ratios.
    for (double box : {14.0, 15.0, 16.0, 24.0, 26.0, 28.56}) {
        for (double ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            SCOPED_TRACE(testing::Message() << box << " at " << ratio);
            const QImage image =
                markup::draw_icon(QString::fromLatin1(handset), rose, {box, box}, ratio);
            const double device = box * ratio;
            // Device sizes round up: 28.56 at 1.75 is 49.98, which gives 50; 15 at 1.25 is 18.75,
            // which gives 19.
            const int pixels = static_cast<int>(std::ceil(device));
            ASSERT_EQ(image.size(), QSize(pixels, pixels));
            // Units of the 24-unit path in device pixels. A 16 box at 1.5 is 24 device pixels, a
            // scale of 1, so the handset spans 3 to 21.
            const double scale = device / 24;
            const Ink found = ink(image, rose);
            EXPECT_NEAR(found.bounds.left(), 3 * scale, 1);
            EXPECT_NEAR(found.bounds.top(), 3 * scale, 1);
            EXPECT_NEAR(found.bounds.right() + 1, 21 * scale, 1);
            EXPECT_NEAR(found.bounds.bottom() + 1, 21 * scale, 1);
            // The inked area's centre lies within half a pixel of the image's centre.
            EXPECT_NEAR((found.bounds.left() + found.bounds.right() + 1) / 2.0, device / 2, 0.5);
            EXPECT_NEAR((found.bounds.top() + found.bounds.bottom() + 1) / 2.0, device / 2, 0.5);
            EXPECT_TRUE(found.colour_kept);
            // At least one pixel is fully covered, and more than half a side's worth are partly
            // covered. The image must equal the one drawn at the device size with a ratio of 1.
            EXPECT_GT(found.solid, 0);
            // Smooth edges: cover in steps, not only on or off.
            EXPECT_GT(found.partial, pixels / 2);
            // The same pixels as the box in device pixels at one to one.
            EXPECT_EQ(image,
                      markup::draw_icon(QString::fromLatin1(handset), rose, {device, device}, 1));
        }
    }
    // A colour with alpha keeps it.
    const QImage faint =
        markup::draw_icon(QString::fromLatin1(handset), QColor(255, 255, 255, 64), {24, 24}, 1);
    // The sampled pixel keeps the colour's alpha of 64, within one.
    EXPECT_NEAR(faint.pixelColor(4, 4).alpha(), 64, 1);
    // An empty path, an empty box and a zero ratio each give a null image.
    EXPECT_TRUE(markup::draw_icon(QString(), rose, {24, 24}, 1).isNull());
    EXPECT_TRUE(markup::draw_icon(QString::fromLatin1(handset), rose, {0, 0}, 1).isNull());
    EXPECT_TRUE(markup::draw_icon(QString::fromLatin1(handset), rose, {24, 24}, 0).isNull());
}

TEST(IconImages, TheProviderReadsBoxRatioColourAndPathFromTheAddress) {
    IconImages images;
    QSize size;
    // The path is percent-encoded so its spaces and other characters fit in the address.
    const QString path = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(handset)));
    // The address holds box, ratio, colour and path: 16 x 16 at ratio 2 gives 32 x 32.
    const QImage image = images.requestImage(QStringLiteral("16x16/2/fb7185/") + path, &size, {});
    EXPECT_EQ(size, QSize(32, 32));
    EXPECT_EQ(image, markup::draw_icon(QString::fromLatin1(handset), QColor(0xfb, 0x71, 0x85),
                                       {16, 16}, 2));
    // The address fixes the size: a requested one changes nothing.
    EXPECT_EQ(images.requestImage(QStringLiteral("16x16/2/fb7185/") + path, &size, QSize(8, 8)),
              image);
    // 14 at 1.25 is 17.5 and 15 at 1.25 is 18.75, which round up to 18 x 19.
    EXPECT_EQ(images.requestImage(QStringLiteral("14x15/1.25/fb7185/") + path, &size, {}).size(),
              QSize(18, 19));
    EXPECT_EQ(size, QSize(18, 19));
    // An address that cannot be read gives a null image and an empty size, even with a size
    // requested.
    EXPECT_TRUE(images.requestImage(QStringLiteral("nonsense"), &size, QSize(8, 8)).isNull());
    EXPECT_TRUE(size.isEmpty());
}

// From the colour at the centre to nothing at 0.7 of the half diagonal, the
// fade steady along the way, at any size.
TEST(GlowImages, AGlowFadesFromItsColourToNothingAtSevenTenthsOfTheHalfDiagonal) {
    const QColor teal = QColor::fromRgbF(0x5e / 255.0, 0xea / 255.0, 0xd4 / 255.0, 0.16);
    for (int size : {210, 420}) {
        SCOPED_TRACE(size);
        const QImage glow = markup::draw_glow(teal, {size, size});
        ASSERT_EQ(glow.size(), QSize(size, size));
        const QColor centre = glow.pixelColor(size / 2, size / 2);
        // The centre alpha is 0.16 of 255, 40.8, so 41 within one.
        EXPECT_NEAR(centre.alpha(), 41, 1);
        EXPECT_NEAR(centre.green(), 0xea, 8);
        // Along the diagonal to the corner the alpha only falls, and is gone
        // from 0.7 of the way on.
        int last = 256;
        // Alpha along the diagonal may only fall, starting from 256, above any alpha.
        for (int i = size / 2; i < size; ++i) {
            const int alpha = glow.pixelColor(i, i).alpha();
            EXPECT_LE(alpha, last) << i;
            last = alpha;
            // The pixel's distance from the centre as a fraction of the half diagonal. Past 0.71,
            // a little beyond 0.7 for rounding, nothing may show.
            const double reach = (i + 0.5 - size / 2.0) / (size / 2.0);
            if (reach > 0.71) {
                EXPECT_EQ(alpha, 0) << i;
            }
        }
        // Half way to the edge, along an axis: the fade is steady.
        const int half = glow.pixelColor(size / 2 + size / 4, size / 2).alpha();
        // A quarter side along an axis is 0.5 / sqrt 2, about 0.354 of the half diagonal, which is
        // about 0.505 of the way to 0.7. A steady fade gives about 41 x 0.495, near 20.
        const double t = 0.5 / M_SQRT2 / 0.7;
        // The fade is linear in distance, within 2 of alpha.
        EXPECT_NEAR(half, 41 * (1 - t), 2);
    }
    // An invalid colour gives a null image.
    EXPECT_TRUE(markup::draw_glow(QColor(), {8, 8}).isNull());
}

TEST(AnimationClock, AdvancesOnlyWhileRunningAndHoldsWhenFixed) {
    AnimationClock clock;
    // Processes events for `ms` milliseconds, so timers driving the clock can fire.
    auto spin = [](int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    const double start = clock.time();
    spin(60);
    // A clock that is not running keeps its time however long events run.
    EXPECT_EQ(clock.time(), start);

    clock.set_running(true);
    spin(80);
    const double moved = clock.time();
    // At least 40 of the 80 ms must pass, leaving slack for timer granularity.
    EXPECT_GE(moved, start + 40);

    clock.set_running(false);
    const double stopped = clock.time();
    spin(60);
    // Stopping holds the time where it was.
    EXPECT_EQ(clock.time(), stopped);

    // A fixed time holds even while running.
    clock.fix(260);
    clock.set_running(true);
    spin(60);
    EXPECT_EQ(clock.time(), 260.0);
    EXPECT_TRUE(clock.fixed());
}

// Every Text element of a markup file, as (line, its own settings without
// those of nested elements).
std::vector<std::pair<int, QString>> text_elements(const QString& source) {
    // Finds each Text element and keeps only its own settings.
    std::vector<std::pair<int, QString>> found;
    // "Text" must not follow a word character or a dot, so PlainText, Text.Foo and names ending in
    // Text do not open an element.
    static const QRegularExpression opening(QStringLiteral("(?<![\\w.])Text\\s*\\{"));
    for (auto it = opening.globalMatch(source); it.hasNext();) {
        const auto match = it.next();
        int depth = 1;
        QString own;
        // Counts braces from the opening one. Characters at depth 1 are the element's own, and
        // anything inside nested braces is dropped.
        for (qsizetype i = match.capturedEnd(); i < source.size() && depth > 0; ++i) {
            const QChar c = source[i];
            if (c == u'{')
                ++depth;
            else if (c == u'}')
                --depth;
            else if (depth == 1)
                own += c;
        }
        // The line is one more than the newlines before the match.
        found.emplace_back(source.left(match.capturedStart()).count(u'\n') + 1, own);
    }
    return found;
}

bool plain(const QString& settings) {
    // textFormat must start a line or follow a semicolon at this level. The word boundary refuses
    // longer names that begin with PlainText.
    static const QRegularExpression rule(
        QStringLiteral("(^|[\\n;])\\s*textFormat\\s*:\\s*Text\\.PlainText\\b"));
    return rule.match(settings).hasMatch();
}

TEST(MarkupText, TheCheckFindsATextLeftToGuessMarkup) {
    const auto found = text_elements(QStringLiteral(
        "Item {\n  Text { text: AppWindow.caller_name }\n"
        "  Text {\n    textFormat: Text.PlainText\n    Text { text: \"x\" }\n  }\n}\n"));
    // Three elements are found, including the nested one. The outer element's own settings exclude
    // those of the element inside it.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_FALSE(plain(found[0].second));
    EXPECT_TRUE(plain(found[1].second));
    EXPECT_FALSE(plain(found[2].second));
    EXPECT_EQ(found[2].first, 5);
}

TEST(MarkupText, EveryTextOfTheModuleShowsPlainText) {
    QStringList files;
    int texts = 0;
    // Walks every .qml file of the module's resources, subdirectories included.
    for (QDirIterator it(QStringLiteral(":/qt/qml/Tellvane"), {QStringLiteral("*.qml")},
                         QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        files << path;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (const auto& [line, settings] : text_elements(source)) {
            ++texts;
            EXPECT_TRUE(plain(settings)) << path.toStdString() << ":" << line;
        }
        // No other text format may be named anywhere in a file, bindings included.
        for (const char* format :
             {"Text.RichText", "Text.StyledText", "Text.AutoText", "Text.MarkdownText"})
            EXPECT_FALSE(source.contains(QLatin1String(format))) << path.toStdString();
    }
    // Known files and at least three Text elements must be found, so a wrong resource path fails
    // instead of passing with nothing checked.
    EXPECT_TRUE(files.contains(QStringLiteral(":/qt/qml/Tellvane/Main.qml")));
    EXPECT_TRUE(files.contains(QStringLiteral(":/qt/qml/Tellvane/widgets/RoundButton.qml")));
    EXPECT_GE(texts, 3);
}

} // namespace
