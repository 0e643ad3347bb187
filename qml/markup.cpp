/*
 * Loads the window's markup into a QML engine and keeps the resulting toolkit window fitted to its
 * screen. create_window first calls expose, then prepare, which registers the types once per
 * process and adds the import path, the three image providers once per engine and the fonts. It
 * then builds Main.qml, checks that its root is a QQuickWindow and hands that to the AppWindow.
 * The AppWindow singleton is read from a function-local pointer that expose sets, so expose has to
 * come before the engine first creates the singleton.
 */
#include "markup.h"

#include "animation_clock.h"
#include "bidi.h"
#include "halo_images.h"
#include "icon_images.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QScreen>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <mutex>

void qml_register_types_Tellvane();
// The dots per inch that text layout converts points with.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace {

// A function-local static; QPointer turns null once the AppWindow is destroyed, and create then
// makes a new one.
QPointer<AppWindow>& exposed() {
    static QPointer<AppWindow> window;
    return window;
}

// The engine owns its image providers.
template <class Provider> void provide(QQmlEngine& engine) {
    // Checking the name first means a second prepare on the same engine adds no second provider
    // under that name.
    if (!engine.imageProvider(QLatin1String(Provider::name)))
        engine.addImageProvider(QLatin1String(Provider::name),
                                std::make_unique<Provider>().release());
}

} // namespace

AppWindow* AppWindowSingleton::create(QQmlEngine* engine, QJSEngine*) {
    AppWindow* window = exposed().data();
    if (!window) {
        // With no window exposed, each engine gets its own, parented to the engine.
        window = new AppWindow(engine);
        return window;
    }
    // The exposed window belongs to the C++ side, so the script engine must not delete it.
    QJSEngine::setObjectOwnership(window, QJSEngine::CppOwnership);
    return window;
}

double Fonts::dpi() const {
    // Text layout converts point sizes with this value, so markup that turns fractional pixels
    // into points with it lands where layout does.
    return qt_defaultDpiY();
}

QString Bidi::isolate(const QString& text) const {
    return bidi::isolate(text);
}

QString Bidi::number(const QString& text) const {
    return bidi::number(text);
}

namespace markup {

void expose(AppWindow* window) {
    exposed() = window;
}

void prepare(QQmlEngine& engine) {
    static std::once_flag registered;
    // However many engines call prepare, the module's types are registered once per process.
    std::call_once(registered, [] { qml_register_types_Tellvane(); });
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    provide<IconImages>(engine);
    provide<GlowImages>(engine);
    provide<HaloImages>(engine);
    (void)register_fonts();
}

Status register_fonts() {
    // The lambda runs on the first call only; later calls return that first status, a failure
    // included, without trying again.
    static const Status once = []() -> Status {
        for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString path = QStringLiteral(":/qt/qml/Tellvane/fonts/Inter-%1.otf").arg(face);
            // A negative id is a failure; the loop stops at the first face that fails, and the
            // faces loaded before it stay loaded.
            if (QFontDatabase::addApplicationFont(path) < 0)
                return Error("the embedded font can't be loaded", {path.toStdString()});
        }
        QFont font = QGuiApplication::font();
        font.setFamily(QStringLiteral("Inter"));
        QGuiApplication::setFont(font);
        return {};
    }();
    return once;
}

