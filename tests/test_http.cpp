#include "fakes/child.h"
#include "fakes/fake_engine.h"
#include "fakes/memory.h"
#include "fakes/scratch.h"
#include "fakes/tls.h"
#include "fakes/wait.h"
#include "http.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

using fake::Answer;
using fake::FakeEngine;

namespace {

Result<http::Reply> send(http::Client& client, http::Request request) {
    return fake::wait_for(client.send(std::move(request)));
}

} // namespace

TEST(StatusText, CodeSpaceAndReasonPhrase) {
    const std::vector<std::pair<int, std::string>> cases = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {307, "307 Temporary Redirect"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {409, "409 Conflict"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Entity"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(http::status_text(code), text);
}

TEST(HttpClient, SendsMethodHeadersAndJsonBodyAsGiven) {
    FakeEngine engine;
    engine.answer("POST", "/v1/agent/calls", Answer::json(201, R"({"success":true})"));
    http::Client client;
    auto reply = send(client, {"POST",
                               engine.url() + "/v1/agent/calls",
                               {{"Authorization", "Bearer abc"}, {"DPoP", "x.y.z"}},
                               R"({"numberId":"n1","to":"+15550100"})"});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->status(), 201);
    auto body = fake::wait_for(reply->body());
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(*body, R"({"success":true})");

    auto seen = engine.requests("POST", "/v1/agent/calls");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
    EXPECT_EQ(seen[0].header("dpop"), "x.y.z");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"numberId":"n1","to":"+15550100"})");

    auto deleted = send(client, {"DELETE", engine.url() + "/v1/agent/shift", {}, std::nullopt});
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted->status(), 404);
    auto del = engine.requests("DELETE", "/v1/agent/shift");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0].header("content-type"), std::nullopt);
    EXPECT_EQ(del[0].body, "");
}

TEST(HttpClient, GivesTheStatusBeforeTheBodyArrives) {
    FakeEngine engine;
    Answer stalled = Answer::json(200, R"({"success":true,"data":{)");
    stalled.stall = true;
    engine.answer("GET", "/v1/agent/me", stalled);
    http::Client client;
    auto reply = send(client, {"GET", engine.url() + "/v1/agent/me", {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->status(), 200);
}

TEST(HttpClient, NeverFollowsARedirectToAnotherOrigin) {
    FakeEngine engine, elsewhere;
    Answer away = Answer::json(307, "");
    away.headers = {{"Location", elsewhere.url() + "/v1/agent/me"}};
    engine.answer("GET", "/v1/agent/me", away);
    Answer here = Answer::json(307, "");
    here.headers = {{"Location", "/v1/agent/me2"}};
    engine.answer("GET", "/v1/agent/moved", here);
    engine.answer("GET", "/v1/agent/me2", Answer::json(200, R"({"success":true})"));

    http::Client client;
    auto reply = send(client, {"GET",
                               engine.url() + "/v1/agent/me",
                               {{"Authorization", "Bearer secret-token"}},
                               std::nullopt});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "request to " + engine.url() + "/v1/agent/me failed");
    EXPECT_EQ(reply.error().causes().size(), 1u);
    EXPECT_EQ(elsewhere.requests().size(), 0u);

    // Within the same origin the redirect is followed.
    auto moved = send(client, {"GET",
                               engine.url() + "/v1/agent/moved",
                               {{"Authorization", "Bearer secret-token"}},
                               std::nullopt});
    ASSERT_TRUE(moved.ok()) << moved.error().text();
    EXPECT_EQ(moved->status(), 200);
    auto followed = engine.requests("GET", "/v1/agent/me2");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].header("authorization"), "Bearer secret-token");
}

