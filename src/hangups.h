#pragma once
// Hang-ups the engine has not taken yet. Each request goes out in the
// background, so that leaving the call never waits for the engine; one that
// failed on the way (no answer, a transport error, a 5xx, a 401, a 408 or a
// 429) goes out again after a growing wait (1 s, doubled with each failure,
// at most 30 s), or after the wait the answer's Retry-After asks for (at most
// 60 s), until the engine answers it or HANG_UP_PERSISTENCE has passed. An
// answer that turns it down (any other failed answer) ends the tries, since
// the same request would be turned down again; but a 404 or 409 to a try
// after the first says the call has ended, which is what the hang-up was for.
// A call the service hands back while its hang-up is owed is no longer owed
// one: it is the agent's call again. A call that may never have been handed
// over (its accept lost its answer) takes a 404 or 409 even to its first try
// as the end.

#include "async.h"
#include "error.h"

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Engine;

namespace desk {

// How long a hang-up is tried again, counted from the first try.
inline constexpr std::chrono::minutes HANG_UP_PERSISTENCE{10};

// What one hang-up request came to.
struct HangUpAnswer {
    std::string call_id;
    // Which owed hang-up it answers, as the same call may be owed one again.
    std::uint64_t serial = 0;
    Status status;
};

class HangUps {
public:
    using Answers = async::Receiver<HangUpAnswer>;

    HangUps(std::shared_ptr<Engine> engine, async::Clock& clock);

    // The engine is owed this call's hang-up, due now; send_due() sends it.
    // Already owed, it stays as it is, due now unless on its way. `unsure`:
    // the engine may not have handed the call over.
    void owe(std::string call_id, bool unsure = false);
    // The call is the current call again: its owed hang-up is dropped, and
    // the answer to a try on its way is ignored.
    void drop(const std::string& call_id);
    // Sends, in the background, each owed hang-up that is due and not on its
    // way already.
    void send_due();
    // The answers to the requests sent, for the desk's loop to wait on; the
    // stream never ends.
    Answers& answers() { return answers_; }
    // Takes one answer: the hang-up is done, or its next try is planned.
    // Gives what the agent is told: the first failure of a hang-up and the
    // one that ends its tries; the others go to the log only.
    std::optional<std::string> settle(HangUpAnswer answer);
    // For a desk that ends: the answer to one more try of each owed
    // hang-up, the one on its way or a new one, all awaited together; none
    // is owed afterwards. Gives what the agent is told.
    QCoro::Task<std::vector<std::string>> finish();
    bool empty() const { return owed_.empty(); }

private:
    struct Owed {
        std::string call_id;
        async::Instant first;
        async::Instant due;
        std::uint64_t serial = 0;
        int failures = 0;
        bool sending = false;
        bool unsure = false;
    };
    // The answer says the call is gone: no hang-up is needed any more.
    static bool needs_none(const Owed& owed, const Error& error);

    std::shared_ptr<Engine> engine_;
    async::Clock* clock_;
    async::Sender<HangUpAnswer> sender_;
    Answers answers_;
    std::vector<Owed> owed_;
    std::uint64_t serials_ = 0;
};

} // namespace desk
