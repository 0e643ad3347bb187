// The desk and the sound server: a server that went away and came back gets
// the next call a fresh media runtime (the lobby joined afresh), and a call
// that lost its sound says so on the in-call screen and in the log, driven
// through Desk::run in virtual time.
#include "cases.h"
#include "desk.h"
#include "fakes/desk_runner.h"
#include "logging.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fake::Answer;
using fake::DeskRunner;
namespace script = fake::script;
namespace cmd = desk::command;

namespace {

using Lines = std::vector<std::string>;

const std::string accept_c1 = "/v1/agent/calls/c_1/accept";
const std::string hangup_c1 = "/v1/agent/calls/c_1/hangup";
const char* const no_sound = "This call has no sound.";
const script::SoundServer gone{sound::Change::Gone};
const script::SoundServer back{sound::Change::Back};

script::Packet ring() {
    return script::Packet{fixture("signal_ring.json")};
}

// Rings and accepts Dora's call; the call room is the last room joined.
void take_call(DeskRunner& desk) {
    desk.play({ring(), script::Send{cmd::Accept{}}});
    ASSERT_EQ(desk.window().screen(), "in-call");
}

void hang_up(DeskRunner& desk) {
    desk.play({script::Send{cmd::HangUp{}}});
    ASSERT_EQ(desk.window().screen(), "idle");
}

bool logged(const DeskRunner& desk, const std::string& text,
            logging::Level level = logging::Level::Info) {
    const Lines lines = desk.logged(level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::size_t lobby_joins(DeskRunner& desk) {
    const auto connects = desk.rooms().connects();
    return static_cast<std::size_t>(
        std::count_if(connects.begin(), connects.end(),
                      [](const auto& c) { return c.url == DeskRunner::lobby_url; }));
}

DeskRunner& started(DeskRunner& desk) {
    desk.engine().answer("POST", accept_c1, Answer::file(200, "call_token.json"));
    desk.engine().answer("POST", hangup_c1, Answer::json(200, R"({"success":true})"));
    desk.start();
    return desk;
}

} // namespace

// Whenever the server came back, the next call's device is on a runtime made
// after it: the lobby, which keeps the runtime between calls, is closed and
// joined again (with the banner meanwhile), and the call says "mic on".
struct Renewal {
    std::string name;
    // What happens between the first call's start and the second call.
    std::vector<fake::Step> between;
};

class DeskSoundRenewal : public ::testing::TestWithParam<Renewal> {};

TEST_P(DeskSoundRenewal, TheNextCallGetsAFreshRuntimeAndTheLobbyIsBack) {
    DeskRunner desk;
    started(desk);
    take_call(desk);
    ASSERT_EQ(desk.rooms().device_runtimes(), (std::vector<int>{1}));
    const auto first_lobby = desk.rooms().rooms().at(0);

    desk.play(GetParam().between);
    ASSERT_EQ(desk.window().screen(), "idle");
    // By the next tick the lobby was let go with the runtime, and is back.
    desk.play({script::Advance{1s}});
    EXPECT_TRUE(first_lobby->closed());
    EXPECT_EQ(desk.rooms().runtimes_ended(), 1);
    EXPECT_EQ(lobby_joins(desk), 2u);
    EXPECT_TRUE(desk.window().connected());
    EXPECT_TRUE(logged(desk, "joining the lobby afresh for the new sound server"));

    take_call(desk);
    EXPECT_EQ(desk.rooms().device_runtimes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(desk.rooms().runtimes_made(), 2);
    EXPECT_EQ(desk.activity()[0], "in call room call-c_1, mic on");
    EXPECT_EQ(desk.window().sound_notice(), "");
    desk.play({script::CallEvent{room::event::TrackSubscribed{"sip_4917011111"}}});
    EXPECT_EQ(desk.activity()[0], "hearing sip_4917011111");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeskSoundRenewal,
    ::testing::Values(
        Renewal{"gone and back between calls", {script::Send{cmd::HangUp{}}, gone, back}},
        Renewal{"gone in the call, back after it",
                {gone, script::Send{cmd::HangUp{}}, script::Advance{3s}, back}},
        Renewal{"gone and back in the call", {gone, back, script::Send{cmd::HangUp{}}}},
        Renewal{"back from none at the start", {script::Send{cmd::HangUp{}}, back}}),
    case_name<Renewal>);

TEST(DeskSound, TheBannerShowsWhileTheLobbyIsJoinedAfresh) {
    DeskRunner desk;
    started(desk);
    ASSERT_TRUE(desk.window().connected());
    desk.play({gone});
    EXPECT_TRUE(desk.window().connected());
    EXPECT_FALSE(desk.rooms().rooms().at(0)->closed());
    desk.play({back});
    EXPECT_FALSE(desk.window().connected());
    EXPECT_TRUE(desk.rooms().rooms().at(0)->closed());
    desk.play({script::Advance{1s}});
    EXPECT_TRUE(desk.window().connected());
    EXPECT_EQ(lobby_joins(desk), 2u);
    EXPECT_EQ(desk.rooms().runtimes_made(), 2);
}

// A ring's cancel could come while the lobby is away: the ring goes with it.
TEST(DeskSound, ARingIsForgottenWhenTheLobbyIsJoinedAfresh) {
    DeskRunner desk;
    started(desk);
    desk.play({ring()});
    ASSERT_EQ(desk.window().screen(), "ringing");
    desk.play({back});
    EXPECT_EQ(desk.window().screen(), "idle");
    EXPECT_FALSE(desk.ringer().playing().has_value());
    EXPECT_TRUE(logged(desk, "ring forgotten: the lobby is joined afresh"));
    desk.play({script::Advance{1s}, script::Send{cmd::Accept{}}});
    EXPECT_EQ(lobby_joins(desk), 2u);
    EXPECT_EQ(desk.count("POST", accept_c1), 0u);
    EXPECT_EQ(desk.window().screen(), "idle");
}

TEST(DeskSound, ACallThatLostItsSoundSaysSoUntilItEnds) {
    DeskRunner desk;
    started(desk);
    take_call(desk);
    EXPECT_EQ(desk.window().sound_notice(), "");

    desk.play({gone});
    EXPECT_EQ(desk.window().sound_notice(), no_sound);
    EXPECT_TRUE(
        logged(desk, "the sound server went away: the call has no sound", logging::Level::Warn));
    desk.play({script::CallEvent{room::event::TrackSubscribed{"sip_4917011111"}}});
    EXPECT_EQ(desk.activity()[0], "not hearing sip_4917011111: no sound");

    // The call's own runtime stays: its sound does not come back.
    desk.play({back, script::Advance{10s}});
    EXPECT_EQ(desk.window().sound_notice(), no_sound);
    EXPECT_TRUE(logged(desk, "the sound server is back, but the call stays without sound",
                       logging::Level::Warn));
    EXPECT_FALSE(desk.rooms().rooms().at(0)->closed());
    EXPECT_EQ(desk.rooms().runtimes_ended(), 0);
    EXPECT_EQ(desk.window().screen(), "in-call");

    // Gone with the call, by the next tick at the latest; the next call's
    // join says it afresh.
    hang_up(desk);
    desk.play({script::Advance{1s}});
    EXPECT_EQ(desk.window().sound_notice(), "");
}

TEST(DeskSound, ACallWhileTheServerIsAwayHasNoSoundAndSaysSo) {
    DeskRunner desk;
    started(desk);
    desk.play({gone});
    take_call(desk);
    EXPECT_EQ(desk.activity()[0], "in call room call-c_1, no sound");
    EXPECT_EQ(desk.window().sound_notice(), no_sound);
    // Nothing to renew until a server is back.
    EXPECT_EQ(lobby_joins(desk), 1u);
    hang_up(desk);
    desk.play({script::Advance{2s}});
    EXPECT_EQ(desk.window().sound_notice(), "");
    EXPECT_FALSE(desk.rooms().rooms().at(0)->closed());
}
