/*
 * Tests the Engine client by running its operations against a fake engine service reached at a
 * local URL, with a fake password vault and a virtual clock. The EngineTest fixture builds each
 * Engine from fixed credentials and a freshly made key, and the fake service answers token
 * exchanges with rotating tokens. Most tests queue answers for a method and path, run an operation
 * to its end with fake::wait_for, and compare a one-line outcome or the requests the service
 * recorded. They cover how answers become errors, path and query encoding, when the cached access
 * token is reused or exchanged, and how the vault save that follows each exchange is ordered and
 * retried. PairTest covers the pairing call, which creates the stored credentials in the first
 * place.
 */
#include "engine.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_vault.h"
#include "fakes/scratch.h"
#include "fakes/wait.h"
#include "json.h"

#include <cstdio>
#include <gtest/gtest.h>

using fake::Answer;
using namespace std::chrono_literals;

namespace {

// One line per outcome, so a table can say what it expects.
std::string outcome(const Status& s) {
    if (s.ok())
        return "ok";
    // A signed-out error is checked before the text, so any 401 compares as "signed out" whatever
    // its body held. Every other failure is "error: " followed by its text, which may be empty
    // when the engine sent an empty message.
    return s.error().is_signed_out() ? "signed out" : "error: " + s.error().text();
}

// Same mapping as the Status overload, but a success is named by `what`. For example, with
// room_of, a lobby token for room "lobby-1" gives "room lobby-1", so a table row can state the
// value it expects in a single string.
template <class T> std::string outcome(const Result<T>& r, std::string (*what)(const T&)) {
    if (r.ok())
        return what(*r);
    return r.error().is_signed_out() ? "signed out" : "error: " + r.error().text();
}

// The claims of a DPoP proof.
json::Value claims_of(const std::string& proof) {
    // A compact proof has the form "header.payload.signature": a is the first dot and b the
    // second, so substr(a + 1, b - a - 1) is exactly the payload. The payload is base64url-decoded
    // and parsed as JSON. Neither result is checked, so the proof must be well formed.
    auto a = proof.find('.');
    auto b = proof.find('.', a + 1);
    auto bytes = auth::from_base64url(std::string_view(proof).substr(a + 1, b - a - 1));
    return *json::parse(std::string(bytes->begin(), bytes->end()));
}

class EngineTest : public ::testing::Test {
protected:
    // As the later tests show, each exchange then hands out the next numbered tokens (access-1
    // with refresh-1, then access-2, and so on), and each one lasts 300 seconds.
    EngineTest() { service.rotate_tokens(300); }

    Credentials credentials() const {
        // The fields are engine URL, device id, kind, key text and refresh token. key_text is read
        // on every call, so a test may change it before calling fresh_engine, as the damaged-key
        // test does.
        return {service.url(), "device-1", "PERSONAL", key_text, "refresh-0"};
    }
    std::shared_ptr<Engine> fresh_engine() {
        // The engine is built from the stored credentials alone. In the tests, its first call
        // always starts with one token exchange, which is why the exchange counts begin at 1.
        return std::make_shared<Engine>(http, Paired::from_vault(credentials(), clock), clock);
    }
    // Counts the token exchanges that reached the fake service, failed ones included.
    std::size_t exchanges() const { return service.count("POST", "/v1/agent/token"); }
    // The save of an exchange's credentials runs beside the call: its end.
    static void saved(const Engine& engine) {
        // The vault write runs beside the call that caused the exchange. Reading the vault before
        // saving_owed() turns false would race with that write.
        ASSERT_TRUE(fake::spin_until([&] { return !engine.saving_owed(); }));
    }

    // Fields are built fresh for each test. A test that replaces http must do so before
    // fresh_engine, because the engine takes the client when it is constructed.
    fake::FakeEngine service;
    fake::VaultInUse vault;
    async::VirtualClock clock;
    HttpClient http = std::make_shared<http::Client>();
    // A new random key for each test, stored as base64url text in the credentials.
    std::string key_text = auth::base64url(auth::new_key()->secret());
};

// These name the success value of each operation for the outcome template: room, number of
// results, agent name, station name.
std::string room_of(const RoomToken& t) {
    return "room " + t.room;
}
std::string count_of(const std::vector<Found>& f) {
    return std::to_string(f.size()) + " found";
}
std::string agent_of(const DeskView& d) {
    return "desk of " + d.agent.name;
}
std::string station_of(const StationView& s) {
    return "station " + s.name;
}

} // namespace

// Runs every row on one engine. Each row queues one answer for the next matching request, then
// runs its operation. The last check shows that none of these answers, the 401s included, cost the
// cached token: the whole table makes one exchange.
TEST_F(EngineTest, RequestRule) {
    using Op = QCoro::Task<std::string> (*)(std::shared_ptr<Engine>);
    const Op lobby = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->lobby_token(), room_of);
    };
    const Op available = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->available());
    };
    const Op search = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->search("12"), count_of);
    };
    const Op desk = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->desk(), agent_of);
    };
    const Op station = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->station(), station_of);
    };
    const Op sign_out = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        co_return outcome(co_await e->sign_out());
    };
    struct Case {
        std::string method, path;
        Answer answer;
        Op op;
        std::string expected; // "{url}" stands for the engine URL
    };
    const std::string room = R"({"url":"wss://r","room":"lobby-1","token":"t"})";
    // The rules the rows pin down: 401 is always "signed out", whatever its body. Otherwise the
    // body decides, so a 500 whose body says success still succeeds. A false success gives the
    // message, or the HTTP status line when the message is missing or null. A body that is not the
    // expected shape gives an "unreadable answer" error naming the URL. A success without data
    // fails only for operations that need data; available accepts it and search counts 0.
    const std::vector<Case> cases = {
        {"POST", "/v1/agent/lobby-token",
         Answer::json(200, R"({"success":true,"data":)" + room + "}"), lobby, "room lobby-1"},
        {"POST", "/v1/agent/lobby-token", Answer::file(200, "room_token.json"), lobby,
         "room lobby-ag_1"},
        {"POST", "/v1/agent/lobby-token",
         Answer::json(401, R"({"success":true,"data":)" + room + "}"), lobby, "signed out"},
        {"POST", "/v1/agent/available", Answer::json(401, "not even json"), available,
         "signed out"},
        {"POST", "/v1/agent/lobby-token",
         Answer::json(500, R"({"success":true,"data":)" + room + "}"), lobby, "room lobby-1"},
        {"POST", "/v1/agent/available", Answer::json(200, R"({"success":false})"), available,
         "error: HTTP 200 OK"},
        {"POST", "/v1/agent/available", Answer::json(409, R"({"success":false,"message":null})"),
         available, "error: HTTP 409 Conflict"},
        {"POST", "/v1/agent/available", Answer::json(599, R"({"success":false})"), available,
         "error: HTTP 599 <unknown status code>"},
        {"POST", "/v1/agent/available", Answer::json(200, R"({"success":false,"message":""})"),
         available, "error: "},
        {"POST", "/v1/agent/lobby-token",
         Answer::json(200, R"({"success":false,"message":"not now","data":)" + room + "}"), lobby,
         "error: not now"},
        {"DELETE", "/v1/agent/device", Answer::json(204, ""), sign_out,
         "error: /v1/agent/device: HTTP 204 No Content, unreadable answer (error decoding "
         "response body for url ({url}/v1/agent/device))"},
        {"POST", "/v1/agent/lobby-token", Answer::json(200, R"({"data":)" + room + "}"), lobby,
         "error: /v1/agent/lobby-token: HTTP 200 OK, unreadable answer (error decoding response "
         "body for url ({url}/v1/agent/lobby-token))"},
        {"POST", "/v1/agent/lobby-token", Answer::json(299, R"({"success":true,"data":{}})"), lobby,
         "error: /v1/agent/lobby-token: HTTP 299 <unknown status code>, unreadable answer (error "
         "decoding response body for url ({url}/v1/agent/lobby-token))"},
        {"POST", "/v1/agent/lobby-token", Answer::json(200, R"({"success":true})"), lobby,
         "error: /v1/agent/lobby-token: answer had no data"},
        {"POST", "/v1/agent/lobby-token", Answer::json(200, R"({"success":true,"data":null})"),
         lobby, "error: /v1/agent/lobby-token: answer had no data"},
        {"POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"), available, "ok"},
        {"POST", "/v1/agent/available", Answer::json(200, R"({"success":true,"data":[1,{"a":2}]})"),
         available, "ok"},
        {"POST", "/v1/agent/available", Answer::json(200, R"({"success":true,"data":[1,)"),
         available,
         "error: /v1/agent/available: HTTP 200 OK, unreadable answer (error decoding response "
         "body for url ({url}/v1/agent/available))"},
        {"GET", "/v1/agent/search?digits=12", Answer::json(200, R"({"success":true})"), search,
         "0 found"},
        {"GET", "/v1/agent/search?digits=12", Answer::file(200, "search.json"), search, "2 found"},
        {"GET", "/v1/agent/me", Answer::json(200, R"({"success":true})"), desk,
         "error: desk: answer had no data"},
        {"GET", "/v1/agent/me", Answer::file(200, "desk.json"), desk, "desk of Ana Lima"},
        {"GET", "/v1/agent/station", Answer::json(200, R"({"success":true,"data":null})"), station,
         "error: station: answer had no data"},
        {"GET", "/v1/agent/station", Answer::file(200, "station.json"), station,
         "station Front desk"},
    };
    auto engine = fresh_engine();
    for (const auto& c : cases) {
        // The queued answer serves only the next request to this method and path, so each row gets
        // its own answer even though several rows share a path.
        service.answer_once(c.method, c.path, c.answer);
        std::string expected = c.expected;
        // The URL, with its port, is only known once the fake service runs. Five characters is the
        // length of "{url}".
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, service.url());
        // wait_for runs the coroutine to completion. The streamed method and path say which row
        // failed.
        EXPECT_EQ(fake::wait_for(c.op(engine)), expected) << c.method << " " << c.path;
    }
    // One exchange for all 24 rows: neither error answers nor 401s made the engine drop its token
    // and ask again.
    EXPECT_EQ(exchanges(), 1u);
}

