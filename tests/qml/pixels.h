#pragma once
// Lets markup tests measure what the window shows of an item in device
// pixels, at any device pixel ratio: the test case's own grab crops the
// window's picture in logical pixels.

#include <QColor>
#include <QObject>
#include <QQuickItem>
#include <QVariantMap>

class Pixels : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // What of the item's box differs from `background` in the window's
    // picture: {left, top, right, bottom} of those pixels in device pixels
    // from the box's top-left corner, right and bottom past the last; `solid`,
    // how many of them are exactly `colour`; and the window's `ratio`. Empty
    // where nothing differs.
    Q_INVOKABLE QVariantMap ink(QQuickItem* item, const QColor& background,
                                const QColor& colour) const;

    // Where a one-line text item's layout puts the character at `position`
    // of its text: the x of the character's leading edge, from the left of
    // the line, as Qt's text layout places it with the item's font.
    Q_INVOKABLE qreal x_at(QQuickItem* text, int position) const;
};
