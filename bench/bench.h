#pragma once
// What the in-process benchmarks share: the table row they print, figures
// over a sample, the monotonic clock, waiting on the UI thread's event loop
// and running the registered benchmarks.
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One row of the table that scripts/bench prints.
inline void row(const std::string& figure, const std::string& measured, const std::string& floor,
                const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), floor.c_str(),
                ratio.c_str(), target.c_str(), verdict.c_str());
    std::fflush(stdout);
}

// The value at fraction q (0..1) of the sorted sample, nearest rank.
inline double quantile(std::vector<double> sample, double q) {
    if (sample.empty())
        return 0;
    std::sort(sample.begin(), sample.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sample.size() - 1) + 0.5);
    return sample[std::min(rank, sample.size() - 1)];
}

// "1.23x".
inline std::string ratio(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", value);
    return text;
}

inline std::string fixed(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// Runs the UI thread's event loop until `done` holds or the limit passes;
// false on the limit. It blocks in the loop between events as the program's
// own loop does, so a posting runs the moment it arrives (the tests' wait
// sleeps between turns, which would add to a latency).
template <class F> bool spin_until(F done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Runs the registered benchmarks with their report on standard error, which
// keeps standard output for the table's rows.
inline void run_benchmarks() {
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

} // namespace bench