// Whether asking again could help: a refusal says it could not.
TEST_F(EngineTest, AFailedAnswerBelow500IsARefusal) {
    // Puts each status into one of four buckets. Error::Kind::Generic, and any kind not listed,
    // falls through to "failed".
    const auto kind = [](const Status& s) -> std::string {
        if (s.ok())
            return "ok";
        switch (s.error().kind()) {
        case Error::Kind::SignedOut:
            return "signed out";
        case Error::Kind::Refused:
            return "refused";
        case Error::Kind::Generic:
            break;
        }
        return "failed";
    };
    // A cut answer stops before it is complete, so the call fails in transport rather than with an
    // answer it can read.
    Answer cut = Answer::json(200, R"({"success":true})");
    cut.cut = true;
    struct Case {
        Answer answer;
        std::string expected;
    };
    // Any status from 400 to 499 except 401 is refused, whether or not its body is readable. So is
    // a 200 whose success is false. 5xx answers and transport failures are only "failed", meaning
    // a retry could help.
    const std::vector<Case> cases = {
        {Answer::json(200, R"({"success":true})"), "ok"},
        {Answer::json(404, R"({"success":false,"message":"no such call"})"), "refused"},
        {Answer::json(400, R"({"success":false})"), "refused"},
        {Answer::json(409, "<html>"), "refused"},
        {Answer::json(499, R"({"success":false})"), "refused"},
        {Answer::json(200, R"({"success":false})"), "refused"},
        {Answer::json(401, R"({"success":false})"), "signed out"},
        {Answer::json(500, R"({"success":false})"), "failed"},
        {Answer::json(503, "<html>"), "failed"},
        {cut, "failed"},
    };
    auto engine = fresh_engine();
    for (const Case& c : cases) {
        // The answer is queued for c1 only. The ".." call after the loop must therefore be turned
        // down before any request, which the count at the end confirms.
        service.answer_once("POST", "/v1/agent/calls/c1/hangup", c.answer);
        EXPECT_EQ(kind(fake::wait_for(engine->hang_up("c1"))), c.expected)
            << c.answer.status << " " << c.answer.body;
    }
    // No request could name this call.
    EXPECT_EQ(kind(fake::wait_for(engine->hang_up(".."))), "refused");
    // Exactly one request per row: the ".." hang-up never reached the service.
    EXPECT_EQ(service.count("POST", "/v1/agent/calls/c1/hangup"), cases.size());
}

// 408 and 429 ask for the same request later, in the Retry-After's time.
TEST_F(EngineTest, AnAnswerAskingForTheRequestLaterIsNoRefusal) {
    // Adds a Retry-After header when a value is given. The Answer is taken by value, so each row
    // gets its own copy.
    const auto said = [](Answer a, std::optional<std::string> retry_after) {
        if (retry_after)
            a.headers.emplace_back("Retry-After", *retry_after);
        return a;
    };
    Answer cut = Answer::json(200, R"({"success":true})");
    cut.cut = true;
    struct Case {
        Answer answer;
        bool refused;
        int status;
        std::optional<std::chrono::seconds> wait;
    };
    // 429 and 408 are never refused, with or without a Retry-After. A 503 also carries its
    // Retry-After. 404 and 409 stay refusals. A cut answer reports status 0 and no wait. For
    // example, the first row's "2" header comes back as a wait of 2 seconds.
    const std::vector<Case> cases = {
        {said(Answer::json(429, R"({"success":false})"), "2"), false, 429, 2s},
        {said(Answer::json(429, "<html>"), std::nullopt), false, 429, std::nullopt},
        {said(Answer::json(408, R"({"success":false})"), std::nullopt), false, 408, std::nullopt},
        {said(Answer::json(503, R"({"success":false})"), "120"), false, 503, 120s},
        {said(Answer::json(404, R"({"success":false})"), std::nullopt), true, 404, std::nullopt},
        {said(Answer::json(409, "<html>"), std::nullopt), true, 409, std::nullopt},
        {cut, false, 0, std::nullopt},
    };
    auto engine = fresh_engine();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
        service.answer_once("POST", "/v1/agent/calls/c1/hangup", c.answer);
        const Status s = fake::wait_for(engine->hang_up("c1"));
        // Every row here must fail. The three checks then split that failure into refusal, status
        // and wait.
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().is_refused(), c.refused);
        EXPECT_EQ(s.error().status(), c.status);
        EXPECT_EQ(s.error().retry_after(), c.wait);
    }
}

