/*
 * Registers the Clocks singleton for markup tests at application start. steady_ms reads
 * std::chrono's steady clock as fractional milliseconds. step_wall forwards to the wall-clock
 * stepper linked into the test program, declared here with C linkage.
 */
#include "clocks.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <chrono>

extern "C" void tellvane_step_wall_clock(long long seconds);

namespace {

void register_clocks() {
    qmlRegisterSingletonType<Clocks>(
        "Tellvane.Test", 1, 0, "Clocks",
        [](QQmlEngine* engine, QJSEngine*) -> QObject* { return new Clocks(engine); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_clocks)

double Clocks::steady_ms() const {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Clocks::step_wall(double seconds) const {
    // The cast cuts toward zero: 1.9 steps the clock by 1 second, and -0.5 by none.
    tellvane_step_wall_clock(static_cast<long long>(seconds));
}
