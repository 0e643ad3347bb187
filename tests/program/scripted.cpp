// The program with rooms that always join, for tests of the whole program
// against a fake engine. The first room joined by a token starting with
// "lobby" gets the signals of the file named by TELLVANE_TEST_LOBBY: one a
// line, each line a pause in milliseconds, a blank and the signal's JSON.

#include "app.h"
#include "fakes/fake_room.h"

#include <QCoroTask>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Step {
    std::chrono::milliseconds pause;
    std::string signal;
};

std::vector<Step> read_script(const char* path) {
    std::vector<Step> steps;
    if (!path)
        return steps;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        steps.push_back(
            {std::chrono::milliseconds(std::stoll(line.substr(0, blank))), line.substr(blank + 1)});
    }
    return steps;
}

class ScriptedRooms final : public room::RoomClient {
public:
    explicit ScriptedRooms(std::vector<Step> lobby) : lobby_(std::move(lobby)) {}

    QCoro::Task<Result<room::Connection>> connect(std::string url, std::string token) override {
        const bool lobby = token.starts_with("lobby");
        Result<room::Connection> joined = co_await rooms_.connect(std::move(url), std::move(token));
        if (joined && lobby && !played_.exchange(true))
            play(rooms_.last_room());
        co_return joined;
    }
    Result<std::shared_ptr<room::AudioDevice>> audio_device() override {
        return rooms_.audio_device();
    }
    Result<std::shared_ptr<room::MicTrack>>
    microphone_track(std::shared_ptr<room::AudioDevice> device) override {
        return rooms_.microphone_track(std::move(device));
    }

private:
    void play(std::shared_ptr<fake::FakeRoomControl> room) {
        std::thread([room = std::move(room), steps = lobby_] {
            for (const Step& step : steps) {
                std::this_thread::sleep_for(step.pause);
                room->push(room::event::DataReceived{step.signal});
            }
        }).detach();
    }

    fake::FakeRoomClient rooms_;
    std::vector<Step> lobby_;
    std::atomic<bool> played_{false};
};

} // namespace

int main(int argc, char** argv) {
    std::vector<Step> lobby = read_script(std::getenv("TELLVANE_TEST_LOBBY"));
    return app::run(
        argc, argv,
        app::Platform{[] { return Result<std::string>(Error("no media library here")); },
                      [lobby]() -> Result<std::shared_ptr<room::RoomClient>> {
                          return std::shared_ptr<room::RoomClient>(
                              std::make_shared<ScriptedRooms>(lobby));
                      }});
}
