// The whole-program test's ear: which recordings count as the tone heard.
#include "sound.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A recording made of pieces: a tone at a level, or silence (0 Hz).
struct Piece {
    double seconds;
    double hz;
    double dbfs = -18;
};

QByteArray record(const std::vector<Piece>& pieces) {
    QByteArray out;
    double phase = 0;
    for (const Piece& piece : pieces) {
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, piece.dbfs / 20) * 32767;
        const long n = std::lround(piece.seconds * sound::RATE);
        for (long i = 0; i < n; ++i) {
            const auto sample =
                static_cast<qint16>(piece.hz > 0 ? std::lround(amplitude * std::sin(phase)) : 0);
            out.append(reinterpret_cast<const char*>(&sample), 2);
            phase = std::fmod(phase + 2 * M_PI * piece.hz / sound::RATE, 2 * M_PI);
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool heard;
};

TEST(TheToneHeard, ToleratesABusyMachinesDropoutButNotSilenceAnotherToneOrALongGap) {
    const std::vector<Case> cases = {
        {"steady", {{3.0, 440}}, true},
        {"quiet but there", {{3.0, 440, -35}}, true},
        // As heard on a busy machine: 200 ms of nothing in 3 s.
        {"one dropout on the blocks", {{1.0, 440}, {0.2, 0}, {1.8, 440}}, true},
        {"one dropout across blocks", {{1.05, 440}, {0.25, 0}, {1.7, 440}}, true},
        {"a 300 ms gap", {{1.0, 440}, {0.3, 0}, {1.7, 440}}, true},
        // A jitter buffer's stretching moves a block's peak a little.
        {"stretched blocks", {{1.0, 440}, {0.2, 420}, {0.1, 465}, {1.7, 440}}, true},
        {"silence", {{3.0, 0}}, false},
        {"too quiet", {{3.0, 440, -50}}, false},
        {"another tone", {{3.0, 700}}, false},
        {"a tone near it", {{3.0, 452}}, false},
        {"blocks of a tone far from it", {{1.0, 440}, {0.4, 500}, {1.6, 440}}, false},
        {"half another tone", {{1.5, 440}, {1.5, 700}}, false},
        {"too short", {{1.5, 440}}, false},
        // Nine blocks of ten, but one gap too long.
        {"a 400 ms gap in 6 s", {{3.0, 440}, {0.4, 0}, {2.6, 440}}, false},
        // No gap too long, but too many.
        {"four 100 ms gaps in 3 s",
         {{0.5, 440},
          {0.1, 0},
          {0.5, 440},
          {0.1, 0},
          {0.5, 440},
          {0.1, 0},
          {0.5, 440},
          {0.1, 0},
          {0.6, 440}},
         false},
    };
    for (const Case& c : cases) {
        const sound::Heard heard = sound::analyse(record(c.pieces));
        const std::vector<std::string> faults = sound::tone_faults(heard, 440);
        std::string why;
        for (const std::string& fault : faults)
            why += fault + "; ";
        EXPECT_EQ(faults.empty(), c.heard) << c.name << ": " << why << heard.profile(440);
    }
}

TEST(TheToneHeard, MeasuresLevelFrequencyAndGaps) {
    const sound::Heard heard =
        sound::analyse(record({{1.0, 440, -20}, {0.2, 0}, {0.5, 700, -20}, {1.3, 440, -20}}));
    EXPECT_NEAR(heard.seconds, 3.0, 1e-9);
    ASSERT_EQ(heard.blocks.size(), 30u);
    EXPECT_NEAR(heard.hz, 440, 1);
    EXPECT_NEAR(heard.loudest_dbfs, -20, 0.1);
    EXPECT_EQ(heard.quietest_dbfs, -200);
    EXPECT_NEAR(heard.block_hz[13], 700, 2);
    EXPECT_NEAR(heard.share(440), 23.0 / 30, 1e-9);
    EXPECT_EQ(heard.longest_gap_ms(440), 700);
    EXPECT_EQ(heard.longest_gap_ms(700), 1300);
}

} // namespace
