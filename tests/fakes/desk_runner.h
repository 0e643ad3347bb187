#pragma once
// Drives Desk::run in virtual time from a short script against the fake
// engine and the fake room client, with a real window object whose postings
// run between the steps, a recording ringer and a recording tray.
//
//   fake::DeskRunner desk;
//   desk.engine().answer("GET", "/v1/agent/me", fake::Answer::file(200, "desk_quiet.json"));
//   desk.start(); // the first tick joins the lobby at once
//   desk.play({script::Advance{5s}, script::Disconnect{"ServerShutdown"},
//              script::Send{desk::command::ImBack{}}});
//   EXPECT_EQ(desk.activity(), (std::vector<std::string>{...}));
//
// After each step the desk has handled everything the step caused and waits
// for its next event again, the requests it made beside the loop (desk
// fetches, dial pad searches, I'm back) answered and taken too; the window
// shows every posting made so far.

#include "async.h"
#include "auth.h"
#include "desk.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_room.h"
#include "fakes/fake_sound.h"
#include "fakes/recording_ringer.h"
#include "fakes/recording_tray.h"
#include "logging.h"
#include "window.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fake {

namespace script {
// Moves virtual time on, one tick at a time.
struct Advance {
    async::Duration by;
};
// A data packet into the joined lobby room.
struct Packet {
    std::string payload;
};
// The lobby room disconnects with this reason.
struct Disconnect {
    std::string reason;
};
// Any other event of the joined lobby room.
struct LobbyEvent {
    room::RoomEvent event;
};
// The lobby room's event stream ends.
struct LobbyEnd {};
// An event of the last call room joined.
struct CallEvent {
    room::RoomEvent event;
};
// A user command.
struct Send {
    desk::Command command;
};
// Every command sender goes away.
struct CloseCommands {};
// The sound server goes away or is back.
struct SoundServer {
    sound::Change change;
};
} // namespace script

using Step = std::variant<script::Advance, script::Packet, script::Disconnect, script::LobbyEvent,
                          script::LobbyEnd, script::CallEvent, script::Send, script::CloseCommands,
                          script::SoundServer>;

class DeskRunner {
public:
    // The lobby token the fake engine hands out unless a test scripts another.
    static constexpr const char* lobby_url = "wss://lobby.test";
    static constexpr const char* lobby_room = "lobby-ag_1";

    DeskRunner();
    ~DeskRunner();
    DeskRunner(const DeskRunner&) = delete;
    DeskRunner& operator=(const DeskRunner&) = delete;

    FakeEngine& engine() { return *engine_; }
    FakeRoomClient& rooms() { return *rooms_; }
    FakeSoundWatch& sound() { return *sound_; }
    tellvane_test::RecordingRinger& ringer() { return *ringer_; }
    tellvane_test::RecordingTray& tray() { return *tray_; }
    async::VirtualClock& clock() { return clock_; }
    AppWindow& window() { return *window_; }

    // The engine's token state for a test that needs token exchanges; unset,
    // a token that outlives every test.
    std::optional<Paired> paired;
    // The limits of the engine's HTTP client.
    http::Limits limits;
    // Whether a step also waits for the requests the desk made beside the
    // loop; a test that holds one on purpose turns it off.
    bool await_requests = true;

    // A desk wired to the fakes, for tests that call its steps one by one;
    // the runner keeps its command sender.
    Desk make_desk();
    // Builds the desk and starts its loop; returns once the first tick is
    // handled.
    void start();
    // Runs the window postings made so far.
    void run_postings();
    void play(const std::vector<Step>& steps);
    void step(const Step& step);
    // Lets the desk handle whatever reached it since the last step, such as
    // a command the window sent, until it waits again.
    void settle();
    // Settles again and again until `done` holds, for what reaches the desk
    // from outside its steps (the answer to a hang-up sent in the
    // background); false when it did not within `limit`.
    bool settle_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The last lobby room joined, or none.
    std::shared_ptr<FakeRoomControl> lobby() const;
    // The last call room joined, or none.
    std::shared_ptr<FakeRoomControl> call_room() const;

    // How the desk ended, once it has.
    std::optional<DeskExit> exit() const { return exit_; }
    // The command receiver the desk handed back when it ended.
    std::optional<Desk::Commands>& handed_back() { return returned_; }
    // The runner's own command sender, while it keeps one.
    std::optional<async::Sender<desk::Command>>& sender() { return commands_; }

    // The window's activity lines, newest first.
    std::vector<std::string> activity() const;
    // The texts the desk logged at that level, oldest first.
    std::vector<std::string> logged(logging::Level level = logging::Level::Info) const;
    // Requests the desk made to the engine for method and path, or all of them.
    std::size_t count(const std::string& method, const std::string& target) const;
    std::vector<std::string> requests() const; // "METHOD target", in order

private:
    void advance(async::Duration by);

    // The last to go: the window lets its lists go on the event loop's next
    // turn, which the end of a test never gives them.
    struct Leftovers {
        ~Leftovers();
    } leftovers_;
    std::unique_ptr<FakeEngine> engine_;
    std::shared_ptr<FakeRoomClient> rooms_;
    std::shared_ptr<FakeSoundWatch> sound_;
    std::shared_ptr<tellvane_test::RecordingRinger> ringer_;
    std::shared_ptr<tellvane_test::RecordingTray> tray_;
    async::VirtualClock clock_;
    std::unique_ptr<AppWindow> window_;
    std::optional<async::Sender<desk::Command>> commands_;
    async::Instant started_{};
    bool running_ = false;
    std::optional<DeskExit> exit_;
    std::optional<Desk::Commands> returned_;
    std::shared_ptr<std::vector<std::string>> logged_;
    std::optional<QCoro::Task<>> task_;
    std::shared_ptr<desk::Fetches> fetches_;
    std::shared_ptr<desk::Searches> searches_;
    std::shared_ptr<desk::ImBacks> im_backs_;
    // The engine of the desk made last, held by the desk and by what it
    // leaves running beside its loop.
    std::weak_ptr<Engine> engine_made_;
};

} // namespace fake