// Whether the engine may have carried out a request whose failure came back.
TEST_F(EngineTest, AFailureWithoutAUsableAnswerSaysTheRequestMayHaveHappened) {
    // The 2-second delay exceeds the 1-second limits set below, so this answer always times out.
    Answer late = Answer::file(200, "call_token.json");
    late.delay = 2s;
    Answer cut = Answer::file(200, "call_token.json");
    cut.cut = true;
    struct Case {
        std::string name;
        std::optional<Answer> exchange; // the token exchange's answer, when one is needed
        Answer answer;
        bool unanswered;
    };
    // A request counts as unanswered when no usable answer came back: a timeout, a cut, an
    // unreadable body, or a success without data. Any answer the engine clearly gave (refusal,
    // "no", a 5xx, 429) means the call was not carried out. So does a failed exchange, because
    // then the accept itself was never sent.
    const std::vector<Case> cases = {
        {"timed out", std::nullopt, late, true},
        {"cut", std::nullopt, cut, true},
        {"unreadable", std::nullopt, Answer::json(200, "{"), true},
        {"a success without its data", std::nullopt, Answer::json(200, R"({"success":true})"),
         true},
        {"refused", std::nullopt, Answer::json(404, R"({"success":false})"), false},
        {"refused, unreadable", std::nullopt, Answer::json(409, "<html>"), false},
        {"said no", std::nullopt, Answer::json(200, R"({"success":false})"), false},
        {"an engine fault", std::nullopt, Answer::json(503, R"({"success":false})"), false},
        {"later", std::nullopt, Answer::json(429, R"({"success":false})"), false},
        // The request itself never went out.
        {"no token", Answer::json(503, R"({"success":false})"),
         Answer::file(200, "call_token.json"), false},
    };
    // The client is replaced before any engine is built in the loop, so every engine in it uses
    // the 1-second limits.
    http = std::make_shared<http::Client>(http::Limits{.no_progress = 1s, .overall = 1s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row starts without a token. Every row therefore begins with an
        // exchange, which the "no token" row can make fail.
        auto engine = fresh_engine();
        if (c.exchange)
            service.answer_once("POST", "/v1/agent/token", *c.exchange);
        // Queued after any exchange answer, so the exchange takes its own queued answer first and
        // the accept takes this one.
        service.answer_once("POST", "/v1/agent/calls/c1/accept", c.answer);
        const Result<RoomToken> token = fake::wait_for(engine->accept("c1"));
        ASSERT_FALSE(token.ok());
        EXPECT_EQ(token.error().is_unanswered(), c.unanswered) << token.error().text();
    }
    // No connection at all: the client tells it from a lost answer no better.
    auto engine = std::make_shared<Engine>(
        http,
        Paired{{"http://127.0.0.1:1", "device-1", "PERSONAL", key_text, "refresh-0"},
               "access-0",
               clock.boot_now() + 1h},
        clock);
    // The Paired value carries an access token valid for an hour, so no exchange is made. The
    // accept goes straight to the unreachable address and fails in transport, like a lost answer.
    const Result<RoomToken> refused = fake::wait_for(engine->accept("c1"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is_unanswered());
}

TEST(RetryAfter, ReadsSecondsOrAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::chrono::system_clock::time_point date{784111777s};
    struct Case {
        std::string value;
        std::chrono::system_clock::time_point now;
        std::optional<std::chrono::seconds> wait;
    };
    // Plain integer seconds are accepted with spaces around them, and a value too large to hold is
    // capped at 24 hours. A negative, fractional, empty or wordy value gives no wait. A date is
    // turned into the time left after `now`, and never goes below zero: 30 seconds before the date
    // gives 30 s, 30 seconds after gives 0 s.
    const std::vector<Case> cases = {
        {"2", date, 2s},
        {"0", date, 0s},
        {" 7 ", date, 7s},
        {"99999999999999999999999", date, 24h},
        {"", date, std::nullopt},
        {"soon", date, std::nullopt},
        {"-1", date, std::nullopt},
        {"1.5", date, std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT", date - 30s, 30s},
        {"Sun, 06 Nov 1994 08:49:37 GMT", date + 30s, 0s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::retry_after(c.value, c.now), c.wait) << "\"" << c.value << "\"";
}

TEST_F(EngineTest, ABodyCutShortIsUnreadable) {
    Answer cut = Answer::json(200, R"({"success":true)");
    cut.cut = true;
    // service.answer sets a standing answer for every matching request, unlike answer_once.
    service.answer("POST", "/v1/agent/available", cut);
    auto engine = fresh_engine();
    Status s = fake::wait_for(engine->available());
    ASSERT_FALSE(s.ok());
    const std::string prefix = "/v1/agent/available: HTTP 200 OK, unreadable answer (error "
                               "reading response body for url (" +
                               service.url() + "/v1/agent/available): ";
    // rfind(prefix, 0) == 0 checks that the message starts with prefix. The reading error after ":
    // " comes from the HTTP client, and the test leaves its wording open.
    EXPECT_EQ(s.error().message().rfind(prefix, 0), 0u) << s.error().message();
    // The whole reason is in the message; nothing is kept as a separate cause.
    EXPECT_TRUE(s.error().causes().empty());
}

// What the desk and the dial pad show for an answer over the body limit and
// for one that trickles past the overall limit.
TEST_F(EngineTest, AnAnswerTooBigOrTooSlowIsUnreadable) {
    using namespace std::chrono_literals;
    Answer big = Answer::json(200, "");
    // The streamed answer is one byte over http::BODY_LIMIT. The expected text shows that limit as
    // 2 MiB.
    big.stream = Answer::Stream{std::string(64 * 1024, ' '), http::BODY_LIMIT + 1, true};
    service.answer("GET", "/v1/agent/me", big);
    Answer slow = Answer::json(200, R"({"success":true,"data":[]})" + std::string(200, ' '));
    // Sent slowly at 20 ms intervals, the body of more than 200 bytes cannot finish within the 600
    // ms overall limit set next.
    slow.trickle = 20ms;
    service.answer("GET", "/v1/agent/search?digits=1", slow);
    // Only the overall limit is set. It is set before fresh_engine so the new engine uses this
    // client.
    http = std::make_shared<http::Client>(http::Limits{.overall = 600ms});
    auto engine = fresh_engine();

    auto desk = fake::wait_for(engine->desk());
    ASSERT_FALSE(desk.ok());
    // A body over the limit is reported as an unreadable answer, with the limit in the reason.
    EXPECT_EQ(desk.error().text(), "/v1/agent/me: HTTP 200 OK, unreadable answer (error reading "
                                   "response body for url (" +
                                       service.url() +
                                       "/v1/agent/me): the answer is larger than 2 MiB)");
    // A body that comes too slowly is reported the same way, with "timed out" as the reason.
    auto found = fake::wait_for(engine->search("1"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().text(),
              "/v1/agent/search?digits=1: HTTP 200 OK, unreadable answer (error reading response "
              "body for url (" +
                  service.url() + "/v1/agent/search?digits=1): timed out)");
}

TEST_F(EngineTest, CallsCarryTheBearerTokenAndSortedBodies) {
    service.answer("POST", "/v1/agent/calls", Answer::json(200, R"({"success":true})"));
    service.answer("POST", "/v1/agent/calls/c1/decline", Answer::json(200, R"({"success":true})"));
    service.answer("GET", "/v1/agent/me", Answer::file(200, "desk.json"));
    auto engine = fresh_engine();
    // The number contains quotes, so the test can check below that they are escaped inside the
    // JSON body.
    EXPECT_EQ(outcome(fake::wait_for(engine->dial("ln_1", "+49 30 \"1\""))), "ok");
    EXPECT_EQ(outcome(fake::wait_for(engine->decline("c1", "Busy \xC3\xA9"))), "ok");
    EXPECT_TRUE(fake::wait_for(engine->desk()).ok());

    auto dial = service.requests("POST", "/v1/agent/calls");
    ASSERT_EQ(dial.size(), 1u);
    // Keys come out in sorted order, with numberId before to, and quotes are escaped with
    // backslashes.
    EXPECT_EQ(dial[0].body, R"({"numberId":"ln_1","to":"+49 30 \"1\""})");
    EXPECT_EQ(dial[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(dial[0].header("Content-Type"), "application/json");
    // Ordinary calls carry only the bearer token. A DPoP proof goes only on the token exchange.
    EXPECT_EQ(dial[0].header("DPoP"), std::nullopt);
    auto decline = service.requests("POST", "/v1/agent/calls/c1/decline");
    ASSERT_EQ(decline.size(), 1u);
    EXPECT_EQ(decline[0].body, "{\"reason\":\"Busy \xC3\xA9\"}");
    auto desk = service.requests("GET", "/v1/agent/me");
    ASSERT_EQ(desk.size(), 1u);
    EXPECT_EQ(desk[0].header("Authorization"), "Bearer access-1");
    // A GET sends no body and so no Content-Type.
    EXPECT_EQ(desk[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(desk[0].body, "");
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(EngineTest, IdsGoIntoPathsAsOneEncodedSegment) {
    struct Case {
        // The segment is also what reaches the engine: nothing re-encodes it.
        std::string id, segment;
    };
    // Each id must become a single path segment. A slash, "?", "#", "%" and every reserved or
    // control byte is escaped, while "." and "~" are kept. For example, "../../device" becomes
    // "..%2F..%2Fdevice", so it cannot climb to another path. An id already percent-encoded is
    // escaped again: "%2E%2E" becomes "%252E%252E".
    const std::vector<Case> cases = {
        {"c_1-x~Y9", "c_1-x~Y9"},
        {"a/b", "a%2Fb"},
        {"../../device", "..%2F..%2Fdevice"},
        {"a.b", "a.b"},
        {"q?x=1#f", "q%3Fx%3D1%23f"},
        {"two words", "two%20words"},
        {"50%", "50%25"},
        {"%2E%2E", "%252E%252E"},
        {"\xC3\xA9", "%C3%A9"},
        {"tab\tone\x01-del\x7F", "tab%09one%01-del%7F"},
        {"a+b:c@d", "a%2Bb%3Ac%40d"},
        {"!$&'()*,;=", "%21%24%26%27%28%29%2A%2C%3B%3D"},
        {"[v6]", "%5Bv6%5D"},
        {std::string("c\0\a\x1b[2J", 7), "c%00%07%1B%5B2J"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    auto engine = fresh_engine();
    for (const auto& c : cases) {
        EXPECT_EQ(engine::segment(c.id), c.segment);
        // The answer is a success without data, so accept fails with "answer had no data". Its
        // text names the encoded path, which proves the request reached exactly that path.
        service.answer_once("POST", "/v1/agent/calls/" + c.segment + "/accept",
                            Answer::json(200, R"({"success":true})"));
        auto token = fake::wait_for(engine->accept(c.id));
        ASSERT_FALSE(token.ok());
        EXPECT_EQ(token.error().text(),
                  "/v1/agent/calls/" + c.segment + "/accept: answer had no data");
        EXPECT_EQ(service.count("POST", "/v1/agent/calls/" + c.segment + "/accept"), 1u) << c.id;
    }
    // One token exchange plus one accept for each row.
    const std::size_t sent = service.requests().size();
    EXPECT_EQ(sent, 1 + cases.size());

    // Every byte but the unreserved ones is escaped, in upper-case hex.
    const std::string unreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    // Checks all 256 byte values. snprintf writes "%" and two upper-case hex digits: byte 47 gives
    // "%2F" and byte 0 gives "%00". The buffer of 4 holds those three characters and the
    // terminator.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", b);
        EXPECT_EQ(engine::segment(one),
                  unreserved.find(one) != std::string::npos ? one : std::string(escaped))
            << "byte " << b;
    }

    // Dot segments would name another path whatever their encoding, and an
    // empty id no call at all.
    for (std::string id : {"", ".", ".."}) {
        // All six operations that take a call id turn these down with the same text, before any
        // request.
        const std::string refused = "a call id of \"" + id + "\" cannot be sent";
        EXPECT_EQ(fake::wait_for(engine->accept(id)).error().text(), refused);
        EXPECT_EQ(fake::wait_for(engine->take(id)).error().text(), refused);
        EXPECT_EQ(fake::wait_for(engine->join(id)).error().text(), refused);
        EXPECT_EQ(outcome(fake::wait_for(engine->decline(id, "busy"))), "error: " + refused);
        EXPECT_EQ(outcome(fake::wait_for(engine->call_back(id))), "error: " + refused);
        EXPECT_EQ(outcome(fake::wait_for(engine->hang_up(id))), "error: " + refused);
    }
    // None of the refused ids sent a request.
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(EngineTest, EveryOperationUsesItsMethodAndPath) {
    using Op = QCoro::Task<bool> (*)(std::shared_ptr<Engine>);
    struct Case {
        std::string method, path;
        Op op;
    };
    const std::vector<Case> cases = {
        {"GET", "/v1/agent/station",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->station()).ok();
         }},
        {"POST", "/v1/agent/station-token",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->station_token()).ok();
         }},
        {"POST", "/v1/agent/lobby-token",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->lobby_token()).ok();
         }},
        {"GET", "/v1/agent/me",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->desk()).ok();
         }},
        {"POST", "/v1/agent/calls/c1/take",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->take("c1")).ok();
         }},
        {"POST", "/v1/agent/calls/c1/join",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->join("c1")).ok();
         }},
        {"POST", "/v1/agent/calls/c1/call-back",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->call_back("c1")).ok();
         }},
        {"POST", "/v1/agent/calls/c1/hangup",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->hang_up("c1")).ok();
         }},
        {"DELETE", "/v1/agent/shift",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->end_shift()).ok();
         }},
        {"DELETE", "/v1/agent/device",
         [](std::shared_ptr<Engine> e) -> QCoro::Task<bool> {
             co_return (co_await e->sign_out()).ok();
         }},
    };
    // The four token operations share a body with url, room and token, so each of them decodes to
    // a success.
    const std::string room = R"({"success":true,"data":{"url":"u","room":"r","token":"t"}})";
    service.answer("GET", "/v1/agent/station", Answer::file(200, "station.json"));
    service.answer("GET", "/v1/agent/me", Answer::file(200, "desk.json"));
    for (const char* p : {"/v1/agent/station-token", "/v1/agent/lobby-token",
                          "/v1/agent/calls/c1/take", "/v1/agent/calls/c1/join"})
        service.answer("POST", p, Answer::json(200, room));
    for (const char* p : {"/v1/agent/calls/c1/call-back", "/v1/agent/calls/c1/hangup"})
        service.answer("POST", p, Answer::json(200, R"({"success":true})"));
    service.answer("DELETE", "/v1/agent/shift", Answer::json(200, R"({"success":true})"));
    service.answer("DELETE", "/v1/agent/device", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    // Each operation must succeed and reach its own method and path exactly once. A wrong path
    // would find no standing answer, and a wrong method would leave its count at zero.
    for (const auto& c : cases) {
        EXPECT_TRUE(fake::wait_for(c.op(engine))) << c.method << " " << c.path;
        EXPECT_EQ(service.count(c.method, c.path), 1u) << c.method << " " << c.path;
    }
}

