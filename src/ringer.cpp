#include "ringer.h"

#include "error.h"
#include "logging.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

constexpr std::chrono::milliseconds STEP{100};
constexpr snd_pcm_uframes_t FRAMES_PER_STEP = ringer::SAMPLE_RATE / 10;
// Room for two steps: one plays while the next is written. A stop drops the
// buffer, so this is not what bounds the time to silence.
constexpr unsigned LATENCY_US = 200000;

void no_ring_sound(const std::string& why) {
    logging::warn(logging::target::ringer, "no ring sound: " + why);
}

// ALSA prints its own complaints on standard error unless told otherwise.
void quiet(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quiet); });
}

class Output {
public:
    explicit Output(snd_pcm_t* pcm, unsigned channels) : pcm_(pcm), channels_(channels) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    Output(Output&& o) noexcept : pcm_(std::exchange(o.pcm_, nullptr)), channels_(o.channels_) {}
    // Whatever still sounds stops at once.
    ~Output() {
        if (pcm_ != nullptr) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
        }
    }

    unsigned channels() const { return channels_; }

    // Plays interleaved frames, waiting while the device buffer is full.
    Status write(const std::int16_t* data, snd_pcm_uframes_t frames) {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
            if (n < 0) {
                int rc = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
                if (rc < 0)
                    return Error("the audio output failed", {snd_strerror(rc)});
                continue;
            }
            data += static_cast<std::size_t>(n) * channels_;
            frames -= static_cast<snd_pcm_uframes_t>(n);
        }
        return {};
    }

private:
    snd_pcm_t* pcm_;
    unsigned channels_;
};

Result<Output> open_default_output() {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0)
        return Error("can't open the default audio output", {snd_strerror(rc)});
    // Mono first; a device that takes only more channels gets the tone on each.
    for (unsigned channels : {1u, 2u}) {
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                                ringer::SAMPLE_RATE, 1, LATENCY_US);
        if (rc == 0)
            return Output(pcm, channels);
    }
    snd_pcm_close(pcm);
    return Error("the default audio output takes no 48 kHz tone", {snd_strerror(rc)});
}

// One ring: a tone at the start of every cycle until the flag is cleared.
// The wait between tones is written as silence in 100 ms steps, so the cycle
// keeps the device's own clock and each step looks at the flag first.
void ring(Flag run, RingPattern pattern) {
    silence_alsa();
    auto out = open_default_output();
    if (!out) {
        no_ring_sound(out.error().text());
        return;
    }

    const std::uint64_t tone_frames = pattern.tone_ms * ringer::SAMPLE_RATE / 1000;
    const std::uint64_t steps = pattern.cycle_ms / STEP.count();
    // Without a whole step of wait, tones follow each other back to back.
    const std::uint64_t frames_per_cycle =
        steps > 0 ? steps * FRAMES_PER_STEP : std::max<std::uint64_t>(tone_frames, 1);
    const double step_angle = 2.0 * std::numbers::pi * pattern.frequency / ringer::SAMPLE_RATE;
    const double peak = std::clamp(static_cast<double>(pattern.amplitude), -1.0, 1.0) * 32767.0;
    const unsigned channels = out->channels();
    std::vector<std::int16_t> chunk(FRAMES_PER_STEP * channels);

    while (run->load()) {
        const auto cycle_start = std::chrono::steady_clock::now();
        std::uint64_t done = 0;
        for (std::uint64_t step = 0; done < frames_per_cycle && run->load(); ++step) {
            const auto frames = std::min<std::uint64_t>(FRAMES_PER_STEP, frames_per_cycle - done);
            for (std::uint64_t i = 0; i < frames; ++i) {
                const std::uint64_t n = done + i;
                const auto sample =
                    n < tone_frames
                        ? static_cast<std::int16_t>(std::lround(peak * std::sin(step_angle * n)))
                        : std::int16_t{0};
                std::fill_n(chunk.begin() + i * channels, channels, sample);
            }
            if (auto st = out->write(chunk.data(), frames); !st) {
                no_ring_sound(st.error().text());
                return;
            }
            done += frames;
            // A device that takes data faster than it plays is held to real time.
            if (steps > 0)
                std::this_thread::sleep_until(cycle_start + (step + 1) * STEP);
        }
    }
}

} // namespace

Ringer::~Ringer() {
    stop();
}

void Ringer::start(RingPattern pattern) {
    if (run_)
        return;
    run_ = std::make_shared<std::atomic<bool>>(true);
    try {
        std::thread(ring, run_, pattern).detach();
    } catch (const std::system_error& e) {
        // The handle keeps its flag: it counts as ringing, silently, until stop.
        no_ring_sound(e.what());
    }
}

void Ringer::stop() {
    if (!run_)
        return;
    run_->store(false);
    run_.reset();
}