TEST(HttpClient, TransportFailuresCarryTheirCause) {
    const tellvane_test::ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port());
    http::Client client;
    const std::vector<std::string> urls = {closed_url + "/v1/agent/me", "not a url/v1/agent/me",
                                           "/v1/agent/me"};
    for (const auto& url : urls) {
        auto reply = send(client, {"GET", url, {}, std::nullopt});
        ASSERT_FALSE(reply.ok()) << url;
        EXPECT_EQ(reply.error().message(), "request to " + url + " failed");
        ASSERT_EQ(reply.error().causes().size(), 1u) << url;
        EXPECT_FALSE(reply.error().causes()[0].empty()) << url;
    }
}

TEST(HttpClient, ABodyCutShortIsAReadFailure) {
    FakeEngine engine;
    Answer cut = Answer::json(200, R"({"success":true)");
    cut.cut = true;
    engine.answer("GET", "/v1/agent/me", cut);
    http::Client client;
    auto reply = send(client, {"GET", engine.url() + "/v1/agent/me", {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    auto body = fake::wait_for(reply->body());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().message().rfind(
                  "error reading response body for url (" + engine.url() + "/v1/agent/me): ", 0),
              0u)
        << body.error().message();
}

TEST(HttpClient, NoProgressForTheLimitIsATimeOut) {
    using namespace std::chrono_literals;
    FakeEngine engine;
    Answer silent = Answer::json(200, R"({"success":true})");
    silent.delay = 20s;
    engine.answer("GET", "/v1/agent/me", silent);
    Answer stalled = Answer::json(200, R"({"success":true,"data":{)");
    stalled.stall = true;
    engine.answer("GET", "/v1/agent/lines", stalled);
    engine.answer("GET", "/v1/agent/desk", Answer::json(200, R"({"success":true})"));
    http::Client client({.no_progress = 400ms});

    // No answer at all.
    QElapsedTimer clock;
    clock.start();
    const std::string url = engine.url() + "/v1/agent/me";
    auto reply = send(client, {"GET", url, {}, std::nullopt});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "request to " + url + " failed");
    EXPECT_EQ(reply.error().causes(), std::vector<std::string>{"timed out"});
    EXPECT_GE(clock.elapsed(), 350);
    EXPECT_LT(clock.elapsed(), 10000);

    // The headers, then nothing more of the body.
    const std::string lines = engine.url() + "/v1/agent/lines";
    auto started = send(client, {"GET", lines, {}, std::nullopt});
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto body = fake::wait_for(started->body());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(),
              "error reading response body for url (" + lines + "): timed out");

    // A prompt answer is untouched by the limit.
    auto prompt = send(client, {"GET", engine.url() + "/v1/agent/desk", {}, std::nullopt});
    ASSERT_TRUE(prompt.ok()) << prompt.error().text();
    EXPECT_EQ(fake::wait_for(prompt->body()).value(), R"({"success":true})");
}

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// A body of `bytes` bytes made while it is sent.
Answer streamed(std::uint64_t bytes, bool chunked) {
    Answer answer = Answer::json(200, "");
    answer.stream = Answer::Stream{std::string(64 * 1024, ' '), bytes, chunked};
    return answer;
}

struct BodyCase {
    std::string name;
    Answer answer;
    std::optional<std::size_t> read; // the size read, or none for the refusal
};

} // namespace

