#pragma once
// The soft glows around the call screens' round shapes (the caller's badge,
// the action buttons, the live dot), drawn once into an image per box, radius
// and colour: an image draws on any renderer, and needs neither a shader nor
// a module of effects.

#include <QQuickImageProvider>

class HaloImages final : public QQuickImageProvider {
public:
    static constexpr const char* name = "tellvane-halo";

    HaloImages();

    // `id` is "<width>x<height>/<glow radius>/<corner radius>/<colour hex
    // without #>", in logical pixels; the image is `requested` pixels.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

namespace markup {

// The glow of a box of `box` logical pixels with round corners, as the box
// blurred outward by `radius` would look. The image covers the box and
// radius + corner beyond it on every side (the corner no rounder than
// min(width, height) / 2 + radius) in `pixels`. Along each axis the glow
// rises over radius + 2 * corner from the image's edge, as a smooth step; a
// point's alpha is the colour's times the product of the two rises, squared.
QImage draw_halo(QSizeF box, qreal radius, qreal corner, const QColor& colour, QSize pixels);

// What that image covers, in logical pixels.
QSizeF halo_extent(QSizeF box, qreal radius, qreal corner);

} // namespace markup
