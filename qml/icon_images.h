#pragma once
// Pictures drawn once into images and shared by every item that shows them.
// Icons: each path, colour, size and pixel ratio is drawn by the SVG
// renderer with smooth edges, so no icon needs a layer of its own. Glows: a
// plain image instead of a shape with a gradient of its own.

#include <QQuickImageProvider>

class IconImages final : public QQuickImageProvider {
public:
    // The provider's name in "image://" addresses.
    static constexpr const char* name = "tellvane-icon";

    IconImages();

    // `id` is "<width>x<height>/<ratio>/<colour hex without #>/<path,
    // percent-encoded>": the icon's box in logical pixels, which the path's
    // 24 x 24 box is scaled to, and the device pixel ratio it is drawn at. The
    // address fixes the image's size, so a requested size is not used.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

// The soft round glows behind the screens, drawn once per colour and size:
// a radial gradient from the colour at the centre to nothing at 0.7 of the
// half diagonal, the corners included.
class GlowImages final : public QQuickImageProvider {
public:
    static constexpr const char* name = "tellvane-glow";

    GlowImages();

    // `id` is the colour's hex without #; the image is `requested` pixels.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

namespace markup {

// The icon of a path in a 24 x 24 box, drawn into a box of `box` logical
// pixels at `ratio` device pixels to one, from the image's top-left corner;
// the image is the box in device pixels, rounded up. Empty for a path that
// draws nothing.
QImage draw_icon(const QString& path, const QColor& colour, QSizeF box, qreal ratio);

// The glow of `colour` in a square image of `pixels`.
QImage draw_glow(const QColor& colour, QSize pixels);

} // namespace markup