TEST(HttpClient, ABodyOverTheLimitFailsWholeAndIsReadNoFurther) {
    const std::size_t limit = MiB;
    Answer announced = Answer::json(200, "[");
    announced.stall = true; // announces 1001 bytes, sends one
    const std::vector<BodyCase> cases = {
        {"length_at_the_limit", streamed(limit, false), limit},
        {"chunks_at_the_limit", streamed(limit, true), limit},
        {"length_over_the_limit", streamed(limit + 1, false), std::nullopt},
        {"chunks_over_the_limit", streamed(limit + 1, true), std::nullopt},
        {"chunks_far_over_the_limit", streamed(64 * limit, true), std::nullopt},
    };
    http::Client client({.body = limit});
    FakeEngine engine;
    for (const BodyCase& c : cases) {
        const std::string target = "/v1/agent/" + c.name;
        engine.answer("GET", target, c.answer);
        auto reply = send(client, {"GET", engine.url() + target, {}, std::nullopt});
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().text();
        auto body = fake::wait_for(reply->body());
        if (c.read && body.ok()) {
            EXPECT_EQ(body->size(), *c.read) << c.name;
            EXPECT_EQ(body->find_first_not_of(' '), std::string::npos) << c.name;
        } else if (c.read) {
            ADD_FAILURE() << c.name << ": " << body.error().text();
        } else if (body.ok()) {
            ADD_FAILURE() << c.name << ": read whole, " << body->size() << " bytes";
        } else {
            EXPECT_EQ(body.error().text(), "error reading response body for url (" + engine.url() +
                                               target + "): the answer is larger than 1 MiB")
                << c.name;
        }
    }

    // An announced length over the limit fails as soon as the headers are
    // in, without waiting for a body that never comes.
    http::Client small({.body = 1000});
    engine.answer("GET", "/v1/agent/announced", announced);
    const std::string url = engine.url() + "/v1/agent/announced";
    auto reply = send(small, {"GET", url, {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    auto body = fake::wait_for(reply->body());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "error reading response body for url (" + url +
                                       "): the answer is larger than 1000 bytes");
}

TEST(HttpClient, ATricklingAnswerEndsAtTheOverallLimit) {
    using namespace std::chrono_literals;
    FakeEngine engine;
    Answer body = Answer::json(200, std::string(1000, ' '));
    body.trickle = 20ms;
    engine.answer("GET", "/v1/agent/body", body);
    Answer head = body;
    head.trickle_head = true;
    engine.answer("GET", "/v1/agent/head", head);
    // Each byte is progress, so only the overall limit ends these.
    http::Client client({.no_progress = 60s, .overall = 600ms});

    QElapsedTimer clock;
    clock.start();
    const std::string head_url = engine.url() + "/v1/agent/head";
    auto refused = send(client, {"GET", head_url, {}, std::nullopt});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "request to " + head_url + " failed");
    EXPECT_EQ(refused.error().causes(), std::vector<std::string>{"timed out"});
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_LT(clock.elapsed(), 10000);

    clock.restart();
    const std::string body_url = engine.url() + "/v1/agent/body";
    auto started = send(client, {"GET", body_url, {}, std::nullopt});
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto read = fake::wait_for(started->body());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(),
              "error reading response body for url (" + body_url + "): timed out");
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_LT(clock.elapsed(), 10000);
}

namespace {

std::chrono::microseconds cpu_time() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(used.ru_utime) + micros(used.ru_stime);
}

// The share of one core that the whole process uses over `window` while this
// thread's event loop runs.
double cpu_share(std::chrono::milliseconds window) {
    QElapsedTimer clock;
    clock.start();
    const auto before = cpu_time();
    QEventLoop loop;
    QTimer::singleShot(window, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = static_cast<double>((cpu_time() - before).count());
    return used / (static_cast<double>(clock.nsecsElapsed()) / 1000.0);
}

struct FloodCase {
    std::string name;
    Answer::Flood flood;
};

// How long the client's thread is held right after it resets a connection,
// as a busy machine may hold it: Qt's network thread sees the reset before
// anything else this thread does next.
std::atomic<int> held_after_reset_ms{0};

} // namespace

// The client's own calls to connect() come here (the test links with
// --wrap=connect); Qt's go straight to the C library.
extern "C" int __real_connect(int fd, const sockaddr* address, socklen_t size);
extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t size) {
    const int result = __real_connect(fd, address, size);
    if (address && address->sa_family == AF_UNSPEC)
        std::this_thread::sleep_for(std::chrono::milliseconds(held_after_reset_ms.load()));
    return result;
}

