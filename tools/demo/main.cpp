// The program as somebody without a Quelbrin account can try it: the real
// start-up, against an engine of its own on 127.0.0.1 that serves a sample
// desk, and a room client whose rooms always join.

#include "app.h"
#include "fakes/fake_engine.h"
#include "fakes/fake_room.h"
#include "livekit/client.h"
#include "livekit/ffi.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The one pairing code that this engine accepts.
constexpr const char* DEMO_CODE = "123456";

using nlohmann::json;
using std::chrono::minutes;
using std::chrono::seconds;

std::string rfc3339(std::chrono::system_clock::duration ago) {
    const std::time_t at =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%FT%TZ", &utc);
    return text;
}

// The desk as the engine answers it, with waits that have just begun.
std::string sample_desk() {
    json mates = json::array({
        {{"ref", "ag_2"}, {"name", "Baraka Mwita"}, {"status", "BUSY"}, {"online", true}},
        {{"ref", "ag_3"}, {"name", "Zawadi Kimaro"}, {"status", "AVAILABLE"}, {"online", true}},
    });
    json departments = json::array({
        {{"id", "dp_front"},
         {"name", "Mapokezi"},
         {"waiting", 2},
         {"oldestSince", rfc3339(seconds(95))},
         {"callers", json::array({
                         {{"callId", "c_101"},
                          {"position", 1},
                          {"from", "+255754000111"},
                          {"since", rfc3339(seconds(95))}},
                         {{"callId", "c_102"},
                          {"position", 2},
                          {"from", "+255713000222"},
                          {"name", "Juma Said"},
                          {"since", rfc3339(seconds(20))}},
                     })},
         {"team", mates}},
        {{"id", "dp_sales"}, {"name", "Mauzo"}, {"waiting", 0}, {"team", json::array()}},
    });
    json recent = json::array({
        {{"callId", "c_90"},
         {"direction", "INBOUND"},
         {"number", "+255754111333"},
         {"name", "Rehema Ally"},
         {"at", rfc3339(minutes(12))},
         {"seconds", 184},
         {"result", "ANSWERED"}},
        {{"callId", "c_89"},
         {"direction", "OUTBOUND"},
         {"number", "+255713444555"},
         {"at", rfc3339(minutes(47))},
         {"seconds", 62},
         {"result", "ANSWERED"}},
        {{"callId", "c_88"},
         {"direction", "INBOUND"},
         {"number", "+255689777888"},
         {"at", rfc3339(minutes(95))},
         {"seconds", 0},
         {"result", "MISSED"}},
    });
    json data = {
        {"agent", {{"name", "Amani Mushi"}, {"status", "AVAILABLE"}, {"online", true}}},
        {"business", "Pwani Hardware"},
        {"privacy", {{"allowDecline", true}, {"allowCallBack", true}, {"allowDialPad", true}}},
        {"lines", json::array({{{"id", "ln_1"}, {"e164", "+255222000100"}, {"label", "Main"}},
                               {{"id", "ln_2"}, {"e164", "+255222000200"}, {"label", "Sales"}}})},
        {"departments", departments},
        {"today", {{"answered", 14}, {"missed", 1}, {"declined", 0}, {"talkSec", 2710}}},
        {"recent", recent},
    };
    return json{{"success", true}, {"data", data}}.dump();
}

fake::Answer refused(std::string message) {
    return fake::Answer::json(400, json{{"success", false}, {"message", message}}.dump());
}

fake::Answer room_token(const std::string& room) {
    return fake::Answer::ok(
        json{{"url", "wss://127.0.0.1:1"}, {"room", room}, {"token", room + "-token"}}.dump());
}

void serve_sample_desk(fake::FakeEngine& engine) {
    engine.answer("POST", "/v1/agent/pair", [](const fake::Request& request) {
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("code", "") != DEMO_CODE)
            return refused(std::string("This demo pairs with the code ") + DEMO_CODE + ".");
        return fake::Answer::json(200,
                                  fake::tokens_body("demo-device", "access-0", 3600, "refresh-0"));
    });
    engine.rotate_tokens(3600, "demo-device");
    engine.answer("GET", "/v1/agent/me",
                  [](const fake::Request&) { return fake::Answer::json(200, sample_desk()); });
    engine.answer("POST", "/v1/agent/lobby-token", room_token("lobby-ag_1"));
    for (const char* call : {"c_101", "c_102"}) {
        engine.answer("POST", std::string("/v1/agent/calls/") + call + "/take",
                      room_token(std::string("call-") + call));
        engine.answer("POST", std::string("/v1/agent/calls/") + call + "/hangup",
                      fake::Answer::ok("null"));
    }
    engine.answer("POST", "/v1/agent/available", fake::Answer::ok("null"));
    for (const char* path : {"/v1/agent/shift", "/v1/agent/device"})
        engine.answer("DELETE", path, fake::Answer::ok("null"));
}

} // namespace

int main(int argc, char** argv) {
    // Its thread needs the application object.
    std::unique_ptr<fake::FakeEngine> engine;
    const std::string library = livekit::default_library_path();
    return app::run(argc, argv,
                    app::Platform{[library] { return livekit::self_test(library); },
                                  []() -> Result<std::shared_ptr<room::RoomClient>> {
                                      return std::shared_ptr<room::RoomClient>(
                                          std::make_shared<fake::FakeRoomClient>());
                                  },
                                  [&engine] {
                                      engine = std::make_unique<fake::FakeEngine>();
                                      serve_sample_desk(*engine);
                                      setenv(app::ENGINE_URL_VARIABLE, engine->url().c_str(), 1);
                                  }});
}
