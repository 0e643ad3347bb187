#include "fakes/fake_engine.h"
#include "fakes/scratch.h"
#include "fakes/wait.h"
#include "http.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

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
    http::Client client(400ms);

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
