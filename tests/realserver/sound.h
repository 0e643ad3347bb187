// What the whole-program test hears: a recording's level and tone, per 100 ms.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

namespace sound {

constexpr int RATE = 48000;
// The whole recording's strongest frequency is this near the tone.
constexpr double HZ_TOLERANCE = 5;
// A 100 ms block holds the tone when it is this loud and its strongest
// frequency is within this share of the tone: a jitter buffer that stretches
// or squeezes the sound moves a block's peak by some tens of Hz.
constexpr double FLOOR_DBFS = -40;
constexpr double BLOCK_HZ_SHARE = 0.1;

std::string fixed(double value, int digits = 1);

struct Heard {
    double seconds = 0;
    double hz = 0;
    double dbfs = -200;
    // The quietest 100 ms, which shows a gap of silence.
    double quietest_dbfs = -200;
    double loudest_dbfs = -200;
    // Each 100 ms block's level and strongest frequency.
    std::vector<double> blocks;
    std::vector<double> block_hz;

    bool holds(std::size_t block, double tone) const;
    // The share of blocks that hold the tone.
    double share(double tone) const;
    // The longest run of blocks without the tone, in ms.
    int longest_gap_ms(double tone) const;
    // Each block's level, and the frequency of a block that lacks the tone.
    std::string profile(double tone) const;
    std::string text() const;
};

// Mono signed 16-bit samples: their level and strongest frequency, and those
// of each 100 ms.
Heard analyse(const QByteArray& bytes, int rate = RATE);

// Why the recording is not the tone heard over two seconds; empty when it is.
// On a busy machine the program's playout stream can be late, and the sound
// server plays silence for it meanwhile, so the tone must be in nine blocks
// of ten with no gap over 300 ms: silence, another tone or a long gap fails.
std::vector<std::string> tone_faults(const Heard& heard, double hz);

} // namespace sound