QIcon icon() {
    QIcon icon;
    QSvgRenderer svg{QString::fromLatin1(app_icon)};
    // An SVG that can't be loaded gives an icon with no pixmaps.
    if (!svg.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Each size starts as a transparent square, and render with no bounds fills the whole
        // pixmap.
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

Result<std::unique_ptr<QQuickWindow>> create_window(QQmlEngine& engine, AppWindow& window) {
    expose(&window);
    prepare(engine);
    // prepare has already registered the fonts; this reads the stored status, so a font failure
    // stops window creation.
    if (Status fonts = register_fonts(); !fonts)
        return fonts.error();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tellvane/Main.qml")));
    // Owns the root until the cast succeeds, so a root that is not a window is deleted on return.
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        return Error("the window can't be created",
                     {component.errorString().trimmed().toStdString()});
    auto* quick = qobject_cast<QQuickWindow*>(root.get());
    if (!quick)
        return Error("the window can't be created", {"the root is not a window"});
    // Ownership passes from root to result without deleting the object in between.
    root.release();
    std::unique_ptr<QQuickWindow> result(quick);
    fit_to_screen(*result);
    // Drawing the icon's sizes waits until the window has shown its first
    // frame: nothing shows it before.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(
        quick, &QQuickWindow::frameSwapped, quick,
        [quick, once] {
            // Disconnecting makes the icon drawn once; the queued connection runs it on the
            // window's thread.
            QObject::disconnect(*once);
            quick->setIcon(icon());
        },
        Qt::QueuedConnection);
    // The caller's unique_ptr keeps ownership; the AppWindow gets only the pointer.
    window.set_window(result.get());
    return result;
}

namespace {

// The window and its frame inside the available area of the screen; the
// minimum is the markup's own `least`, held down to what the screen has room for.
void fit(QWindow& window, QSize least, QMargins frame) {
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // At a fractional scale the toolkit rounds each edge to whole display
    // pixels, which may add one beyond the area.
    const qreal ratio = window.devicePixelRatio();
    // At ratio 1.25, slack is 1, so a 1920x1040 area with no frame leaves 1919x1039; at ratio 2 it
    // is 0.
    const int slack = ratio == std::floor(ratio) ? 0 : 1;
    const QSize room = area.marginsRemoved(frame).size() - QSize(slack, slack);
    if (room.isEmpty())
        return;
    // Taken per dimension: a least of 800x600 in a room of 1919x500 gives a minimum of 800x500.
    window.setMinimumSize(least.boundedTo(room));
    if (const QSize fitted = window.size().boundedTo(room); fitted != window.size())
        window.resize(fitted);
    if (frame.isNull())
        return;
    const QRect outer(window.frameGeometry().topLeft(), window.size().grownBy(frame));
    if (area.contains(outer))
        return;
    // The resize keeps the outer width within the area, so each clamp's upper bound is not below
    // its lower one: in an area 0..1919, an outer width of 1000 at x 1500 moves to 920.
    window.setFramePosition(
        QPoint(std::clamp(outer.x(), area.left(), area.right() + 1 - outer.width()),
               std::clamp(outer.y(), area.top(), area.bottom() + 1 - outer.height())));
}

} // namespace

void fit_to_screen(QQuickWindow& window) {
    // Read before the first fit lowers it, so later fits can restore it once the room grows.
    const QSize least = window.minimumSize();
    // The frame margins are unknown before the window shows.
    fit(window, least, QMargins());
    // A window manager's frame is known once the window shows.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window, least] { fit(window, least, window.frameMargins()); }, Qt::SingleShotConnection);
    // Fitted again when its screen's room changes or it moves to another
    // screen; the screens lay themselves out again at the new size.
    auto on_screen = std::make_shared<QMetaObject::Connection>();
    const auto watch = [&window, least, on_screen](QScreen* screen) {
        // Drops the previous screen's connection, so only the current screen's
        // availableGeometryChanged refits.
        QObject::disconnect(*on_screen);
        if (screen)
            *on_screen =
                QObject::connect(screen, &QScreen::availableGeometryChanged, &window,
                                 [&window, least] { fit(window, least, window.frameMargins()); });
    };
    watch(window.screen());
    QObject::connect(&window, &QWindow::screenChanged, &window,
                     [&window, least, watch](QScreen* screen) {
                         watch(screen);
                         fit(window, least, window.frameMargins());
                     });
}

AnimationClock* clock(QQmlEngine& engine) {
    const int type = qmlTypeId(module_uri, 1, 0, "AnimationClock");
    // A module that isn't registered gives a negative id, and then null.
    return type < 0 ? nullptr : engine.singletonInstance<AnimationClock*>(type);
}

} // namespace markup
