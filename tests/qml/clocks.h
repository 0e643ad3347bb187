#pragma once
// The clocks of markup tests: the monotonic clock, to tell how long after a
// change a click came, and steps of the test program's wall clock
// (tests/qml/stepped_clock.c).

#include <QObject>

class Clocks : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Milliseconds of the monotonic clock.
    Q_INVOKABLE double steady_ms() const;
    // Moves the wall clock by `seconds`.
    Q_INVOKABLE void step_wall(double seconds) const;
};
