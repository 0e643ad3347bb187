/*
 * Registers the Callbacks singleton in the test module at application start. Its factory looks up
 * the engine's AppWindow singleton and passes it to the constructor. The constructor installs one
 * handler per window callback. Each handler re-emits `raised` with the callback's name and its
 * argument, or an empty string for callbacks that take none. Registration runs before any test
 * makes an engine, so markup can import the type from the first test on.
 */
#include "callbacks.h"

#include "window.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace {

void register_callbacks() {
    qmlRegisterSingletonType<Callbacks>(
        "Tellvane.Test", 1, 0, "Callbacks", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
            // qmlTypeId gives a negative id when the type was never registered, so
            // singletonInstance is only asked for an id that exists.
            const int id = qmlTypeId("Tellvane", 1, 0, "AppWindow");
            auto* window = id < 0 ? nullptr : engine->singletonInstance<AppWindow*>(id);
            if (!window)
                qWarning("Callbacks: the engine has no window");
            // Without a window the object is still made, so markup importing it loads, but it
            // never emits `raised`.
            return new Callbacks(window, engine);
        });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_callbacks)

Callbacks::Callbacks(AppWindow* window, QObject* parent) : QObject(parent) {
    if (!window)
        return;
    // Two makers of handlers: `plain` for callbacks without an argument, `text` for those passing
    // a string. Each handler keeps only the `name` pointer, which the string literals below
    // outlive.
    const auto plain = [this](const char* name) {
        return [this, name] {
            Q_EMIT raised(QString::fromLatin1(name), QString());
        };
    };
    const auto text = [this](const char* name) {
        return [this, name](const QString& argument) {
            Q_EMIT raised(QString::fromLatin1(name), argument);
        };
    };
    window->on_accept(plain("accept"));
    window->on_decline(text("decline"));
    window->on_hang_up(plain("hang_up"));
    window->on_toggle_mute(plain("toggle_mute"));
    window->on_call_back(text("call_back"));
    window->on_send_key(text("send_key"));
    window->on_im_back(plain("im_back"));
    window->on_take(text("take"));
    window->on_sign_out(plain("sign_out"));
    window->on_end_shift(plain("end_shift"));
    window->on_open_dialpad(plain("open_dialpad"));
    window->on_close_dialpad(plain("close_dialpad"));
    window->on_dial_key(text("dial_key"));
    window->on_next_line(plain("next_line"));
    window->on_pair(text("pair"));
    window->on_quit(plain("quit"));
}
