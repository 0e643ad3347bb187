// The sound server watcher against a real PulseAudio started by the test:
// nothing while the server stays, "gone" when it stops, "back" when it runs
// again, and a stop of the watcher that takes no time, server or not.
#include "fakes/child.h"
#include "fakes/scratch.h"
#include "fakes/wait.h"
#include "sound_server.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using tellvane_test::Child;
using tellvane_test::ScopedEnv;
using tellvane_test::TempDir;

namespace {

// Waits for the next change at most `limit`; none when nothing came.
std::optional<sound::Change> next_change(async::Receiver<sound::Change>& changes,
                                         std::chrono::milliseconds limit = 10s) {
    std::optional<sound::Change> got;
    fake::spin_until(
        [&] {
            got = changes.try_recv().value;
            return got.has_value();
        },
        limit);
    return got;
}

class SoundServerWatch : public ::testing::Test {
protected:
    SoundServerWatch()
        : home_("HOME", dir.path()), runtime_("XDG_RUNTIME_DIR", dir / "run"),
          server_("PULSE_SERVER", "unix:" + socket) {
        std::filesystem::create_directory(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    }

    void start_server() {
        server = std::make_unique<Child>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--load=module-null-sink sink_name=speaker",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        ASSERT_TRUE(server->started());
    }

    // Ends the server and waits for it.
    void stop_server() { server.reset(); }

    TempDir dir;
    const std::string socket = dir / "native";
    std::unique_ptr<Child> server;

private:
    ScopedEnv home_;
    ScopedEnv runtime_;
    ScopedEnv server_;
};

} // namespace

TEST_F(SoundServerWatch, SaysGoneWhenTheServerStopsAndBackWhenItRunsAgain) {
    start_server();
    ASSERT_TRUE(tellvane_test::wait_for_file(socket, 10s)) << "the sound server did not start";
    auto watch = sound::PulseWatch::start(100ms);
    ASSERT_TRUE(watch) << watch.error().text();
    auto changes = (*watch)->listen();
    ASSERT_TRUE(fake::spin_until([&] { return (*watch)->up(); }, 10s));
    // A server that stays is no news.
    EXPECT_EQ(next_change(changes, 300ms), std::nullopt);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        stop_server();
        EXPECT_EQ(next_change(changes), sound::Change::Gone);
        // Away is said once, however many tries fail meanwhile.
        EXPECT_EQ(next_change(changes, 500ms), std::nullopt);
        EXPECT_FALSE((*watch)->up());
        start_server();
        EXPECT_EQ(next_change(changes), sound::Change::Back);
        EXPECT_TRUE((*watch)->up());
        EXPECT_EQ(next_change(changes, 300ms), std::nullopt);
    }
}

TEST_F(SoundServerWatch, AServerThatComesAfterTheStartIsBack) {
    auto watch = sound::PulseWatch::start(100ms);
    ASSERT_TRUE(watch) << watch.error().text();
    auto changes = (*watch)->listen();
    // None at the start is not a server that went away.
    EXPECT_EQ(next_change(changes, 300ms), std::nullopt);
    EXPECT_FALSE((*watch)->up());
    start_server();
    EXPECT_EQ(next_change(changes), sound::Change::Back);
}

TEST_F(SoundServerWatch, ALaterListenerTakesThePlaceOfTheFirst) {
    start_server();
    ASSERT_TRUE(tellvane_test::wait_for_file(socket, 10s)) << "the sound server did not start";
    auto watch = sound::PulseWatch::start(100ms);
    ASSERT_TRUE(watch) << watch.error().text();
    auto first = (*watch)->listen();
    auto second = (*watch)->listen();
    ASSERT_TRUE(fake::spin_until([&] { return (*watch)->up(); }, 10s));
    EXPECT_TRUE(first.try_recv().closed);
    stop_server();
    EXPECT_EQ(next_change(second), sound::Change::Gone);
}

TEST_F(SoundServerWatch, StoppingTheWatcherTakesNoTime) {
    const auto stop_takes = [](std::unique_ptr<sound::PulseWatch>& watch) {
        const auto before = std::chrono::steady_clock::now();
        watch.reset();
        return std::chrono::steady_clock::now() - before;
    };
    start_server();
    ASSERT_TRUE(tellvane_test::wait_for_file(socket, 10s)) << "the sound server did not start";
    auto connected = sound::PulseWatch::start(100ms);
    ASSERT_TRUE(connected) << connected.error().text();
    EXPECT_LT(stop_takes(*connected), 1s);

    // Between its tries to reach a server that went away.
    auto waiting = sound::PulseWatch::start(100ms);
    ASSERT_TRUE(waiting) << waiting.error().text();
    auto changes = (*waiting)->listen();
    ASSERT_TRUE(fake::spin_until([&] { return (*waiting)->up(); }, 10s));
    stop_server();
    ASSERT_EQ(next_change(changes), sound::Change::Gone);
    EXPECT_LT(stop_takes(*waiting), 1s);
}