namespace {

// A body of 1 MiB of spaces that comes 64 KiB every 100 ms, as over a slow
// link: it is still coming well after a request sent beside it has met a
// limit of 600 ms.
constexpr std::uint64_t HEALTHY = MiB;
Answer slow_stream() {
    Answer answer = streamed(HEALTHY, true);
    answer.stream->pace = std::chrono::milliseconds(100);
    // Nor kept for another request afterwards, so that only the connections
    // of the requests under test stay.
    answer.headers = {{"Connection", "close"}};
    return answer;
}

// Sends the request and reads its whole body. (The request is a variable:
// GCC 12 destroys a temporary in a co_await expression twice.)
QCoro::Task<Result<std::string>> read_whole(http::Client& client, std::string url) {
    http::Request request{"GET", std::move(url), {}, std::nullopt};
    auto reply = co_await client.send(std::move(request));
    if (!reply)
        co_return reply.error();
    co_return co_await reply->body();
}

} // namespace

// Whichever limit ends these, the connection ends with the request, and the
// next one goes out at once, over plain and encrypted connections alike; an
// answer streaming beside the stuck one, through the same client where the
// limits let it last, arrives whole.
TEST(HttpClient, AnAnswerWhoseHeadersNeverEndEndsWithItsConnection) {
    using namespace std::chrono_literals;
    const std::vector<FloodCase> cases = {
        {"endless_headers", {"HTTP/1.1 200 OK\r\n", "X-More: more\r\n"}},
        {"endless_header_line", {"HTTP/1.1 200 OK\r\nX-Long: ", std::string(4096, 'a')}},
        {"continue_storm", {"", "HTTP/1.1 100 Continue\r\n\r\n"}},
    };
    const std::vector<std::pair<std::string, http::Limits>> limits = {
        {"overall", {.no_progress = 60s, .overall = 600ms}},
        {"no_progress", {.no_progress = 600ms, .overall = 60s}},
    };
    const tellvane_test::TestCertificate tls;
    ASSERT_TRUE(tls.made());
    FakeEngine plain, encrypted(tls.certificate(), tls.key());
    held_after_reset_ms = 50;
    const struct Release {
        ~Release() { held_after_reset_ms = 0; }
    } release;
    for (FakeEngine* engine : {&plain, &encrypted}) {
        engine->answer("GET", "/v1/agent/desk", Answer::json(200, R"({"success":true})"));
        engine->answer("GET", "/v1/agent/healthy", slow_stream());
        for (const auto& [limit, set] : limits) {
            http::Client client(set);
            // An overall limit of 600 ms would end the healthy answer too.
            http::Client lasting({.no_progress = set.no_progress});
            http::Client& beside = set.overall >= 10s ? client : lasting;
            for (const FloodCase& c : cases) {
                const std::string name = engine->url() + " " + limit + " " + c.name;
                const std::string target = "/v1/agent/" + c.name;
                Answer flood;
                flood.flood = c.flood;
                engine->answer("GET", target, flood);

                const std::size_t healthy_asked = engine->count("GET", "/v1/agent/healthy");
                auto healthy = read_whole(beside, engine->url() + "/v1/agent/healthy");
                ASSERT_TRUE(fake::spin_until(
                    [&] { return engine->count("GET", "/v1/agent/healthy") > healthy_asked; }, 10s))
                    << name;

                QElapsedTimer clock;
                clock.start();
                auto reply = send(client, {"GET", engine->url() + target, {}, std::nullopt});
                ASSERT_FALSE(reply.ok()) << name;
                EXPECT_EQ(reply.error().causes(), std::vector<std::string>{"timed out"}) << name;
                EXPECT_GE(clock.elapsed(), 550) << name;
                EXPECT_LT(clock.elapsed(), 10000) << name;

                const std::size_t asked = engine->count("GET", "/v1/agent/desk");
                auto next =
                    client.send({"GET", engine->url() + "/v1/agent/desk", {}, std::nullopt});
                EXPECT_TRUE(fake::spin_until(
                    [&] { return engine->count("GET", "/v1/agent/desk") > asked; }, 1s))
                    << name << ": the next request did not reach the engine within a second; "
                    << engine->open_connections() << " connections open, the process at "
                    << cpu_share(std::chrono::milliseconds(500)) * 100 << " % of a core";
                auto answered = fake::wait_for(std::move(next));
                ASSERT_TRUE(answered.ok()) << name << ": " << answered.error().text();
                auto read = fake::wait_for(answered->body());
                ASSERT_TRUE(read.ok()) << name << ": " << read.error().text();
                EXPECT_EQ(read.value(), R"({"success":true})") << name;

                auto whole = fake::wait_for(std::move(healthy));
                ASSERT_TRUE(whole.ok()) << name << ": " << whole.error().text();
                EXPECT_EQ(whole->size(), HEALTHY) << name;
                EXPECT_EQ(whole->find_first_not_of(' '), std::string::npos) << name;

                // Only the good request's connection stays, and nothing reads on.
                EXPECT_TRUE(fake::spin_until([&] { return engine->open_connections() <= 1; }, 2s))
                    << name << ": " << engine->open_connections() << " connections open";
                const double share = cpu_share(1s);
                EXPECT_LT(share, 0.25) << name << ": " << share * 100 << " % of a core";
            }
        }
    }
}

