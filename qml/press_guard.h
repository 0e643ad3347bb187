#pragma once
// The wait of a control's pointer area after what it acts on changed under
// the pointer: it appeared, took another key in place, or moved. Measured on
// the monotonic clock, so a step of the wall clock changes nothing.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

class PressGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* area READ area WRITE set_area NOTIFY area_changed)

public:
    explicit PressGuard(QObject* parent = nullptr);

    QQuickItem* area() const { return area_; }
    void set_area(QQuickItem* area);

    // Whether a press now would be taken: the platform's double-click
    // interval has passed since the last change. A move since the last frame
    // counts as a change now.
    Q_INVOKABLE bool settled();
    // What the control acts on changed now.
    Q_INVOKABLE void restart();
    // Milliseconds since the last change.
    Q_INVOKABLE double since_change() const;
    // When the last change was, in milliseconds of the monotonic clock.
    Q_INVOKABLE double changed_at() const { return static_cast<double>(changed_ms_); }
    // The control stands in for one made before it, at its place and for the
    // same key, and whose last change was at `ms`: it carries on that wait.
    Q_INVOKABLE void carry_on(double ms);

Q_SIGNALS:
    void area_changed();

private:
    void follow(QQuickWindow* window);
    // Takes the area's place as the window shows it; a new place is a move.
    void look();
    QRectF place() const;

    QPointer<QQuickItem> area_;
    QMetaObject::Connection frames_;
    qint64 changed_ms_ = 0;
    QRectF place_;
    bool placed_ = false;
};
