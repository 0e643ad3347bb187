// The program with rooms that always join, for tests of the whole program
// against a fake engine. The first room joined by a token starting with
// "lobby" gets the signals of the file named by TELLVANE_TEST_LOBBY: one a
// line, each line a pause in milliseconds, a blank and the signal's JSON.
// With TELLVANE_TEST_SAY_NUMBERS set, once the application object exists it
// writes "numbers: " and a number written and one read by the C library.
// TELLVANE_TEST_HOLD names a step of the rooms ("device" or "close")
// that never goes on, as when the sound server stops, "library": the room
// client is never made, as when the media library does not load, or
// "initialize": the real room client's start over the fake media library,
// whose initialize never returns; the program writes "held: " and the step's
// name when a call reaches it.

#include "app.h"
#include "fakes/fake_room.h"
#include "livekit/client.h"
#include "livekit/fake_ffi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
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

// Plays the steps into a room, one after the other, from a thread of its own.
void play(std::shared_ptr<fake::FakeRoomControl> room, std::vector<Step> steps) {
    std::thread([room = std::move(room), steps = std::move(steps)] {
        for (const Step& step : steps) {
            std::this_thread::sleep_for(step.pause);
            room->push(room::event::DataReceived{step.signal});
        }
    }).detach();
}

bool holding(const char* step) {
    const char* named = std::getenv("TELLVANE_TEST_HOLD");
    return named != nullptr && std::string(named) == step;
}

void say_held(const std::string& step) {
    std::fprintf(stderr, "held: %s\n", step.c_str());
    std::fflush(stderr);
}

void hold(fake::FakeRoomClient& rooms) {
    const char* named = std::getenv("TELLVANE_TEST_HOLD");
    if (named == nullptr)
        return;
    const std::string step = named;
    rooms.hold(step == "close" ? fake::Hold::Close : fake::Hold::DeviceOpen, std::chrono::hours(1));
    rooms.on_held([step](fake::Hold) { say_held(step); });
}

void say_numbers() {
    if (std::getenv("TELLVANE_TEST_SAY_NUMBERS") == nullptr)
        return;
    std::fprintf(stderr, "numbers: %.1f %.1f\n", 1.5, std::strtod("2.5", nullptr));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Step> lobby = read_script(std::getenv("TELLVANE_TEST_LOBBY"));
    return app::run(
        argc, argv,
        app::Platform{[] { return Result<std::string>(Error("no media library here")); },
                      [lobby]() -> Result<std::shared_ptr<room::RoomClient>> {
                          if (holding("library")) {
                              say_held("library");
                              std::this_thread::sleep_for(std::chrono::hours(1));
                          }
                          if (holding("initialize")) {
                              fake_ffi::hold_initialize([] { say_held("initialize"); });
                              auto client = livekit::Client::open(TELLVANE_FAKE_FFI);
                              if (!client)
                                  return std::move(client).error();
                              return std::shared_ptr<room::RoomClient>(std::move(*client));
                          }
                          auto rooms = std::make_shared<fake::FakeRoomClient>();
                          hold(*rooms);
                          auto played = std::make_shared<std::atomic<bool>>(false);
                          rooms->on_join(
                              [lobby, played](std::shared_ptr<fake::FakeRoomControl> room) {
                                  if (room->token().starts_with("lobby") && !played->exchange(true))
                                      play(std::move(room), lobby);
                              });
                          return std::shared_ptr<room::RoomClient>(std::move(rooms));
                      },
                      say_numbers});
}
