/*
 * Parses halo ids and draws the glow images. The id splits into box, glow radius, corner radius
 * and colour, and any id without exactly four parts gives a null image. The image takes the
 * requested size, or halo_extent at one pixel per logical pixel when no size is asked for.
 * draw_halo fills each pixel from two separable rise curves, one along x and one along y.
 */
#include "halo_images.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <vector>

HaloImages::HaloImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage HaloImages::requestImage(const QString& id, QSize* size, const QSize& requested) {
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 4) {
        const QStringList box = parts[0].split(u'x');
        const QSizeF logical(box.value(0).toDouble(), box.value(1).toDouble());
        const qreal radius = parts[1].toDouble();
        const qreal corner = parts[2].toDouble();
        QSize pixels = requested;
        // An invalid or empty request means the caller gave no size, so the logical extent is
        // used. toSize rounds it.
        if (!pixels.isValid() || pixels.isEmpty())
            pixels = markup::halo_extent(logical, radius, corner).toSize();
        image =
            markup::draw_halo(logical, radius, corner, QColor(QLatin1Char('#') + parts[3]), pixels);
    }
    if (size)
        *size = image.size();
    return image;
}

namespace markup {

namespace {

qreal clamped_corner(QSizeF box, qreal radius, qreal corner) {
    // For a 40x20 box with radius 8, the corner can be at most 10 + 8 = 18.
    return std::clamp(corner, 0.0, std::min(box.width(), box.height()) / 2 + radius);
}

// How far the glow has risen at each of `count` pixel centres along an
// extent of `length` logical pixels: a smooth step over `ramp` from either end.
std::vector<float> rise(int count, qreal length, qreal ramp) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Samples each pixel's centre in logical units, so any image scale maps onto the same
        // span.
        const qreal at = (i + 0.5) * length / count;
        const qreal edge = std::min(at, length - at);
        const qreal t = ramp > 0 ? std::clamp(edge / ramp, 0.0, 1.0) : 1.0;
        // A smoothstep, 3t² − 2t³: t = 0.5 gives 0.5, and a pixel past the ramp gets 1.
        out[static_cast<std::size_t>(i)] = static_cast<float>(t * t * (3 - 2 * t));
    }
    return out;
}

} // namespace

QImage draw_halo(QSizeF box, qreal radius, qreal corner, const QColor& colour, QSize pixels) {
    if (!colour.isValid() || pixels.isEmpty() || box.isEmpty() || radius < 0)
        return {};
    const QSizeF extent = halo_extent(box, radius, corner);
    // With radius 8 and corner 10, the glow rises over 28 logical pixels from each edge.
    const qreal ramp = radius + 2 * clamped_corner(box, radius, corner);
    const std::vector<float> across = rise(pixels.width(), extent.width(), ramp);
    const std::vector<float> down = rise(pixels.height(), extent.height(), ramp);
    // Every channel is scaled by the same k, so the pixels stay valid premultiplied values.
    const QRgb full = qPremultiply(colour.rgba());
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const float m = across[static_cast<std::size_t>(x)] * down[static_cast<std::size_t>(y)];
            const float k = m * m;
            const auto part = [k](int channel) {
                return static_cast<int>(channel * k + 0.5f);
            };
            line[x] =
                qRgba(part(qRed(full)), part(qGreen(full)), part(qBlue(full)), part(qAlpha(full)));
        }
    }
    return image;
}

QSizeF halo_extent(QSizeF box, qreal radius, qreal corner) {
    const qreal reach = radius + clamped_corner(box, radius, corner);
    // A 40x20 box with radius 8 and corner 10 reaches 18 out, giving a 76x56 extent.
    return box + QSizeF(2 * reach, 2 * reach);
}

} // namespace markup
