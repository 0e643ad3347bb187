/*
 * A timer on the UI thread looks every 150 ms at the first visible Quick window and builds one
 * line of text: the window's screen_name property, the display-pixel centre of each wanted item,
 * and the focused item's name. The line goes to standard error only when it differs from the last
 * one printed. wanted chooses items by name, collect walks the item tree depth first and keeps the
 * first visible item of each name, and snapshot picks the window and adds focus.
 */
#include "probe.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cmath>
#include <cstdio>

namespace demo {

namespace {

bool wanted(const QString& name) {
    return name.endsWith(QLatin1String("_button")) || name.endsWith(QLatin1String("_touch")) ||
           name.endsWith(QLatin1String("_field")) || name.endsWith(QLatin1String("_banner")) ||
           name == QLatin1String("notice_box") || name.startsWith(QLatin1String("dial_key_")) ||
           (name.startsWith(QLatin1String("reason_")) && name != QLatin1String("reason_rows"));
}

// The first visible item of each wanted name, at its centre in display
// pixels from the window's corner.
void collect(const QQuickItem* item, qreal ratio, QSet<QString>& seen, QString& out) {
    // Returning here skips the whole subtree, so children of a hidden or fully transparent item
    // are never reported.
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QString name = item->objectName();
    if (!name.isEmpty() && wanted(name) && !seen.contains(name) && item->width() > 0 &&
        item->height() > 0) {
        seen.insert(name);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // Scene coordinates are logical pixels, and the device pixel ratio turns them into display
        // pixels: a centre at 136,351.5 with ratio 2 prints 272,703.
        out += QStringLiteral(" %1=%2,%3")
                   .arg(name)
                   .arg(std::lround(centre.x() * ratio))
                   .arg(std::lround(centre.y() * ratio));
    }
    for (const QQuickItem* child : item->childItems())
        collect(child, ratio, seen, out);
}

QString snapshot() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible())
            continue;
        QString out = QStringLiteral("screen=") + quick->property("screen_name").toString();
        QSet<QString> seen;
        collect(quick->contentItem(), quick->devicePixelRatio(), seen, out);
        const QQuickItem* focus = quick->activeFocusItem();
        if (quick->isActive() && focus && !focus->objectName().isEmpty())
            out += QStringLiteral(" focus=") + focus->objectName();
        return out;
    }
    return {};
}

} // namespace

Probe::Probe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const QString now = snapshot();
        // An empty snapshot means no visible Quick window. It neither prints nor clears last_, so
        // the same screen shown again is not printed twice.
        if (now.isEmpty() || now == last_)
            return;
        last_ = now;
        std::fprintf(stderr, "probe: %s\n", now.toUtf8().constData());
        std::fflush(stderr);
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &timer_,
                     &QTimer::stop);
    timer_.start(150);
}

} // namespace demo
