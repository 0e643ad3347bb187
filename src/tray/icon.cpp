/*
 * Draws the tray picture and converts it to the byte layouts the tray uses. icon paints the logo
 * and an optional ringed status dot onto a premultiplied canvas. It then reads the canvas back
 * pixel by pixel through unpremultiply into straight-alpha RGBA, which to_argb32 reorders for the
 * bus.
 */
#include "tray.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

namespace tray {

namespace {

const QString LOGO = QStringLiteral(":/tellvane/icons/tellvane.svg");
// The ring round the status dot.
constexpr Rgb RING{0x11, 0x12, 0x14};

} // namespace

// Divides each colour channel by alpha/255 and rounds. For example, alpha 128 and red 64 give 64 /
// 0.502 = 127.5, plus 0.5 gives 128. Full and zero alpha skip the division, so it never divides by
// zero.
std::array<std::uint8_t, 4> unpremultiply(std::array<std::uint8_t, 4> p) {
    const std::uint8_t a = p[3];
    if (a == 255)
        return p;
    if (a == 0)
        return {0, 0, 0, 0};
    const float scale = static_cast<float>(a) / 255.0f;
    for (int i = 0; i < 3; ++i) {
        const float c = static_cast<float>(p[i]) / scale + 0.5f;
        // A channel equal to its alpha comes to 255.5 before the cast, and the clamp keeps that
        // within a byte.
        p[i] = static_cast<std::uint8_t>(std::clamp(c, 0.0f, 255.0f));
    }
    return p;
}

Image icon(std::optional<Rgb> colour) {
    QImage canvas(ICON_SIZE, ICON_SIZE, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The painter lives only in this block, so it has finished with the canvas before the
        // pixels are read below.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer logo(LOGO);
        if (logo.isValid() && logo.viewBoxF().width() > 0) {
            const auto box = logo.viewBoxF();
            // The view box is scaled to the canvas width, and the height follows the logo's own
            // proportions.
            const double scale = ICON_SIZE / box.width();
            logo.render(&painter, QRectF(0, 0, box.width() * scale, box.height() * scale));
        }
        if (colour) {
            // A ring of radius 14 round (49, 49) spans 35 to 63, the last pixel row and column;
            // the dot of radius 10 inside it leaves a 4-pixel ring.
            const QPointF centre(49, 49);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(RING.r, RING.g, RING.b));
            painter.drawEllipse(centre, 14, 14);
            painter.setBrush(QColor(colour->r, colour->g, colour->b));
            painter.drawEllipse(centre, 10, 10);
        }
    }
    Image out(static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4));
    auto* px = out.data();
    for (int y = 0; y < ICON_SIZE; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < ICON_SIZE; ++x, px += 4) {
            const QRgb c = row[x];
            auto straight = unpremultiply(
                {static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                 static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qAlpha(c))});
            std::copy(straight.begin(), straight.end(), px);
        }
    }
    return out;
}

std::vector<std::uint8_t> to_argb32(const Image& rgba) {
    // Keeps only whole pixels, so a trailing 1 to 3 bytes are dropped. Each RGBA pixel becomes A,
    // R, G, B; for example {10, 20, 30, 255} becomes {255, 10, 20, 30}.
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

} // namespace tray
