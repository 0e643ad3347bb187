/*
 * Registers the KeyEvents singleton at application start. `press` delivers a synchronous key press
 * and then a release to the item's window, and reports whether anything accepted the press.
 */
#include "key_events.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace {

void register_key_events() {
    qmlRegisterSingletonType<KeyEvents>(
        "Tellvane.Test", 1, 0, "KeyEvents",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return new KeyEvents(engine); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_key_events)

bool KeyEvents::press(QQuickItem* item, int key, int modifiers, const QString& text) const {
    // A null item and an item not yet in a window are both refused, with false returned and
    // nothing sent.
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window) {
        qWarning("KeyEvents: the item is in no window");
        return false;
    }
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    // The press starts unaccepted, so its flag after delivery is true only if a handler accepted
    // it. The release's acceptance is not reported.
    down.setAccepted(false);
    QCoreApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(window, &up);
    return down.isAccepted();
}