// A thread busy elsewhere leaves its answer unread, so that the kernel holds
// much of it, as it holds a flood: a stuck request beside it, made from
// another thread, ends without cutting that answer, and its connection ends
// once that answer is read.
TEST(HttpClient, AStuckAnswerCutsNoAnswerABusyThreadHasNotRead) {
    using namespace std::chrono_literals;
    FakeEngine engine;
    engine.answer("GET", "/v1/agent/desk", Answer::json(200, R"({"success":true})"));
    engine.answer("GET", "/v1/agent/healthy", streamed(HEALTHY, true));
    Answer flood;
    flood.flood = Answer::Flood{"HTTP/1.1 200 OK\r\n", "X-More: more\r\n"};
    engine.answer("GET", "/v1/agent/flood", flood);

    std::atomic<bool> headers_in{false}, stuck_ended{false};
    std::optional<Result<std::string>> healthy;
    std::unique_ptr<QThread> busy(QThread::create([&] {
        http::Client client;
        auto reply = send(client, {"GET", engine.url() + "/v1/agent/healthy", {}, std::nullopt});
        headers_in = true;
        // Busy until the stuck request has met its limit, and a while more.
        while (!stuck_ended)
            QThread::msleep(5);
        QThread::msleep(1000);
        if (!reply)
            healthy = reply.error();
        else
            healthy = fake::wait_for(reply->body());
    }));
    busy->start();
    ASSERT_TRUE(fake::spin_until([&] { return headers_in.load(); }, 10s));

    http::Client client({.no_progress = 600ms});
    auto stuck = send(client, {"GET", engine.url() + "/v1/agent/flood", {}, std::nullopt});
    stuck_ended = true;
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().causes(), std::vector<std::string>{"timed out"});
    ASSERT_TRUE(fake::spin_until([&] { return busy->isFinished(); }, 20s));
    ASSERT_TRUE(healthy.has_value());
    ASSERT_TRUE(healthy->ok()) << healthy->error().text();
    EXPECT_EQ((*healthy)->size(), HEALTHY);

    // The flooded connection ends all the same, and the next request goes out.
    EXPECT_TRUE(fake::spin_until([&] { return engine.open_connections() == 0; }, 5s))
        << engine.open_connections() << " connections open";
    auto next = send(client, {"GET", engine.url() + "/v1/agent/desk", {}, std::nullopt});
    ASSERT_TRUE(next.ok()) << next.error().text();
    EXPECT_EQ(fake::wait_for(next->body()).value(), R"({"success":true})");
}

