#pragma once
// The one clock that moves the call screens' animations. It advances with
// the toolkit's animation frames only while running, and can be held at a
// fixed time so pictures and tests see exact frames.

#include <QAbstractAnimation>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

// Milliseconds of the process's monotonic clock, from its first use on.
qint64 monotonic_ms();

class AnimationClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double time READ time NOTIFY time_changed)
    Q_PROPERTY(bool running READ running WRITE set_running NOTIFY running_changed)
    Q_PROPERTY(bool fixed READ fixed NOTIFY fixed_changed)

public:
    explicit AnimationClock(QObject* parent = nullptr);
    ~AnimationClock() override;

    // Milliseconds of the process's monotonic clock, whole numbers.
    double time() const { return static_cast<double>(time_); }
    bool running() const { return running_; }
    void set_running(bool running);
    bool fixed() const { return fixed_; }

    // Holds the clock at ms from now on; it no longer advances.
    Q_INVOKABLE void fix(double ms);

Q_SIGNALS:
    void time_changed();
    void running_changed();
    void fixed_changed();

private:
    class Ticks;
    friend class Ticks;
    void tick();
    void set_time(qint64 ms);
    void follow();

    qint64 time_ = 0;
    bool running_ = false;
    bool fixed_ = false;
    std::unique_ptr<QAbstractAnimation> ticks_;
};