TEST_F(EngineTest, SearchKeepsLettersDigitsAndSpaces) {
    struct Case {
        std::string typed, target;
    };
    // Only letters, digits and spaces are kept. Signs, brackets, dashes, tabs, "&" and "=" are
    // dropped, and the result is percent-encoded. "+1 555-0100" becomes "1 5550100", sent as
    // "1%205550100". Non-ASCII characters that pass the filter go out as their UTF-8 bytes,
    // escaped. Input left empty after filtering still sends an empty digits parameter.
    const std::vector<Case> cases = {
        {"+1 555-0100", "/v1/agent/search?digits=1%205550100"},
        {"+*#", "/v1/agent/search?digits="},
        {"", "/v1/agent/search?digits="},
        {"(030) 12\t34", "/v1/agent/search?digits=030%201234"},
        {"Zo\xC3\xAB Smith", "/v1/agent/search?digits=Zo%C3%AB%20Smith"},
        {"\xD9\xA3\xE2\x85\xA2\xC2\xBD&x=1", "/v1/agent/search?digits=%D9%A3%E2%85%A2%C2%BDx1"},
    };
    auto engine = fresh_engine();
    for (const auto& c : cases) {
        // Each target is queued once, so a wrongly filtered query finds no answer and the ASSERT
        // on found.ok() stops the test.
        service.answer_once("GET", c.target, Answer::file(200, "search.json"));
        auto found = fake::wait_for(engine->search(c.typed));
        ASSERT_TRUE(found.ok()) << c.typed << ": " << found.error().text();
        EXPECT_EQ(found->size(), 2u) << c.typed;
    }
}