namespace {

// A body of `bytes` bytes of `piece` over and over, gzip-encoded as it is sent.
Answer gzipped(const std::string& piece, std::uint64_t bytes) {
    std::string pieces;
    while (pieces.size() + piece.size() <= 64 * 1024)
        pieces += piece;
    Answer answer = Answer::json(200, "");
    answer.stream = Answer::Stream{pieces, bytes, true, true};
    return answer;
}

} // namespace

// Qt reports an error status as an error of the reply; the body still reads.
TEST(HttpClient, TheBodyOfAnErrorStatusReads) {
    FakeEngine engine;
    http::Client client;
    for (int status : {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
                       413, 418, 422, 429, 451, 500, 501, 502, 503, 504, 505}) {
        const std::string target = "/v1/agent/status" + std::to_string(status);
        engine.answer("GET", target, Answer::json(status, R"({"success":false})"));
        auto reply = send(client, {"GET", engine.url() + target, {}, std::nullopt});
        ASSERT_TRUE(reply.ok()) << status << ": " << reply.error().text();
        EXPECT_EQ(reply->status(), status);
        auto body = fake::wait_for(reply->body());
        EXPECT_TRUE(body.ok()) << status << ": " << body.error().text();
        if (body.ok()) {
            EXPECT_EQ(*body, R"({"success":false})") << status;
        }
    }
}

