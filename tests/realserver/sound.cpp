// What the whole-program test hears: a recording's level and tone, per 100 ms.
#include "sound.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace sound {

namespace {

double dbfs(double sum_of_squares, std::size_t count) {
    if (count == 0 || sum_of_squares <= 0)
        return -200;
    return 10 * std::log10(sum_of_squares / static_cast<double>(count));
}

// In-place radix-2 transform, so the size must be a power of two, which peak_hz guarantees. The
// first loop moves each element to its bit-reversed index. j counts in reverse by clearing its top
// set bits and setting the next one down. For n = 8, i = 1 pairs with 4 and i = 3 with 6, and the
// i < j test swaps each pair only once.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass merges transforms of len / 2 points into transforms of len points. step is
    // e^(-2πi/len), which makes this the forward transform, and w walks the twiddle factor for the
    // k-th butterfly.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest frequency above 50 Hz (Hann window, peak interpolated
// between bins).
double peak_hz(const qint16* samples, std::size_t n, int rate) {
    // Only a power-of-two prefix of the samples is used. A 100 ms block of 4800 samples at 48000
    // Hz analyses 4096 of them, which gives bins of about 11.7 Hz.
    std::size_t size = 1;
    while (size * 2 <= n)
        size *= 2;
    // With too few samples the result is 0 Hz, and a block at 0 Hz holds no positive tone.
    if (size < 8)
        return 0;
    // Samples are scaled to [-1, 1) and weighted by a Hann window, which keeps a steady tone's
    // energy in a few neighbouring bins.
    std::vector<std::complex<double>> spectrum(size);
    for (std::size_t i = 0; i < size; ++i)
        spectrum[i] = samples[i] / 32768.0 *
                      (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (size - 1)));
    fft(spectrum);
    const double bin = static_cast<double>(rate) / static_cast<double>(size);
    // The search starts in the bin that 50 Hz falls in (50 / 11.7 truncates to bin 4) and never at
    // bin 0, so best - 1 is always a valid index. It stops two bins short of half the size, so
    // best + 1 stays among the positive frequencies. The strict comparison keeps the lower bin
    // when two bins tie.
    std::size_t best = std::max<std::size_t>(1, static_cast<std::size_t>(50 / bin));
    for (std::size_t k = best; k < size / 2 - 1; ++k)
        if (std::abs(spectrum[k]) > std::abs(spectrum[best]))
            best = k;
    // The 1e-12 keeps the log finite for a bin of zero magnitude.
    const double left = std::log(std::abs(spectrum[best - 1]) + 1e-12);
    const double mid = std::log(std::abs(spectrum[best]) + 1e-12);
    const double right = std::log(std::abs(spectrum[best + 1]) + 1e-12);
    // A parabola through the three log magnitudes puts the true peak this fraction of a bin away
    // from best. For left 1, mid 2 and right 1.5, the offset is 0.5 · (-0.5) / (-1.5) ≈ +0.17,
    // toward the louder right neighbour. Three equal values make the denominator zero, and the
    // non-finite offset falls back to the bin's centre.
    const double offset = 0.5 * (left - right) / (left - 2 * mid + right);
    return (static_cast<double>(best) + (std::isfinite(offset) ? offset : 0)) * bin;
}

} // namespace

// Formats with digits places after the point, so fixed(439.96) gives "440.0" and fixed(-12.4, 0)
// gives "-12".
std::string fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// A 440 Hz tone is held by a block louder than -40 dBFS whose peak lies strictly between 396 and
// 484 Hz. block must index both vectors, which analyse fills in step.
bool Heard::holds(std::size_t block, double tone) const {
    return blocks[block] > FLOOR_DBFS && std::abs(block_hz[block] - tone) < BLOCK_HZ_SHARE * tone;
}