namespace {

// Two calls made at once, their outcomes in the order they were made.
QCoro::Task<std::string> two_at_once(std::shared_ptr<Engine> engine) {
    // Both calls are made before either is awaited, so they overlap. The outcomes are still read
    // in the order the calls were made.
    auto a = engine->available();
    auto b = engine->available();
    std::string first = outcome(co_await a);
    std::string second = outcome(co_await b);
    co_return first + " / " + second;
}

} // namespace

TEST_F(EngineTest, TwoCallsAtOnceMakeOneTokenExchange) {
    fake::Answer slow =
        fake::Answer::json(200, fake::tokens_body("device-1", "access-A", 300, "refresh-A"));
    // The 200 ms delay keeps the first exchange in flight while the second call asks for a token.
    // That second call must then wait for it instead of starting its own.
    slow.delay = 200ms;
    service.answer_once("POST", "/v1/agent/token", slow);
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    EXPECT_EQ(fake::wait_for(two_at_once(engine)), "ok / ok");
    EXPECT_EQ(exchanges(), 1u);
    auto calls = service.requests("POST", "/v1/agent/available");
    ASSERT_EQ(calls.size(), 2u);
    // Both calls use the one token that the shared exchange returned.
    for (const auto& c : calls)
        EXPECT_EQ(c.header("Authorization"), "Bearer access-A");
}

TEST_F(EngineTest, CallsWaitingForAnExchangeShareItsFailure) {
    // The delay makes the second call arrive while the failing exchange is still under way.
    Answer down = Answer::json(503, R"({"success":false,"message":"engine down"})");
    down.delay = 200ms;
    service.answer_once("POST", "/v1/agent/token", down);
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    // The waiting call takes the failure as it is, not an exchange of its own.
    EXPECT_EQ(fake::wait_for(two_at_once(engine)), "error: engine down / error: engine down");
    EXPECT_EQ(exchanges(), 1u);
    // Neither call was sent, because neither had a token.
    EXPECT_EQ(service.count("POST", "/v1/agent/available"), 0u);
    // A later call tries again.
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    // The failure is not remembered: the next call makes a fresh exchange, which now gets the
    // service's usual answer.
    EXPECT_EQ(exchanges(), 2u);
}

TEST_F(EngineTest, CallsRunSideBySideOnceTheyHaveTheirTokens) {
    Answer slow = Answer::json(200, R"({"success":true})");
    // Only the hang-up is delayed. If calls ran one after another once they had a token, available
    // would have to finish second.
    slow.delay = 400ms;
    service.answer("POST", "/v1/agent/calls/c1/hangup", slow);
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    auto race = [](std::shared_ptr<Engine> e) -> QCoro::Task<std::string> {
        std::string order;
        // Both lambdas append to the same order string, which lives in race's frame until both
        // tasks are awaited.
        auto slow_call = [](std::shared_ptr<Engine> e, std::string& order) -> QCoro::Task<> {
            (void)co_await e->hang_up("c1");
            order += "hang_up ";
        };
        auto fast_call = [](std::shared_ptr<Engine> e, std::string& order) -> QCoro::Task<> {
            (void)co_await e->available();
            order += "available ";
        };
        auto a = slow_call(e, order);
        auto b = fast_call(e, order);
        co_await a;
        co_await b;
        co_return order;
    };
    // available finished first although it was made second, so a slow call does not hold up the
    // next.
    EXPECT_EQ(fake::wait_for(race(engine)), "available hang_up ");
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(EngineTest, CachedTokenServesUntilNinetySecondsBeforeExpiry) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    // Returns the Authorization header of the latest available request, so each step shows which
    // token was used.
    auto call = [&] {
        EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
        return *service.requests("POST", "/v1/agent/available").back().header("Authorization");
    };
    EXPECT_EQ(call(), "Bearer access-1");
    // The token lasts 300 s and is reused while more than 90 s are left. 209 s in, 91 s remain and
    // access-1 still serves.
    clock.advance(209s); // 91 seconds left
    EXPECT_EQ(call(), "Bearer access-1");
    EXPECT_EQ(exchanges(), 1u);
    clock.advance(1s); // 90 seconds left
    // At 210 s only 90 s are left, which is no longer enough, so the call first exchanges for
    // access-2.
    EXPECT_EQ(call(), "Bearer access-2");
    EXPECT_EQ(exchanges(), 2u);
    // Time asleep counts: after a suspend the token is stale.
    clock.suspend(300s);
    // clock.suspend moves time while the machine sleeps. The engine counts that time, so after 300
    // s asleep access-2 is treated as expired.
    EXPECT_EQ(call(), "Bearer access-3");
    EXPECT_EQ(exchanges(), 3u);
}