// The client inflates a compressed answer itself, counting the inflated
// bytes against the body limit as they come; one that does not inflate fails
// rather than reading as the bytes that did arrive.
TEST(HttpClient, ACompressedAnswerReadsInflatedWithinTheLimit) {
    FakeEngine engine;
    engine.answer("GET", "/v1/agent/good", gzipped(R"({"success":true})", 16));
    engine.answer("GET", "/v1/agent/lists", gzipped("[],", 300'000'000));
    engine.answer("GET", "/v1/agent/spaces", gzipped(" ", 1ull << 30));
    Answer broken = Answer::json(200, "this was never gzip");
    broken.headers = {{"Content-Encoding", "gzip"}};
    engine.answer("GET", "/v1/agent/broken", broken);
    http::Client client;

    auto good = send(client, {"GET", engine.url() + "/v1/agent/good", {}, std::nullopt});
    ASSERT_TRUE(good.ok()) << good.error().text();
    auto read = fake::wait_for(good->body());
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, R"({"success":true})");
    EXPECT_EQ(engine.requests("GET", "/v1/agent/good")[0].header("accept-encoding").value_or(""),
              "gzip, deflate");

    for (const char* target : {"/v1/agent/lists", "/v1/agent/spaces"}) {
        const std::string url = engine.url() + target;
        QElapsedTimer clock;
        clock.start();
        auto reply = send(client, {"GET", url, {}, std::nullopt});
        ASSERT_TRUE(reply.ok()) << target << ": " << reply.error().text();
        auto body = fake::wait_for(reply->body());
        EXPECT_LT(clock.elapsed(), 10000) << target;
        if (body.ok()) {
            ADD_FAILURE() << target << ": read " << body->size() << " bytes";
            continue;
        }
        EXPECT_EQ(body.error().text(), "error reading response body for url (" + url +
                                           "): the answer is larger than 2 MiB");
    }

    const std::string url = engine.url() + "/v1/agent/broken";
    auto reply = send(client, {"GET", url, {}, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    auto body = fake::wait_for(reply->body());
    ASSERT_FALSE(body.ok()) << "read " << body->size() << " bytes";
    EXPECT_EQ(body.error().text(), "error reading response body for url (" + url +
                                       "): the compressed answer does not inflate (incorrect "
                                       "header check)");
}

// A gzip body may hold several members one after the other (RFC 1952): it
// reads as all of them, and fails as one member does.
TEST(HttpClient, AGzipAnswerOfSeveralMembersReadsWhole) {
    const std::string first = R"({"success":true,)", second = R"("data":{"id":"c1"}})";
    const std::string last = fake::gzip(second);
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += fake::gzip("x");
    struct Case {
        std::string name, body;
        std::optional<std::string> read, failure;
    };
    const std::vector<Case> cases = {
        {"two_members", fake::gzip(first) + last, first + second, std::nullopt},
        {"three_members", fake::gzip(first) + fake::gzip("") + last, first + second, std::nullopt},
        {"a_thousand_members", thousand, std::string(1000, 'x'), std::nullopt},
        {"second_cut_short", fake::gzip(first) + last.substr(0, last.size() - 4), std::nullopt,
         "the compressed answer ends early"},
        {"junk_after_a_member", fake::gzip(first) + "junk", std::nullopt,
         "the compressed answer does not inflate (incorrect header check)"},
    };
    FakeEngine engine;
    http::Client client;
    for (const Case& c : cases) {
        const std::string target = "/v1/agent/" + c.name;
        Answer answer = Answer::json(200, c.body);
        answer.headers = {{"Content-Encoding", "gzip"}};
        engine.answer("GET", target, answer);
        auto reply = send(client, {"GET", engine.url() + target, {}, std::nullopt});
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error().text();
        auto body = fake::wait_for(reply->body());
        if (c.read) {
            ASSERT_TRUE(body.ok()) << c.name << ": " << body.error().text();
            EXPECT_EQ(*body, *c.read) << c.name;
        } else {
            ASSERT_FALSE(body.ok()) << c.name << ": read " << *body;
            EXPECT_EQ(body.error().text(), "error reading response body for url (" + engine.url() +
                                               target + "): " + *c.failure)
                << c.name;
        }
    }
}

// The peak memory of the process, not a time: a refused answer of 300 MB,
// announced or in chunks, costs about the limit, not the answer.
TEST(HttpClient, ARefusedHugeAnswerLeavesThePeakMemoryWhereItWas) {
    constexpr std::uint64_t huge = 300'000'000;
    FakeEngine engine;
    engine.answer("GET", "/v1/agent/small", Answer::json(200, R"({"success":true})"));
    engine.answer("GET", "/v1/agent/announced", streamed(huge, false));
    engine.answer("GET", "/v1/agent/chunked", streamed(huge, true));
    http::Client client;
    auto warm = send(client, {"GET", engine.url() + "/v1/agent/small", {}, std::nullopt});
    ASSERT_TRUE(warm.ok()) << warm.error().text();
    ASSERT_TRUE(fake::wait_for(warm->body()).ok());

    const std::size_t before = tellvane_test::process_memory("VmHWM");
    ASSERT_GT(before, 0u);
    for (const char* target : {"/v1/agent/announced", "/v1/agent/chunked"}) {
        auto reply = send(client, {"GET", engine.url() + target, {}, std::nullopt});
        ASSERT_TRUE(reply.ok()) << target << ": " << reply.error().text();
        auto body = fake::wait_for(reply->body());
        EXPECT_FALSE(body.ok()) << target;
        if (!body.ok()) {
            EXPECT_NE(body.error().text().find("the answer is larger than 2 MiB"),
                      std::string::npos)
                << body.error().text();
        }
    }
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "the address sanitizer keeps freed blocks, so the peak counts them all";
    const std::size_t after = tellvane_test::process_memory("VmHWM");
    EXPECT_LE(after, before + 20 * MiB)
        << "peak before " << before / MiB << " MiB, after " << after / MiB << " MiB";
}

namespace {

// How far the peak memory rises while an answer streams far past the body
// limit and this thread is held, as a busy thread would be: Qt's network
// thread reads on meanwhile, as far ahead as the client lets it.
std::size_t peak_rise_while_held(http::Client& client, const std::string& warm,
                                 const std::string& huge) {
    auto warmed = send(client, {"GET", warm, {}, std::nullopt});
    EXPECT_TRUE(warmed.ok()) << warm << ": " << warmed.error().text();
    if (!warmed.ok() || !fake::wait_for(warmed->body()).ok())
        return 0;
    const std::size_t before = tellvane_test::process_memory("VmHWM");
    auto reply = send(client, {"GET", huge, {}, std::nullopt});
    EXPECT_TRUE(reply.ok()) << huge << ": " << reply.error().text();
    if (!reply.ok())
        return 0;
    QThread::msleep(2000);
    auto body = fake::wait_for(reply->body());
    EXPECT_FALSE(body.ok()) << huge << ": read whole";
    if (!body.ok()) {
        EXPECT_NE(body.error().text().find("the answer is larger than 2 MiB"), std::string::npos)
            << body.error().text();
    }
    return tellvane_test::process_memory("VmHWM") - before;
}

} // namespace

// Over HTTP/1.1, plain and encrypted, and over HTTP/2, which Qt negotiates
// for https where the server offers it.
TEST(HttpClient, ABusyClientThreadLetsNoAnswerReadFarAhead) {
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "the address sanitizer keeps freed blocks, so the peak counts them all";
    constexpr std::uint64_t huge = 300'000'000;
    const tellvane_test::TestCertificate tls;
    ASSERT_TRUE(tls.made());
    FakeEngine plain, encrypted(tls.certificate(), tls.key());
    for (FakeEngine* engine : {&plain, &encrypted}) {
        engine->answer("GET", "/v1/agent/warm", Answer::json(200, R"({"success":true})"));
        engine->answer("GET", "/v1/agent/huge", streamed(huge, true));
    }
    std::string port;
    const tellvane_test::Child http2({"node", std::string(TELLVANE_TEST_FAKES) + "/h2_stream.js",
                                      tls.certificate_file(), tls.key_file(), std::to_string(huge)},
                                     &port);
    ASSERT_TRUE(http2.started());
    ASSERT_FALSE(port.empty()) << "the HTTP/2 server did not start";
    const std::string http2_url = "https://127.0.0.1:" + port;

    const std::vector<std::pair<std::string, std::string>> servers = {
        {plain.url() + "/v1/agent/warm", plain.url() + "/v1/agent/huge"},
        {encrypted.url() + "/v1/agent/warm", encrypted.url() + "/v1/agent/huge"},
        {http2_url + "/warm", http2_url + "/huge"},
    };
    for (const auto& [warm, far] : servers) {
        http::Client client;
        const std::size_t rise = peak_rise_while_held(client, warm, far);
        EXPECT_LE(rise, 24 * MiB) << far << ": the peak rose " << rise / MiB << " MiB";
    }
}

TEST(SafeEngineUrl, PlainHttpOnlyToThisComputer) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true},
        {"http://127.3.4.5:9/base", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"HTTP://127.0.0.1", true},
        {"http://[::1]:8080", true},
        {"http://[::1]", true},
        {"http://127.1:8080", true},
        {"http://[::ffff:127.0.0.1]:8080", true},
        {"https://10.99.0.1:8080", true},
        {"https://engine.quelbrin.com", true},
        {"https://localhost.evil", true},
        {"", true},
        {"http://10.99.0.1:8080", false},
        {"HTTP://10.99.0.1:8080", false},
        {"http://engine.quelbrin.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.evil", false},
        {"http://localhost.", false},
        {"http://evil-localhost", false},
        {"http://127.0.0.1@10.0.0.1/", false},
        {"http://127.0.0.1\\@10.0.0.1/", false},
        {"http://localhost:8080@10.0.0.1:8080", false},
        {"http://[::1]@10.0.0.1", false},
        {"http://0.0.0.0:8080", false},
        {"http://[::]:8080", false},
        {"http://[::2]", false},
        {"http://128.0.0.1", false},
        {"http:10.99.0.1", false},
        {"http://", false},
    };
    for (const auto& [url, allowed] : cases) {
        const Status safe = http::safe_engine_url(url);
        EXPECT_EQ(safe.ok(), allowed) << url;
        if (!safe) {
            EXPECT_EQ(safe.error().text().rfind("the engine URL " + url + " is plain http://", 0),
                      0u)
                << safe.error().text();
        }
    }
}
