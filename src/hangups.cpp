#include "hangups.h"

#include "engine.h"
#include "logging.h"

#include <algorithm>
#include <string>
#include <utility>

using namespace std::chrono_literals;

namespace desk {

namespace {

constexpr async::Duration first_wait = 1s;
constexpr async::Duration longest_wait = 30s;

// One request, whose answer goes to the desk's stream. Nobody awaits it: the
// task runs on by itself and ends with the answer (or unwinds when its thread
// stops).
QCoro::Task<> request(std::shared_ptr<Engine> engine, std::string call_id,
                      async::Sender<HangUpAnswer> answers) {
    Status status = co_await engine->hang_up(call_id);
    answers.send(HangUpAnswer{std::move(call_id), std::move(status)});
}

} // namespace

HangUps::HangUps(std::shared_ptr<Engine> engine, async::Clock& clock)
    : engine_(std::move(engine)), clock_(&clock) {
    auto [sender, receiver] = async::channel<HangUpAnswer>();
    sender_ = std::move(sender);
    answers_ = std::move(receiver);
}

void HangUps::owe(std::string call_id) {
    const async::Instant now = clock_->now();
    owed_.push_back(Owed{std::move(call_id), now, now});
}

void HangUps::send_due() {
    const async::Instant now = clock_->now();
    for (Owed& owed : owed_) {
        if (owed.sending || owed.due > now)
            continue;
        owed.sending = true;
        if (owed.failures > 0)
            logging::info(logging::target::desk,
                          "hang up: try " + std::to_string(owed.failures + 1));
        auto running = request(engine_, owed.call_id, sender_);
    }
}

std::optional<std::string> HangUps::settle(HangUpAnswer answer) {
    auto found = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& owed) {
        return owed.sending && owed.call_id == answer.call_id;
    });
    if (found == owed_.end())
        return std::nullopt;
    found->sending = false;
    if (answer.status) {
        logging::info(logging::target::desk,
                      found->failures == 0
                          ? std::string("hang up: answered")
                          : "hang up: answered on try " + std::to_string(found->failures + 1));
        owed_.erase(found);
        return std::nullopt;
    }
    const Error& error = answer.status.error();
    const std::string said = "hang up: " + error.text();
    const async::Instant now = clock_->now();
    if (error.is_refused()) {
        owed_.erase(found);
        return said;
    }
    if (now - found->first >= HANG_UP_PERSISTENCE) {
        owed_.erase(found);
        return said + "; not tried again";
    }
    ++found->failures;
    const async::Duration wait = async::backoff(first_wait, longest_wait, found->failures);
    found->due = now + wait;
    if (found->failures == 1)
        return said;
    logging::info(
        logging::target::desk,
        said + "; trying again in " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
    return std::nullopt;
}

QCoro::Task<std::vector<std::string>> HangUps::finish() {
    std::vector<Owed> left = std::exchange(owed_, {});
    std::vector<std::string> said;
    for (const Owed& owed : left) {
        Status status = co_await engine_->hang_up(owed.call_id);
        if (!status)
            said.push_back("hang up: " + status.error().text());
    }
    co_return said;
}

} // namespace desk