TEST_F(EngineTest, TokenExchangeRequestAndVaultWrite) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    auto token = service.requests("POST", "/v1/agent/token");
    ASSERT_EQ(token.size(), 1u);
    // The exchange sends the stored refresh token. In place of a bearer token it proves the key
    // with a DPoP header.
    EXPECT_EQ(token[0].body, R"({"refreshToken":"refresh-0"})");
    EXPECT_EQ(token[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(token[0].header("Content-Type"), "application/json");
    ASSERT_TRUE(token[0].header("DPoP"));
    json::Value claims = claims_of(*token[0].header("DPoP"));
    EXPECT_EQ(claims.find("htm")->text(), "POST");
    // The proof names the method and full URL of the exchange, port included, as the next check
    // confirms.
    EXPECT_EQ(claims.find("htu")->text(), service.url() + "/v1/agent/token");
    EXPECT_NE(claims.find("htu")->text().find(":" + std::to_string(service.port()) + "/"),
              std::string::npos);

    // The vault receives the same credentials with only the refresh token replaced by the one the
    // exchange returned.
    Credentials written = credentials();
    written.refresh_token = "refresh-1";
    saved(*engine);
    EXPECT_EQ(vault->stored(), auth::vault_text(written));
}

TEST_F(EngineTest, TokenAnswerNeverChangesTheStoredDeviceOrKind) {
    // This answer names another device and a STATION kind, and every exchange in this test gets
    // it.
    service.answer("POST", "/v1/agent/token",
                   Answer::json(200, fake::tokens_body("other-device", "access-X", 300, "refresh-X",
                                                       "STATION")));
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    saved(*engine);
    auto stored = auth::from_vault_text(vault->stored().value_or(""));
    ASSERT_TRUE(stored);
    // Device and kind stay as stored. Only the refresh token is taken from the answer.
    EXPECT_EQ(stored->device_id, "device-1");
    EXPECT_EQ(stored->kind, "PERSONAL");
    EXPECT_EQ(stored->refresh_token, "refresh-X");
    EXPECT_EQ(engine->device_id(), "device-1");
}

TEST_F(EngineTest, TokenExchangeOutcomes) {
    struct Case {
        Answer answer;
        std::string expected;
    };
    // 401 means signed out, whatever the body. The success flag must be the boolean true inside an
    // object, and anything else is "the engine refused". A message that is not a string also gives
    // that text, while a string message is shown as it is. A success must carry complete token
    // data of the right types, and a body that cannot be decoded is unreadable, with the URL.
    const std::vector<Case> cases = {
        {Answer::json(401, fake::tokens_body("d", "a", 300, "r")), "signed out"},
        {Answer::json(401, "<html>"), "signed out"},
        {Answer::json(200, R"({"success":"true","data":{}})"), "error: the engine refused"},
        {Answer::json(200, R"({"success":1})"), "error: the engine refused"},
        {Answer::json(200, R"([true])"), "error: the engine refused"},
        {Answer::json(403, R"({"success":false,"message":42})"), "error: the engine refused"},
        {Answer::json(403, R"({"success":false,"message":"device revoked"})"),
         "error: device revoked"},
        {Answer::json(200, R"({"success":false,"message":""})"), "error: "},
        {Answer::json(200, R"({"success":true})"),
         "error: invalid type: null, expected struct Tokens"},
        {Answer::json(
             200, R"({"success":true,"data":{"deviceId":"d","expiresIn":5,"refreshToken":"r"}})"),
         "error: missing field `accessToken`"},
        {Answer::json(200, R"({"success":true,"data":{"deviceId":"d","kind":null,)"
                           R"("accessToken":"a","expiresIn":5,"refreshToken":"r"}})"),
         "error: invalid type: null, expected a string"},
        {Answer::json(502, "Bad gateway"),
         "error: HTTP 502 Bad Gateway, unreadable answer (error "
         "decoding response body for url ({url}/v1/agent/token))"},
    };
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    // The engine keeps no token between rows, because every exchange fails, so each row's
    // available call starts a new exchange with this row's queued answer.
    for (const auto& c : cases) {
        service.answer_once("POST", "/v1/agent/token", c.answer);
        std::string expected = c.expected;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, service.url());
        EXPECT_EQ(outcome(fake::wait_for(engine->available())), expected) << c.answer.body;
    }
    // None of these sent the call itself or touched the vault.
    EXPECT_EQ(service.count("POST", "/v1/agent/available"), 0u);
    EXPECT_EQ(vault->writes(), 0);
    // Every failed exchange leaves the stored refresh token in place, so the next one still sends
    // refresh-0.
    for (const auto& r : service.requests("POST", "/v1/agent/token"))
        EXPECT_EQ(r.body, R"({"refreshToken":"refresh-0"})");
}

TEST_F(EngineTest, DuplicateKeysInTheTokenAnswerTakeTheLaterValue) {
    // Later keys win: success ends as true, accessToken as "second" and refreshToken as "r2".
    // expiresIn, given once, stays at 300.
    service.answer_once("POST", "/v1/agent/token",
                        Answer::json(200,
                                     R"({"success":false,"success":true,"data":{"deviceId":"d",)"
                                     R"("accessToken":"first","expiresIn":300,"refreshToken":"r1",)"
                                     R"("accessToken":"second","refreshToken":"r2"}})"));
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    // The call uses the later access token.
    EXPECT_EQ(service.requests("POST", "/v1/agent/available")[0].header("Authorization"),
              "Bearer second");
    saved(*engine);
    ASSERT_TRUE(vault->stored());
    EXPECT_EQ(auth::from_vault_text(*vault->stored())->refresh_token, "r2");
}

namespace {
// A vault error with one cause. The last pairing test shows how such an error reads as text:
// "message: cause".
const Error locked("could not save to the password vault", {"the keyring is locked"});

// The refresh token now in the vault, or nullopt when nothing was ever stored. Stored text is
// taken to parse.
std::optional<std::string> stored_refresh(const fake::MemoryVault& vault) {
    auto text = vault.stored();
    if (!text)
        return std::nullopt;
    return auth::from_vault_text(*text)->refresh_token;
}
} // namespace

TEST_F(EngineTest, AFailedVaultSaveStillGivesItsTokenAndOwesTheCredentials) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // With no count given, the vault here refuses only the first write: the retry below is the
    // second write, and it succeeds.
    vault->refuse_writes(locked);
    auto engine = fresh_engine();
    // The save failed, but the call still used the token the exchange returned.
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(service.requests("POST", "/v1/agent/available")[0].header("Authorization"),
              "Bearer access-1");
    saved(*engine);
    EXPECT_EQ(vault->stored(), std::nullopt);

    // A retry starts at once and is collected at a later call; the vault has
    // answered it by then.
    EXPECT_EQ(fake::wait_for(engine->retry_owed()), "the keyring is locked");
    ASSERT_TRUE(fake::spin_until([&] { return vault->writes() == 2; }));
    ASSERT_TRUE(
        fake::spin_until([&] { return fake::wait_for(engine->retry_owed()) == std::nullopt; }));
    EXPECT_EQ(stored_refresh(*vault), "refresh-1");
    // The owed save ran no exchange, and the token stays in use.
    EXPECT_EQ(exchanges(), 1u);
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(exchanges(), 1u);
    EXPECT_EQ(vault->writes(), 2);
}

TEST_F(EngineTest, RetriesOfAnOwedSaveComeAtDoublingGaps) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // Refuses the next 100 writes, so every retry in this test fails and the gaps keep growing.
    vault->refuse_writes(locked, 100);
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    saved(*engine);
    // Whether a call to retry_owed at this moment starts a save; it is
    // collected before time moves on, so its refusal sets the next gap.
    auto starts_one = [&] {
        (void)fake::wait_for(engine->retry_owed());
        const bool started = engine->saving_owed();
        EXPECT_TRUE(fake::spin_until([&] {
            (void)fake::wait_for(engine->retry_owed());
            return !engine->saving_owed();
        }));
        return started;
    };
    // The first look comes right after the exchange's save failed, and it starts a retry at once.
    EXPECT_TRUE(starts_one()); // at once after the exchange's failure
    // After each refused retry the next gap doubles, 1, 2, 4, 8 and then 16 s, and stays at 16 s.
    // 10 ms short of a gap nothing starts; at the gap itself a retry does.
    for (int gap : {1, 2, 4, 8, 16, 16}) {
        clock.advance(std::chrono::seconds(gap) - 10ms);
        EXPECT_FALSE(starts_one()) << "before a gap of " << gap << " s";
        clock.advance(10ms);
        EXPECT_TRUE(starts_one()) << "after a gap of " << gap << " s";
    }
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(EngineTest, AnOwedSaveIsMadeBeforeTheNextExchange) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // Only the exchange's own save is refused, so the later write can succeed.
    vault->refuse_writes(locked);
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    // The next exchange fails at the engine; the vault still gets the newest
    // token it could not take before.
    service.answer_once("POST", "/v1/agent/token", Answer::json(503, R"({"success":false})"));
    // 211 s leaves 89 s on the token, under the 90 s margin, so the next call must exchange.
    clock.advance(211s);
    EXPECT_NE(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(exchanges(), 2u);
    // The second exchange sends refresh-1. The engine uses the newest refresh token even though
    // the vault had refused it.
    EXPECT_EQ(service.requests("POST", "/v1/agent/token")[1].body,
              R"({"refreshToken":"refresh-1"})");
    // The owed save was made before that exchange, so the vault holds refresh-1 even though the
    // exchange then failed.
    EXPECT_EQ(stored_refresh(*vault), "refresh-1");
    EXPECT_EQ(fake::wait_for(engine->retry_owed()), std::nullopt);
}

