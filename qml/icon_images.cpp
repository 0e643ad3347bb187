/*
 * Holds two image providers. IconImages reads "<w>x<h>/<ratio>/<hex colour>/<percent-encoded path
 * data>" and renders that path, scaled by the ratio, into a transparent image. GlowImages takes a
 * hex colour as its whole id and draws a radial glow at the requested size. An id of the wrong
 * shape, or a colour that does not parse, gives a null image.
 */
#include "icon_images.h"

#include <QPainter>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <QUrl>
#include <QtMath>

IconImages::IconImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconImages::requestImage(const QString& id, QSize* size, const QSize&) {
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 4) {
        const QStringList box = parts[0].split(u'x');
        const QSizeF logical(box.value(0).toDouble(), box.value(1).toDouble());
        const QColor colour(QLatin1Char('#') + parts[2]);
        // Ids arrive as URL text, so the path data is decoded here before it is parsed.
        const QString path = QUrl::fromPercentEncoding(parts[3].toUtf8());
        image = markup::draw_icon(path, colour, logical, parts[1].toDouble());
    }
    if (size)
        *size = image.size();
    return image;
}

GlowImages::GlowImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage GlowImages::requestImage(const QString& id, QSize* size, const QSize& requested) {
    const QImage image = markup::draw_glow(QColor(QLatin1Char('#') + id), requested);
    if (size)
        *size = image.size();
    return image;
}

namespace markup {

QImage draw_icon(const QString& path, const QColor& colour, QSizeF box, qreal ratio) {
    // The test !(ratio > 0) also rejects a NaN ratio.
    if (path.isEmpty() || box.isEmpty() || !(ratio > 0) || !colour.isValid())
        return {};
    // The path in its own SVG document; the renderer parses path data as the
    // markup's shapes did.
    const QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" )"
                                       R"(height="24" viewBox="0 0 24 24"><path fill="%1" )"
                                       R"(fill-opacity="%2" d="%3"/></svg>)")
                            .arg(colour.name(QColor::HexRgb))
                            .arg(colour.alphaF())
                            .arg(path.toHtmlEscaped());
    // The path is in the 24-unit viewBox, which render scales to the drawn rectangle. Escaping
    // keeps quotes and ampersands from ending the d attribute.
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid())
        return {};
    const QSizeF drawn = box * ratio;
    // Rounding up keeps fractional sizes from clipping: a 21x21 box at ratio 1.25 draws 26.25 and
    // gets 27x27 pixels.
    QImage image(QSize(qCeil(drawn.width()), qCeil(drawn.height())),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), drawn));
    return image;
}

QImage draw_glow(const QColor& colour, QSize pixels) {
    if (!colour.isValid() || pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPointF centre(pixels.width() / 2.0, pixels.height() / 2.0);
    // The radius reaches a square's corners. The transparent stop at 0.7 falls at about 0.99 of
    // half the width, so the glow fades out just inside the sides.
    QRadialGradient gradient(centre, pixels.width() / 2.0 * M_SQRT2);
    gradient.setColorAt(0, colour);
    gradient.setColorAt(0.7, QColor(0, 0, 0, 0));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    return image;
}

} // namespace markup
