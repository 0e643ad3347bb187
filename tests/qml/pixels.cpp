/*
 * Registers the Pixels singleton at application start. `ink` grabs the whole window and checks
 * that the picture is in device pixels. It then scales the item's scene box by the device pixel
 * ratio and scans that area for pixels unlike the background. It returns their bounds relative to
 * the scaled box corner. `x_at` lays out an item's text with its font to find the x of a cursor
 * position.
 */
#include "pixels.h"

#include <QCoreApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTextLayout>
#include <QtMath>

namespace {

void register_pixels() {
    qmlRegisterSingletonType<Pixels>(
        "Tellvane.Test", 1, 0, "Pixels",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return new Pixels(engine); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_pixels)

QVariantMap Pixels::ink(QQuickItem* item, const QColor& background, const QColor& colour) const {
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window) {
        qWarning("Pixels: the item is in no window");
        return {};
    }
    // The picture is in device pixels, though it may not say its ratio.
    const QImage picture = window->grabWindow();
    const qreal ratio = window->effectiveDevicePixelRatio();
    // With a ratio of 1.5, a 200 x 100 window must give a 300 x 150 picture. Any other size means
    // the picture is in other units, the box would be scaled wrongly, and nothing is returned.
    if (picture.size() != (QSizeF(window->size()) * ratio).toSize()) {
        qWarning("Pixels: the window's picture is not in device pixels");
        return {};
    }
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QPointF origin = box.topLeft() * ratio;
    // toAlignedRect rounds outward so partly covered device pixels are scanned. The intersection
    // keeps an item reaching past the window inside the picture.
    const QRect area =
        QRectF(origin, box.size() * ratio).toAlignedRect().intersected(picture.rect());
    QRect found;
    int solid = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Colours are compared exactly, so an antialiased edge pixel counts as found but not
            // as solid.
            if (pixel.rgba() == background.rgba())
                continue;
            // `found` starts null, and uniting it with 1 x 1 rectangles grows it to the bounding
            // box of every differing pixel.
            found |= QRect(x, y, 1, 1);
            solid += pixel.rgba() == colour.rgba() ? 1 : 0;
        }
    }
    if (found.isNull())
        return {};
    // Bounds are taken from the unrounded origin, so they can be fractional. With the origin at x
    // 10.5 and the first differing column 10, left is -0.5. Right and bottom are one past the last
    // pixel.
    return {
        {QStringLiteral("left"), found.left() - origin.x()},
        {QStringLiteral("top"), found.top() - origin.y()},
        {QStringLiteral("right"), found.right() + 1 - origin.x()},
        {QStringLiteral("bottom"), found.bottom() + 1 - origin.y()},
        {QStringLiteral("solid"), solid},
        {QStringLiteral("ratio"), ratio},
    };
}

qreal Pixels::x_at(QQuickItem* text, int position) const {
    // The item must have `text` and `font` properties. Only the first line is created, so the
    // result holds for text that fits one line.
    QTextLayout layout(text->property("text").toString(), text->property("font").value<QFont>());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.cursorToX(position);
}
