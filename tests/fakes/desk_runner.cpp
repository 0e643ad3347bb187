#include "fakes/desk_runner.h"

#include "engine.h"
#include "logging.h"
#include "ui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace fake {

namespace {

constexpr auto tick = 1s;
constexpr auto settle_limit = 10s;

QCoro::Task<> drive(Desk desk, std::optional<DeskExit>* exit,
                    std::optional<Desk::Commands>* returned) {
    Desk::Outcome outcome = co_await Desk::run(std::move(desk));
    *returned = std::move(outcome.second);
    *exit = outcome.first;
}

} // namespace

DeskRunner::DeskRunner()
    : engine_(std::make_unique<FakeEngine>()), rooms_(std::make_shared<FakeRoomClient>()),
      sound_(std::make_shared<FakeSoundWatch>()),
      ringer_(std::make_shared<tellvane_test::RecordingRinger>()),
      tray_(std::make_shared<tellvane_test::RecordingTray>()),
      window_(std::make_unique<AppWindow>()),
      logged_(std::make_shared<std::vector<std::string>>()) {
    engine_->answer("POST", "/v1/agent/lobby-token",
                    Answer::ok(std::string(R"({"url":")") + lobby_url + R"(","room":")" +
                               lobby_room + R"(","token":"lobby-secret"})"));
    engine_->answer("GET", "/v1/agent/me", Answer::file(200, "desk_me.json"));
    logging::configure(logging::Filter::parse(logging::default_filter), logging::Style::Never);
    logging::set_writer([lines = logged_](std::string_view line) { lines->emplace_back(line); });
}

DeskRunner::Leftovers::~Leftovers() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DeskRunner::~DeskRunner() {
    // Calls the desk left waiting beside its loop go on, and end there.
    rooms_->release();
    commands_.reset();
    // A request they keep for later holds the engine.
    fetches_.reset();
    searches_.reset();
    im_backs_.reset();
    // The desk's end, and then the end of what it left running beside its
    // loop (requests, vault saves: all hold the engine), are waited for
    // themselves: the desk's exit waits on the vault's thread with its tick
    // armed, which settle() takes for a desk back at its wait. Left running,
    // they wake in a later test and use this runner's clock, window and
    // outcome, whose places the next runner has taken.
    const auto give_up = std::chrono::steady_clock::now() + settle_limit;
    auto executor = async::Executor::current();
    while ((running_ && !exit_) || !engine_made_.expired()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << (running_ && !exit_ ? "the desk did not end"
                                                 : "what the desk left running did not end");
            // Going on would leave them to run on in the next test's memory.
            std::fflush(stdout);
            std::abort();
        }
        settle();
        if (!executor->run_until_idle()) {
            run_postings();
            QThread::msleep(1);
        }
    }
    logging::set_writer({});
}

Desk DeskRunner::make_desk() {
    auto [sender, receiver] = async::channel<desk::Command>();
    commands_ = std::move(sender);
    desk::Platform platform;
    platform.rooms = rooms_;
    platform.ringer = ringer_;
    platform.tray = tray_;
    platform.sound = sound_;
    platform.clock = &clock_;
    // A token that outlives every test, so the desk's calls need no exchange.
    Paired state =
        paired.value_or(Paired{Credentials{engine_->url(), "device-1", "PERSONAL", "", "refresh-0"},
                               "access-test", clock_.boot_now() + 24h});
    auto engine =
        std::make_shared<Engine>(std::make_shared<http::Client>(limits), std::move(state), clock_);
    engine_made_ = engine;
    Desk desk(std::move(engine), Ui(window_.get()), std::move(receiver), std::move(platform));
    fetches_ = desk.fetches;
    searches_ = desk.searches;
    im_backs_ = desk.im_backs;
    return desk;
}

void DeskRunner::start() {
    Desk desk = make_desk();
    started_ = clock_.now();
    running_ = true;
    task_.emplace(drive(std::move(desk), &exit_, &returned_));
    settle();
}

void DeskRunner::run_postings() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void DeskRunner::play(const std::vector<Step>& steps) {
    for (const Step& s : steps)
        step(s);
}

