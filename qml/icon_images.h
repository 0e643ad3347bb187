#pragma once
// The icons drawn once into images: each path, colour and size in device
// pixels is drawn by the SVG renderer with smooth edges and then shared by
// every icon that shows it, so no icon needs a layer of its own.

#include <QQuickImageProvider>

class IconImages final : public QQuickImageProvider {
public:
    // The provider's name in "image://" addresses.
    static constexpr const char* name = "tellvane-icon";

    IconImages();

    // `id` is "<width>x<height>/<colour hex without #>/<path, percent-encoded>":
    // the icon's box in logical pixels, which the path's 24 x 24 box is scaled
    // to, and the image is `requested` pixels (the box, rounded up, times the
    // device pixel ratio).
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

namespace markup {

// The icon of a path in a 24 x 24 box, drawn into a box of `box` logical
// pixels in an image of `pixels`. Empty for a path that draws nothing.
QImage draw_icon(const QString& path, const QColor& colour, QSizeF box, QSize pixels);

} // namespace markup
