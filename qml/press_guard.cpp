#include "press_guard.h"

#include "animation_clock.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QStyleHints>
#include <algorithm>

PressGuard::PressGuard(QObject* parent) : QObject(parent), changed_ms_(monotonic_ms()) {}

void PressGuard::set_area(QQuickItem* area) {
    if (area_ == area)
        return;
    if (area_)
        disconnect(area_, nullptr, this, nullptr);
    area_ = area;
    placed_ = false;
    follow(area ? area->window() : nullptr);
    if (area)
        connect(area, &QQuickItem::windowChanged, this, &PressGuard::follow);
    Q_EMIT area_changed();
}

bool PressGuard::settled() {
    look();
    return monotonic_ms() - changed_ms_ >=
           QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

void PressGuard::restart() {
    changed_ms_ = monotonic_ms();
}

double PressGuard::since_change() const {
    return static_cast<double>(monotonic_ms() - changed_ms_);
}

void PressGuard::carry_on(double ms) {
    changed_ms_ = std::min(changed_ms_, static_cast<qint64>(ms));
}

void PressGuard::follow(QQuickWindow* window) {
    disconnect(frames_);
    placed_ = false;
    // Each frame is laid out by the time the window has animated it.
    if (window)
        frames_ = connect(window, &QQuickWindow::afterAnimating, this, &PressGuard::look);
}

void PressGuard::look() {
    if (!area_ || !area_->isVisible()) {
        placed_ = false;
        return;
    }
    const QRectF now = place();
    if (placed_ && now != place_)
        restart();
    place_ = now;
    placed_ = true;
}

QRectF PressGuard::place() const {
    const QRectF box(0, 0, area_->width(), area_->height());
    // Scrolling a list moves its rows as the agent asked: the place is taken
    // within the list's content, and the list's own place in the window.
    for (QQuickItem* content = area_->parentItem(); content; content = content->parentItem()) {
        QQuickItem* view = content->parentItem();
        if (view && view->inherits("QQuickFlickable") &&
            view->property("contentItem").value<QQuickItem*>() == content)
            return area_->mapRectToItem(content, box).translated(view->mapToScene(QPointF()));
    }
    return area_->mapRectToScene(box);
}
