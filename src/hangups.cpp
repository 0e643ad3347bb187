// The hang-ups owed to the engine and their tries (hangups.h).
#include "hangups.h"

#include "engine.h"
#include "logging.h"

#include <algorithm>
#include <string>
#include <utility>

using namespace std::chrono_literals;

namespace desk {

namespace {

// These are the first and largest backoff waits that settle uses when the answer asked for no
// wait.
constexpr async::Duration first_wait = 1s;
constexpr async::Duration longest_wait = 30s;
// The longest wait a Retry-After is followed to.
constexpr async::Duration longest_asked_wait = 60s;

// One request, whose answer goes to the desk's stream. Nobody awaits it: the
// task runs on by itself and ends with the answer (or unwinds when its thread
// stops).
QCoro::Task<> request(std::shared_ptr<Engine> engine, std::string call_id, std::uint64_t serial,
                      async::Sender<HangUpAnswer> answers) {
    // The engine, call id and serial are held by value in the task's frame, so the request does
    // not depend on the HangUps object that started it.
    Status status = co_await engine->hang_up(call_id);
    // The serial, not the call id, ties the answer to one owed entry, so an answer to a dropped or
    // re-owed entry matches nothing.
    answers.send(HangUpAnswer{std::move(call_id), serial, std::move(status)});
}

// The answer says the call is no longer there: after a try that may have
// reached the engine, it ended the call.
bool ended_already(const Error& error) {
    // Only a status set by answered() counts here: an error that got no answer has status 0 and
    // never matches.
    return error.status() == 404 || error.status() == 409;
}

} // namespace

HangUps::HangUps(std::shared_ptr<Engine> engine, async::Clock& clock)
    : engine_(std::move(engine)), clock_(&clock) {
    auto [sender, receiver] = async::channel<HangUpAnswer>();
    sender_ = std::move(sender);
    answers_ = std::move(receiver);
}

void HangUps::owe(std::string call_id, bool unsure) {
    const async::Instant now = clock_->now();
    auto found = std::find_if(owed_.begin(), owed_.end(),
                              [&](const Owed& owed) { return owed.call_id == call_id; });
    if (found != owed_.end()) {
        // The due time can only move earlier. The entry stays unsure only if both owes say so. Its
        // first and serial are kept, so the persistence limit still counts from the first owe.
        found->due = std::min(found->due, now);
        found->unsure = found->unsure && unsure;
        return;
    }
    // Each new entry gets a new serial, so after drop and a later owe of the same call, an old
    // try's answer cannot settle the new entry.
    owed_.push_back(Owed{.call_id = std::move(call_id),
                         .first = now,
                         .due = now,
                         .serial = ++serials_,
                         .unsure = unsure});
}

bool HangUps::needs_none(const Owed& owed, const Error& error) {
    // A 404 or 409 means the call has gone only if an earlier try may have reached the engine or
    // the call may never have been handed over. To a sure first try, it is a refusal that the
    // agent is told about.
    return error.is_refused() && (owed.failures > 0 || owed.unsure) && ended_already(error);
}

void HangUps::drop(const std::string& call_id) {
    const auto dropped =
        std::erase_if(owed_, [&](const Owed& owed) { return owed.call_id == call_id; });
    if (dropped > 0)
        logging::info(logging::target::desk, "the call is back: its hang-up is no longer owed");
}

void HangUps::send_due() {
    const async::Instant now = clock_->now();
    for (Owed& owed : owed_) {
        // Skipping an entry on its way keeps at most one request out per entry; only settle or
        // finish clears the flag.
        if (owed.sending || owed.due > now)
            continue;
        owed.sending = true;
        if (owed.failures > 0)
            logging::info(logging::target::desk,
                          "hang up: try " + std::to_string(owed.failures + 1));
        auto running = request(engine_, owed.call_id, owed.serial, sender_);
    }
}

std::optional<std::string> HangUps::settle(HangUpAnswer answer) {
    auto found = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& owed) {
        // Matching needs sending as well as the serial, so an answer for an entry that is not on
        // its way is dropped.
        return owed.sending && owed.serial == answer.serial;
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
    if (needs_none(*found, error)) {
        logging::info(logging::target::desk,
                      "hang up: the call had ended, on try " + std::to_string(found->failures + 1));
        owed_.erase(found);
        return std::nullopt;
    }
    // Any other refusal ends the tries at once, because the same request would be turned down
    // again.
    if (error.is_refused()) {
        owed_.erase(found);
        return said;
    }
    // For example, if the first try was at 0 and a failure comes in at 10 min 2 s, the entry is
    // given up, since the limit counts from first and not from the last try.
    if (now - found->first >= HANG_UP_PERSISTENCE) {
        owed_.erase(found);
        return said + "; not tried again";
    }
    // Failures is counted before the backoff, so the first retry waits with failures equal to 1.
    ++found->failures;
    async::Duration wait = async::backoff(first_wait, longest_wait, found->failures);
    if (const std::optional<std::chrono::seconds> asked = error.retry_after())
        wait = std::clamp<async::Duration>(*asked, first_wait, longest_asked_wait);
    found->due = now + wait;
    // Only the first failure is returned for the agent; later ones up to the last go to the log.
    if (found->failures == 1)
        return said;
    logging::info(
        logging::target::desk,
        said + "; trying again in " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
    return std::nullopt;
}

QCoro::Task<std::vector<std::string>> HangUps::finish() {
    // Every one not on its way goes now, whether due or not; then all are
    // waited for together, those already on their way included.
    for (Owed& owed : owed_) {
        if (!owed.sending) {
            owed.sending = true;
            auto running = request(engine_, owed.call_id, owed.serial, sender_);
        }
    }
    std::vector<std::string> said;
    while (!owed_.empty()) {
        std::optional<HangUpAnswer> answer = co_await answers_.recv();
        // An empty answer means the stream ended; the remaining owed entries then stay owed.
        if (!answer)
            break;
        // Unlike settle, this ignores the sending flag: each entry has exactly one request out
        // here.
        auto found = std::find_if(owed_.begin(), owed_.end(),
                                  [&](const Owed& owed) { return owed.serial == answer->serial; });
        if (found == owed_.end())
            continue;
        // A failure is reported unless the call had already ended. Either way the entry is erased
        // and not tried again.
        if (!answer->status && !needs_none(*found, answer->status.error()))
            said.push_back("hang up: " + answer->status.error().text());
        owed_.erase(found);
    }
    co_return said;
}

} // namespace desk
