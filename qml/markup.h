#pragma once
// The window's markup as the program loads it: the module, its fonts, the
// root window bound to one AppWindow, and the application icon.

#include "error.h"
#include "window.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

class AnimationClock;

// The C++ window object as the markup's singleton `AppWindow`.
struct AppWindowSingleton {
    Q_GADGET
    QML_FOREIGN(AppWindow)
    QML_NAMED_ELEMENT(AppWindow)
    QML_SINGLETON

public:
    static AppWindow* create(QQmlEngine* engine, QJSEngine*);
};

// What text sizes need: Qt Quick sizes fonts in whole pixels or in points, so
// a fractional pixel size goes through points at the dots per inch text uses.
class Fonts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double dpi READ dpi CONSTANT)

public:
    using QObject::QObject;
    double dpi() const;
};

// The rules for texts from outside (src/bidi.h), for the lines the markup
// joins of them.
class Bidi : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString isolate(const QString& text) const;
    Q_INVOKABLE QString number(const QString& text) const;
};

namespace markup {

inline constexpr const char* module_uri = "Tellvane";
// Where the application icon lives among the program's resources.
inline constexpr const char* app_icon = ":/qt/qml/Tellvane/icons/tellvane.svg";

// The window the next engine's `AppWindow` singleton stands for. Without one,
// an engine gets a window of its own.
void expose(AppWindow* window);

// Registers the module's types and import path with an engine, and the
// embedded fonts with the application. Safe to call again.
void prepare(QQmlEngine& engine);

// The four embedded faces of the default family, in the order Regular,
// Medium, SemiBold, Bold; makes that family the application's default.
Status register_fonts();

// The application icon, drawn at the usual icon sizes.
QIcon icon();

// Creates the root window for `window`, not yet shown, and gives `window`
// the toolkit window to show, hide and raise. The window takes the icon
// after its first frame.
Result<std::unique_ptr<QQuickWindow>> create_window(QQmlEngine& engine, AppWindow& window);

// Keeps the window's opening size, and its minimum size, within the available
// area of its screen, and once it shows, its frame too; again whenever that
// area changes or the window moves to another screen.
void fit_to_screen(QQuickWindow& window);

// The animation clock of an engine that has loaded the module.
AnimationClock* clock(QQmlEngine& engine);

} // namespace markup
