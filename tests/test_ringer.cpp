// The ringer against ALSA. The default output of a throwaway HOME is ALSA's
// file plugin in front of a sound server's null sink, which plays in real
// time: the file then holds what was played, sample by sample, and grows only
// while the ringer writes.
#include "fakes/child.h"
#include "fakes/recording_ringer.h"
#include "fakes/scratch.h"
#include "ringer.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using tellvane_test::Child;
using tellvane_test::ScopedEnv;
using tellvane_test::TempDir;

namespace {

constexpr double RATE = 48000;

// One tone found in the recording.
struct Tone {
    std::size_t start = 0;  // first sample that is not silent
    std::size_t length = 0; // up to the last one that is not silent
    double peak = 0;        // of a full-scale sine
    double frequency = 0;   // from the rising zero crossings
};

// Tones are runs of sound separated by at least 10 ms of silence (a sine
// touches zero at single samples only).
std::vector<Tone> tones_in(const std::vector<std::int16_t>& s) {
    std::vector<Tone> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == 0)
            ++i;
        if (i == s.size())
            break;
        Tone t;
        t.start = i;
        std::size_t last = i;
        int crossings = 0;
        int peak = 0;
        std::size_t first_rise = 0;
        std::size_t last_rise = 0;
        for (; i < s.size() && i - last < 480; ++i) {
            if (s[i] != 0)
                last = i;
            peak = std::max(peak, std::abs(int(s[i])));
            if (i > t.start && s[i - 1] < 0 && s[i] >= 0) {
                if (crossings == 0)
                    first_rise = i;
                last_rise = i;
                ++crossings;
            }
        }
        t.length = last - t.start + 1;
        t.peak = peak / 32767.0;
        if (crossings > 1)
            t.frequency = (crossings - 1) * RATE / double(last_rise - first_rise);
        out.push_back(t);
        i = last + 1;
    }
    return out;
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// Everything written to standard error while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const {
        std::fflush(stderr);
        return tellvane_test::read_text(path_).value_or("");
    }
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

private:
    std::string path_;
    int saved_ = -1;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void expect_tone(const Tone& t, double seconds, double hertz, double peak) {
    EXPECT_NEAR(t.length / RATE, seconds, 0.001);
    EXPECT_NEAR(t.frequency, hertz, 1);
    EXPECT_NEAR(t.peak, peak, 0.001);
}

// A HOME of its own, whose ALSA configuration is read afresh.
class AlsaHome {
public:
    AlsaHome() : home_("HOME", dir.path()), runtime_("XDG_RUNTIME_DIR", dir / "run") {
        std::filesystem::create_directory(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    }

    void configure(const std::string& asoundrc) {
        tellvane_test::write_text(dir / ".asoundrc", asoundrc);
        snd_config_update_free_global();
    }

    TempDir dir;

private:
    ScopedEnv home_;
    ScopedEnv runtime_;
};

class RingerSound : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<Child>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--load=module-null-sink sink_name=ring rate=48000 channels=1",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(tellvane_test::wait_for_file(socket, 10s)) << "the sound server did not start";
        // The file plugin records what passes on to the server.
        home.configure("pcm.paced { type pulse server \"unix:" + socket +
                       "\" }\n"
                       "pcm.!default { type file slave.pcm \"paced\" file \"" +
                       recording + "\" format \"raw\" }\n");
    }

    void TearDown() override { server.reset(); }

    // A new stream on the server may take a moment to start playing; from
    // then on the recording grows in real time.
    void wait_for_samples(std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (size_of(recording) < 2 * n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
    }

    // Stops the ring once the recording holds n samples, and reads its tones
    // after the ring thread has let go of the output.
    std::vector<Tone> record(Ringer& ringer, std::size_t n) {
        wait_for_samples(n);
        ringer.stop();
        auto size = size_of(recording);
        auto stable_since = std::chrono::steady_clock::now();
        const auto end = stable_since + 5s;
        while (std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() - stable_since < 400ms) {
            std::this_thread::sleep_for(20ms);
            if (auto now = size_of(recording); now != size) {
                size = now;
                stable_since = std::chrono::steady_clock::now();
            }
        }
        std::ifstream in(recording, std::ios::binary);
        std::vector<std::int16_t> samples;
        std::int16_t v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v))
            samples.push_back(v);
        return tones_in(samples);
    }

    // Nothing is written past the first 150 ms after a ring ends, and its
    // tone was cut short of 800 ms.
    void expect_silent_within_150ms() {
        std::this_thread::sleep_for(150ms);
        const auto at_150ms = size_of(recording);
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(size_of(recording), at_150ms);
        EXPECT_GT(at_150ms, 0u);
        EXPECT_LT(at_150ms, 2u * 38400u); // 2 bytes a sample
    }

    AlsaHome home;
    const std::string socket = home.dir / "pulse.sock";
    const std::string recording = home.dir / "ring.raw";
    std::unique_ptr<Child> server;
};

