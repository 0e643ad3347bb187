#pragma once
// Lets markup tests type what a keyboard or an input method delivers, with
// any key text, and see whether the focused element took the press.

#include <QObject>
#include <QQuickItem>
#include <QString>

class KeyEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Presses and releases `key` with `modifiers` and `text` in the window of
    // `item`; true when the press was accepted.
    Q_INVOKABLE bool press(QQuickItem* item, int key, int modifiers, const QString& text) const;
};