void DeskRunner::step(const Step& s) {
    std::visit(
        [&](const auto& st) {
            using S = std::decay_t<decltype(st)>;
            if constexpr (std::is_same_v<S, script::Advance>) {
                advance(st.by);
            } else if constexpr (std::is_same_v<S, script::Packet>) {
                ASSERT_TRUE(lobby()) << "no lobby room joined";
                lobby()->push(room::event::DataReceived{st.payload});
            } else if constexpr (std::is_same_v<S, script::Disconnect>) {
                ASSERT_TRUE(lobby()) << "no lobby room joined";
                lobby()->push(room::event::Disconnected{st.reason});
            } else if constexpr (std::is_same_v<S, script::LobbyEvent>) {
                ASSERT_TRUE(lobby()) << "no lobby room joined";
                lobby()->push(st.event);
            } else if constexpr (std::is_same_v<S, script::LobbyEnd>) {
                ASSERT_TRUE(lobby()) << "no lobby room joined";
                lobby()->end_stream();
            } else if constexpr (std::is_same_v<S, script::CallEvent>) {
                auto room = call_room();
                ASSERT_TRUE(room) << "no call room joined";
                room->push(st.event);
            } else if constexpr (std::is_same_v<S, script::Send>) {
                ASSERT_TRUE(commands_) << "commands already closed";
                commands_->send(st.command);
            } else if constexpr (std::is_same_v<S, script::CloseCommands>) {
                commands_.reset();
            } else if constexpr (std::is_same_v<S, script::SoundServer>) {
                ASSERT_TRUE(sound_->say(st.change))
                    << "the desk does not listen to the sound server";
            }
        },
        s);
    settle();
}

void DeskRunner::advance(async::Duration by) {
    const async::Instant target = clock_.now() + by;
    while (clock_.now() < target && !exit_) {
        // One tick per slice, so each tick sees the time it was due at.
        const auto since = clock_.now() - started_;
        const async::Instant next = started_ + (since / tick + 1) * tick;
        clock_.advance(std::min(next, target) - clock_.now());
        settle();
    }
    if (clock_.now() < target)
        clock_.advance(target - clock_.now());
}

void DeskRunner::settle() {
    if (!running_)
        return;
    const auto give_up = std::chrono::steady_clock::now() + settle_limit;
    auto executor = async::Executor::current();
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The calls beside the loop are done, or one waits for the test;
        // looked at first, so that what a call posted before it was done
        // runs next.
        const bool beside_done = async::beside_idle() || rooms_->held(Hold::DeviceOpen) > 0 ||
                                 rooms_->held(Hold::TrackDrop) > 0 || rooms_->held(Hold::Mute) > 0;
        const bool ran = executor->run_until_idle();
        // The desk's timers run on the virtual clock: its tick, armed
        // exactly while the loop waits for its next event, and the limit of
        // a wait beside it. A held close waits for the test, and so does a
        // request beside the loop that the test holds.
        const bool asking = await_requests && fetches_ &&
                            (fetches_->busy() || searches_->busy() || im_backs_->busy());
        if (!ran && beside_done &&
            (exit_ || (clock_.pending_timers() > 0 && !asking) || rooms_->held(Hold::Close) > 0))
            break;
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the desk did not come back to its wait";
            break;
        }
    }
    run_postings();
}

bool DeskRunner::settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        settle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        QThread::msleep(1);
    }
}

std::shared_ptr<FakeRoomControl> DeskRunner::lobby() const {
    std::shared_ptr<FakeRoomControl> found;
    for (const auto& r : rooms_->rooms())
        if (r->url() == lobby_url)
            found = r;
    return found;
}

std::shared_ptr<FakeRoomControl> DeskRunner::call_room() const {
    std::shared_ptr<FakeRoomControl> found;
    for (const auto& r : rooms_->rooms())
        if (r->url() != lobby_url)
            found = r;
    return found;
}

std::vector<std::string> DeskRunner::activity() const {
    std::vector<std::string> lines;
    const QString log = window_->activity_log();
    if (log.isEmpty())
        return lines;
    for (const QString& line : log.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

std::vector<std::string> DeskRunner::logged(logging::Level level) const {
    std::vector<std::string> texts;
    // The level name as a line pads it, the target, then the text.
    std::string mark(logging::level_name(level));
    mark.resize(5, ' ');
    mark += " " + std::string(logging::target::desk) + ": ";
    for (const std::string& line : *logged_) {
        const auto at = line.find(mark);
        if (at == std::string::npos)
            continue;
        std::string text = line.substr(at + mark.size());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        texts.push_back(text);
    }
    return texts;
}

std::size_t DeskRunner::count(const std::string& method, const std::string& target) const {
    return engine_->count(method, target);
}

std::vector<std::string> DeskRunner::requests() const {
    std::vector<std::string> out;
    for (const Request& r : engine_->requests())
        out.push_back(r.method + " " + r.target);
    return out;
}

} // namespace fake