TEST_F(RingerSound, IncomingRingIsAToneOf800msAt480Hz) {
    Ringer ringer;
    ringer.start(INCOMING_RING);
    const auto tones = record(ringer, 96000 + 4800);
    ASSERT_GE(tones.size(), 2u);
    expect_tone(tones[0], 0.8, 480, 0.15);
    // The next tone starts one 2 s cycle after the first.
    EXPECT_EQ(tones[1].start - tones[0].start, 96000u);
    EXPECT_NEAR(tones[1].frequency, 480, 1);
}

TEST_F(RingerSound, StartWhileRingingKeepsTheFirstPattern) {
    Ringer ringer;
    ringer.start(INCOMING_RING);
    ringer.start(RINGBACK);
    EXPECT_TRUE(ringer.ringing());
    const auto tones = record(ringer, 48000 + 4800);
    ASSERT_EQ(tones.size(), 1u);
    expect_tone(tones[0], 0.8, 480, 0.15);
}

TEST_F(RingerSound, CycleWaitsWholeStepsOnly) {
    Ringer ringer;
    ringer.start(RingPattern{200, 2050, 1000.0f, 0.5f});
    const auto tones = record(ringer, 96000 + 4800);
    ASSERT_GE(tones.size(), 2u);
    expect_tone(tones[0], 0.2, 1000, 0.5);
    EXPECT_EQ(tones[1].start - tones[0].start, 96000u); // 2000 ms, not 2050
}

TEST_F(RingerSound, StopSilencesWithinAStep) {
    Ringer ringer;
    auto begun = std::chrono::steady_clock::now();
    ringer.start(INCOMING_RING);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20ms);
    wait_for_samples(1);
    std::this_thread::sleep_for(100ms);

    begun = std::chrono::steady_clock::now();
    ringer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20ms);
    EXPECT_FALSE(ringer.ringing());
    expect_silent_within_150ms();
}

TEST_F(RingerSound, DroppingARingingRingerStopsTheRing) {
    {
        Ringer ringer;
        ringer.start(INCOMING_RING);
        wait_for_samples(1);
        std::this_thread::sleep_for(100ms);
    }
    expect_silent_within_150ms();
}

TEST_F(RingerSound, StopWhileSilentDoesNothingAndAStartAfterStopRingsAgain) {
    Ringer ringer;
    ringer.stop();
    EXPECT_FALSE(ringer.ringing());
    ringer.start(INCOMING_RING);
    EXPECT_TRUE(ringer.ringing());
    ringer.stop();
    EXPECT_FALSE(ringer.ringing());
    std::this_thread::sleep_for(300ms);

    ringer.start(RINGBACK);
    EXPECT_TRUE(ringer.ringing());
    const auto tones = record(ringer, 48000 + 4800);
    ASSERT_EQ(tones.size(), 1u);
    expect_tone(tones[0], 1.0, 425, 0.08);
}

TEST(RingerWithoutSound, WarnsOncePerStartAndKeepsAlsaQuiet) {
    AlsaHome home;
    home.configure("pcm.!default { type hw card \"NoSuchCard\" }\n");
    CapturedStderr err(home.dir / "stderr");
    const std::string warning = "no ring sound: ";
    const auto warnings = [&] {
        return count(err.text(), warning);
    };
    // A generous bound: the ring thread is slow to open the device on a busy
    // machine or under the sanitizers.
    const auto wait_for = [&](int n) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (warnings() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
    };

    Ringer ringer;
    ringer.start(INCOMING_RING);
    wait_for(1);
    // Still ringing, silently: another start changes nothing.
    EXPECT_TRUE(ringer.ringing());
    ringer.start(INCOMING_RING);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(warnings(), 1);

    ringer.stop();
    ringer.start(RINGBACK);
    wait_for(2);
    std::this_thread::sleep_for(300ms);
    ringer.stop();
    const std::string text = err.text();
    err.restore();

    // Nothing but the two warnings: ALSA itself says nothing.
    EXPECT_EQ(count(text, "\n"), 2) << text;
    EXPECT_EQ(count(text, " WARN  tellvane::ringer: " + warning), 2) << text;
    EXPECT_EQ(count(text, "ALSA lib"), 0) << text;
}

TEST(RecordingRinger, KeepsTheFirstPatternLikeTheRealOne) {
    tellvane_test::RecordingRinger ringer;
    ringer.start(INCOMING_RING);
    ringer.start(RINGBACK);
    EXPECT_EQ(ringer.playing(), INCOMING_RING);
    ringer.stop();
    EXPECT_EQ(ringer.playing(), std::nullopt);
    using Call = tellvane_test::RecordingRinger::Call;
    EXPECT_EQ(ringer.calls(), (std::vector<Call>{{Call::Kind::Start, INCOMING_RING},
                                                 {Call::Kind::Start, RINGBACK},
                                                 {Call::Kind::Stop, {}}}));
}

} // namespace