TEST_F(EngineTest, SaveOwedNowWaitsForTheVault) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // The exchange's save and the retry are refused; the third write succeeds.
    vault->refuse_writes(locked, 2);
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    saved(*engine);
    // A retry under way (refused too), then the save at quit.
    EXPECT_EQ(fake::wait_for(engine->retry_owed()), "the keyring is locked");
    // save_owed_now waits for the vault and reports no error once the third write succeeds.
    EXPECT_EQ(fake::wait_for(engine->save_owed_now()), std::nullopt);
    EXPECT_EQ(vault->writes(), 3);
    EXPECT_EQ(stored_refresh(*vault), "refresh-1");
    // Nothing owed: nothing written.
    EXPECT_EQ(fake::wait_for(engine->save_owed_now()), std::nullopt);
    EXPECT_EQ(vault->writes(), 3);
    EXPECT_EQ(exchanges(), 1u);
}

namespace {

// A call run on its own, whose outcome a test looks at once it is there.
struct Running {
    // The outcome lives in shared storage, so the coroutine can fill it while the test reads it
    // through within.
    std::shared_ptr<std::optional<std::string>> out =
        std::make_shared<std::optional<std::string>>();
    QCoro::Task<> task;

    // The call runs inside task, which Running keeps for as long as it lives.
    explicit Running(QCoro::Task<Status> call) : task(run(std::move(call), out)) {}
    static QCoro::Task<> run(QCoro::Task<Status> call,
                             std::shared_ptr<std::optional<std::string>> out) {
        *out = outcome(co_await std::move(call));
    }
    // The outcome once the call has ended within `limit`, else "still waiting".
    std::string within(std::chrono::milliseconds limit) const {
        (void)fake::spin_until([&] { return out->has_value(); }, limit);
        // If the limit passes first, this gives "still waiting" instead of failing the test.
        return out->value_or("still waiting");
    }
};

} // namespace

TEST_F(EngineTest, ASaveTheVaultDoesNotAnswerHoldsNoRequest) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // Writes are held unanswered until release_writes, so the save that follows the exchange stays
    // under way.
    vault->hold_writes();
    auto engine = fresh_engine();
    // The exchange has answered and its save waits in the vault: the calls
    // go on with the new token all the same.
    Running first(engine->available());
    EXPECT_EQ(first.within(5s), "ok");
    // The one held write is the exchange's save. The second call below must not wait for it.
    ASSERT_TRUE(fake::spin_until([&] { return vault->held() == 1; }));
    Running second(engine->available());
    EXPECT_EQ(second.within(5s), "ok");
    for (const auto& r : service.requests("POST", "/v1/agent/available"))
        EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(exchanges(), 1u);
    // Nothing failed yet, so nothing is said, and the look does not wait.
    EXPECT_EQ(fake::wait_for(engine->retry_owed()), std::nullopt);
    EXPECT_TRUE(engine->saving_owed());
    EXPECT_EQ(vault->stored(), std::nullopt);

    // Once the vault answers it holds the newest credentials.
    vault->release_writes();
    // Once released, the held write completes and the vault holds refresh-1, in a single write.
    EXPECT_TRUE(fake::spin_until([&] { return !engine->saving_owed(); }));
    EXPECT_EQ(stored_refresh(*vault), "refresh-1");
    EXPECT_EQ(vault->writes(), 1);
    EXPECT_EQ(first.within(5s), "ok");
}

TEST_F(EngineTest, SavesReachTheVaultInTheirOrder) {
    // A save still held when the next exchange comes: the newer credentials
    // are written after it, not beside it, so the vault ends with the newest.
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    // Holds the first save so that it is still under way when the second exchange comes.
    vault->hold_writes();
    auto engine = fresh_engine();
    Running first(engine->available());
    ASSERT_EQ(first.within(5s), "ok");
    ASSERT_TRUE(fake::spin_until([&] { return vault->held() == 1; }));
    // The next exchange waits for the owed save only so long (virtual time).
    clock.advance(211s);
    Running later(engine->available());
    // The later call has started its wait for the held save, as a timer on the virtual clock.
    ASSERT_TRUE(fake::spin_until([&] { return clock.pending_timers() > 0; }));
    // Advancing by the whole wait ends it, and the exchange then goes ahead without the save.
    clock.advance(engine::SAVE_WAIT);
    EXPECT_EQ(later.within(5s), "ok");
    EXPECT_EQ(exchanges(), 2u);
    // The newer save queues behind the held one rather than starting beside it.
    EXPECT_EQ(vault->held(), 1) << "a second write beside the held one";

    vault->release_writes();
    EXPECT_TRUE(fake::spin_until([&] { return !engine->saving_owed(); }));
    EXPECT_EQ(vault->writes(), 2);
    // After release the saves complete in order, two writes, so the vault ends with refresh-2 and
    // not the older refresh-1.
    EXPECT_EQ(stored_refresh(*vault), "refresh-2");
    EXPECT_EQ(fake::wait_for(engine->retry_owed()), std::nullopt);
}

TEST_F(EngineTest, ADamagedKeyStopsTheCallBeforeAnyRequest) {
    // Two bad key texts: one the engine reports as a damaged device key, and one that is not valid
    // base64.
    key_text = std::string(43, 'A');
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())),
              "error: the device key in the vault is damaged");
    key_text = "abc=";
    engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "error: bad base64");
    // Neither engine sent anything, not even a token exchange.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(EngineTest, HugeExpiryIsClampedAndKeepsTheToken) {
    service.answer(
        "POST", "/v1/agent/token",
        Answer::json(200, fake::tokens_body("d", "forever", 18446744073709551615ull, "r")));
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    // Even after 100 years asleep the clamped token still serves without a new exchange.
    clock.suspend(24h * 365 * 100);
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(exchanges(), 1u);
}

TEST_F(EngineTest, ZeroExpiryExchangesOnEveryCall) {
    // Every exchange now gives a token with zero seconds left, already inside the 90 s margin.
    service.rotate_tokens(0);
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    auto engine = fresh_engine();
    // Each call makes its own exchange and uses the token it got: access-1, then access-2, then
    // access-3.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
        EXPECT_EQ(service.requests("POST", "/v1/agent/available").back().header("Authorization"),
                  "Bearer access-" + std::to_string(i));
    }
    EXPECT_EQ(exchanges(), 3u);
}

TEST_F(EngineTest, ATransportFailureLeavesTheCachedToken) {
    service.answer("POST", "/v1/agent/available", Answer::json(200, R"({"success":true})"));
    Answer cut = Answer::json(200, "");
    cut.cut = true;
    auto engine = fresh_engine();
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    // Only the next available request is cut; the standing success answer serves the one after it.
    service.answer_once("POST", "/v1/agent/available", cut);
    EXPECT_NE(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(outcome(fake::wait_for(engine->available())), "ok");
    EXPECT_EQ(exchanges(), 1u);
    // The transport failure did not drop the token: the next call reused access-1 without an
    // exchange.
    EXPECT_EQ(service.requests("POST", "/v1/agent/available").back().header("Authorization"),
              "Bearer access-1");

    // An engine whose host does not answer at all.
    Credentials gone = credentials();
    gone.engine_url = "http://127.0.0.1:1";
    // Given a cached token valid for an hour, so the call goes straight to the address that does
    // not answer.
    auto lost =
        std::make_shared<Engine>(http, Paired{gone, "cached", clock.boot_now() + 1h}, clock);
    Status s = fake::wait_for(lost->available());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "request to http://127.0.0.1:1/v1/agent/available failed");
    // The message names the request, and the transport's own reason is kept as its single cause.
    EXPECT_EQ(s.error().causes().size(), 1u);
}

