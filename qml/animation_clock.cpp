/*
 * Keeps a time in whole milliseconds that follows the process's monotonic clock on each toolkit
 * animation frame, but only while running and not fixed. Both set_running and fix go through
 * follow, which starts or stops the endless Ticks animation. Every change of time goes through
 * set_time, so time_changed fires only when the value really differs.
 */
#include "animation_clock.h"

#include <QElapsedTimer>
#include <cmath>

qint64 monotonic_ms() {
    // The timer starts on the first call anywhere in the process, and every later value counts
    // from then.
    static const QElapsedTimer since_start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since_start.elapsed();
}

// Runs without end on the toolkit's animation timer; every frame is a tick.
class AnimationClock::Ticks : public QAbstractAnimation {
public:
    explicit Ticks(AnimationClock& clock) : clock_(clock) {}
    // A duration of -1 keeps the animation running until it is stopped.
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { clock_.tick(); }

private:
    AnimationClock& clock_;
};

AnimationClock::AnimationClock(QObject* parent)
    : QObject(parent), time_(monotonic_ms()), ticks_(std::make_unique<Ticks>(*this)) {}

AnimationClock::~AnimationClock() = default;

void AnimationClock::set_running(bool running) {
    if (running_ == running)
        return;
    running_ = running;
    follow();
    Q_EMIT running_changed();
}

void AnimationClock::fix(double ms) {
    const bool was_fixed = fixed_;
    fixed_ = true;
    follow();
    // Negative, NaN and infinite values become 0, and 12.7 becomes 12.
    set_time(std::isfinite(ms) && ms > 0 ? static_cast<qint64>(ms) : 0);
    if (!was_fixed)
        Q_EMIT fixed_changed();
}

void AnimationClock::tick() {
    if (!fixed_)
        set_time(monotonic_ms());
}

void AnimationClock::set_time(qint64 ms) {
    if (time_ == ms)
        return;
    time_ = ms;
    Q_EMIT time_changed();
}

void AnimationClock::follow() {
    const bool advance = running_ && !fixed_;
    // The tick before start makes the time current at once, rather than at the first frame.
    if (advance && ticks_->state() != QAbstractAnimation::Running) {
        tick();
        ticks_->start();
    } else if (!advance) {
        ticks_->stop();
    }
}