// No blocks give a share of 0, so an empty recording fails the 90 % check in tone_faults.
double Heard::share(double tone) const {
    if (blocks.empty())
        return 0;
    std::size_t held = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        held += holds(i, tone) ? 1 : 0;
    return static_cast<double>(held) / static_cast<double>(blocks.size());
}

// The run resets on each holding block and grows otherwise, and a run still open at the end counts
// too. For example, hold, miss, miss, hold, miss gives 200 ms.
int Heard::longest_gap_ms(double tone) const {
    int longest = 0;
    int run = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        run = holds(i, tone) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest * 100;
}

// Holding blocks appear as their rounded level and the others in brackets with their peak, as in
// "-12 -12 [-200 at 0 Hz] -12".
std::string Heard::profile(double tone) const {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        out += (out.empty() ? "" : " ") + (holds(i, tone) ? fixed(blocks[i], 0)
                                                          : "[" + fixed(blocks[i], 0) + " at " +
                                                                fixed(block_hz[i], 0) + " Hz]");
    return "dBFS of each 100 ms, [without the tone]: " + out;
}

std::string Heard::text() const {
    return fixed(hz) + " Hz at " + fixed(dbfs) + " dBFS (100 ms blocks " + fixed(quietest_dbfs) +
           " to " + fixed(loudest_dbfs) + " dBFS) over " + fixed(seconds, 2) + " s";
}

// Bytes are read as 16-bit samples in the host's byte order, and an odd last byte is dropped by
// the halving.
Heard analyse(const QByteArray& bytes, int rate) {
    Heard heard;
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size()) / 2;
    heard.seconds = static_cast<double>(n) / rate;
    if (n == 0)
        return heard;
    double all = 0;
    const std::size_t block = static_cast<std::size_t>(rate) / 10;
    // The quietest level starts at full scale so that the first block's level replaces it; the
    // loudest starts at -200 for the same reason.
    heard.quietest_dbfs = 0;
    // Only whole blocks are analysed. At 48000 Hz, 2.55 s is 122400 samples: 25 blocks, with 2400
    // samples left over that count in seconds only. The overall level below covers the same
    // whole-block samples as all.
    for (std::size_t at = 0; at + block <= n; at += block) {
        double sum = 0;
        for (std::size_t i = at; i < at + block; ++i) {
            const double x = samples[i] / 32768.0;
            sum += x * x;
        }
        all += sum;
        heard.blocks.push_back(dbfs(sum, block));
        heard.block_hz.push_back(peak_hz(samples + at, block, rate));
        heard.quietest_dbfs = std::min(heard.quietest_dbfs, heard.blocks.back());
        heard.loudest_dbfs = std::max(heard.loudest_dbfs, heard.blocks.back());
    }
    heard.dbfs = dbfs(all, n - n % block);
    // The whole recording's peak uses the largest power of two within it. For 3 s that is 131072
    // samples, giving bins of about 0.37 Hz, fine against the 5 Hz tolerance.
    heard.hz = peak_hz(samples, n, rate);
    return heard;
}

// Every check runs, so one recording can report several faults. A 2.5 s recording has 25 blocks,
// so 90 % needs 23 holding blocks. A gap of three missing blocks is 300 ms and passes; four
// missing blocks fail.
std::vector<std::string> tone_faults(const Heard& heard, double hz) {
    std::vector<std::string> faults;
    if (heard.seconds < 2.0)
        faults.push_back("only " + fixed(heard.seconds, 2) + " s");
    if (std::abs(heard.hz - hz) >= HZ_TOLERANCE)
        faults.push_back("the strongest frequency is " + fixed(heard.hz) + " Hz, not " + fixed(hz) +
                         " Hz");
    if (heard.share(hz) < 0.9)
        faults.push_back("the tone in only " + fixed(100 * heard.share(hz), 0) + " % of blocks");
    if (heard.longest_gap_ms(hz) > 300)
        faults.push_back("a gap of " + std::to_string(heard.longest_gap_ms(hz)) + " ms");
    return faults;
}

} // namespace sound