namespace {

// The jwk of a DPoP proof's header, as "x.y".
std::string jwk_of(const std::string& proof) {
    // Decodes the part before the first dot, which is the proof's header, and joins the x and y of
    // its jwk. Like claims_of, it checks nothing.
    auto bytes = auth::from_base64url(std::string_view(proof).substr(0, proof.find('.')));
    auto header = json::parse(std::string(bytes->begin(), bytes->end()));
    const json::Value* jwk = header->find("jwk");
    return jwk->find("x")->text() + "." + jwk->find("y")->text();
}

class PairTest : public ::testing::Test {
protected:
    Result<Paired> pair(const std::string& url, const std::string& code) {
        // Runs pairing to its end with a fixed device name on the fixture's client, vault and
        // clock.
        return fake::wait_for(auth::pair(http, url, code, "Tellvane on desk-7", clock));
    }

    fake::FakeEngine service;
    fake::VaultInUse vault;
    async::VirtualClock clock;
    HttpClient http = std::make_shared<http::Client>();
};

} // namespace

TEST_F(PairTest, SendsTheExactRequestAndStoresTheRecord) {
    service.answer("POST", "/v1/agent/pair",
                   Answer::json(201, fake::tokens_body("dev-9", "acc-9", 600, "ref-9")));
    // The trailing slashes and the spaces and newline around the code are removed before sending:
    // the stored URL is service.url() and the code sent is "123456". A 201 counts as success here.
    auto paired = pair(service.url() + "//", " 123456\n");
    ASSERT_TRUE(paired.ok()) << paired.error().text();

    auto seen = service.requests("POST", "/v1/agent/pair");
    ASSERT_EQ(seen.size(), 1u);
    // Keys in sorted order: appVersion, code, deviceName, platform.
    EXPECT_EQ(seen[0].body, std::string(R"({"appVersion":")") + TELLVANE_VERSION +
                                R"(","code":"123456","deviceName":"Tellvane on desk-7",)"
                                R"("platform":"linux"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
    ASSERT_TRUE(seen[0].header("DPoP"));
    const std::string dpop = *seen[0].header("DPoP");
    json::Value claims = claims_of(dpop);
    EXPECT_EQ(claims.find("htm")->text(), "POST");
    EXPECT_EQ(claims.find("htu")->text(),
              "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/agent/pair");

    ASSERT_TRUE(vault->stored());
    auto stored = auth::from_vault_text(*vault->stored());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, paired->credentials);
    EXPECT_EQ(stored->engine_url, service.url());
    EXPECT_EQ(stored->device_id, "dev-9");
    // The answer gave no kind, so PERSONAL is stored.
    EXPECT_EQ(stored->kind, "PERSONAL");
    EXPECT_EQ(stored->refresh_token, "ref-9");
    // 43 characters is base64url without padding for 32 bytes: 32 × 8 / 6 rounds up to 43.
    EXPECT_EQ(stored->key.size(), 43u);
    // The stored key is the one that signed the proof.
    auto key = stored->signing_key();
    ASSERT_TRUE(key.ok());
    // The x and y in the proof's jwk match the public key derived from the stored key, so the key
    // that signed is the one kept.
    EXPECT_EQ(jwk_of(dpop), auth::base64url(key->x()) + "." + auth::base64url(key->y()));

    EXPECT_EQ(paired->token, "acc-9");
    // The access token is kept in memory only, expiring 600 s after the clock's boot time as the
    // answer said.
    EXPECT_EQ(paired->expires, clock.boot_now() + 600s);
}

TEST_F(PairTest, KeepsTheKindTheEngineGives) {
    struct Case {
        std::optional<std::string> kind;
        std::string stored;
    };
    // No kind in the answer stores PERSONAL, and a given kind is stored as it is.
    for (const Case& c : {Case{std::nullopt, "PERSONAL"}, Case{"STATION", "STATION"}}) {
        service.answer_once("POST", "/v1/agent/pair",
                            Answer::json(200, fake::tokens_body("d", "a", 60, "r", c.kind)));
        auto paired = pair(service.url(), "654321");
        ASSERT_TRUE(paired.ok()) << paired.error().text();
        EXPECT_EQ(paired->credentials.kind, c.stored);
        EXPECT_EQ(auth::from_vault_text(*vault->stored())->kind, c.stored);
    }
}

TEST_F(PairTest, Failures) {
    struct Case {
        Answer answer;
        std::string expected;
    };
    // Unlike an engine call, a 401 here is not signed out: its message is shown, or "the engine
    // refused" without one. expiresIn must be a whole, non-negative number. A body that cannot be
    // decoded is unreadable, with the URL.
    const std::vector<Case> cases = {
        {Answer::json(401, R"({"success":false,"message":"That code has expired."})"),
         "That code has expired."},
        {Answer::json(401, R"({"success":false})"), "the engine refused"},
        {Answer::json(200, R"({"success":true})"), "invalid type: null, expected struct Tokens"},
        {Answer::json(200, R"({"success":true,"data":{"deviceId":"d","accessToken":"a",)"
                           R"("expiresIn":-1,"refreshToken":"r"}})"),
         "invalid value: integer `-1`, expected u64"},
        {Answer::json(200, R"({"success":true,"data":{"deviceId":"d","accessToken":"a",)"
                           R"("expiresIn":2.5,"refreshToken":"r"}})"),
         "invalid type: floating point `2.5`, expected u64"},
        {Answer::json(404, "Not here"), "HTTP 404 Not Found, unreadable answer (error decoding "
                                        "response body for url ({url}/v1/agent/pair))"},
    };
    for (const auto& c : cases) {
        service.answer_once("POST", "/v1/agent/pair", c.answer);
        auto paired = pair(service.url(), "123456");
        ASSERT_FALSE(paired.ok()) << c.answer.body;
        EXPECT_FALSE(paired.error().is_signed_out());
        std::string expected = c.expected;
        if (auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, service.url());
        EXPECT_EQ(paired.error().text(), expected);
    }
    // No failed pairing wrote to the vault.
    EXPECT_EQ(vault->writes(), 0);
}

TEST_F(PairTest, AFractionalExpiryIsRefusedInTheSameWordsUnderACommaLocale) {
    const Answer answer =
        Answer::json(200, R"({"success":true,"data":{"deviceId":"d","accessToken":"a",)"
                          R"("expiresIn":3600.5,"refreshToken":"r"}})");
    service.answer_once("POST", "/v1/agent/pair", answer);
    auto in_c = pair(service.url(), "123456");
    ASSERT_FALSE(in_c.ok());
    EXPECT_EQ(in_c.error().text(), "invalid type: floating point `3600.5`, expected u64");

    // When CommaNumbers gives a reason in why_not, the test is skipped. Otherwise the second
    // pairing runs while it is in scope, and it must fail in the same words as the first.
    tellvane_test::CommaNumbers comma;
    if (!comma.why_not().empty())
        GTEST_SKIP() << comma.why_not();
    service.answer_once("POST", "/v1/agent/pair", answer);
    auto in_comma = pair(service.url(), "123456");
    ASSERT_FALSE(in_comma.ok());
    EXPECT_EQ(in_comma.error().text(), in_c.error().text());
    EXPECT_EQ(vault->writes(), 0);
}

TEST_F(PairTest, AVaultThatRefusesKeepsNothing) {
    service.answer("POST", "/v1/agent/pair",
                   Answer::json(200, fake::tokens_body("d", "a", 60, "r")));
    vault->refuse_writes(
        Error("no password vault on this computer", {"org.freedesktop.secrets is not there"}));
    auto paired = pair(service.url(), "123456");
    ASSERT_FALSE(paired.ok());
    // A vault that refuses fails the pairing itself, with the vault's message and cause joined by
    // ": ".
    EXPECT_EQ(paired.error().text(),
              "no password vault on this computer: org.freedesktop.secrets is not there");
    EXPECT_EQ(vault->stored(), std::nullopt);
}
