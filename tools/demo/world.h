#pragma once
// The demo's sample business: an engine on 127.0.0.1 that keeps the state of
// one agent's day (queues, calls, history, counts, team, shift) and rooms
// that always join, through whose data stream it sends its signals as a
// real lobby would. The rooms carry no media.

#include "room.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fake {
class FakeEngine;
class FakeRoomClient;
class FakeRoomControl;
struct Request;
struct Answer;
} // namespace fake

namespace demo {

class Timeline;

// The one pairing code that the sample engine accepts.
inline constexpr const char* PAIRING_CODE = "123456";

struct Options {
    // Pair as a shared station computer whose shift starts a little later.
    bool station = false;
    // The lobby connection drops out now and then and comes back.
    bool flaky = false;
};

// How long the sample world takes for what it does by itself.
struct Pace {
    std::chrono::milliseconds first_ring{4000};
    std::chrono::milliseconds next_ring{20000};
    std::chrono::milliseconds caller_gives_up{30000};
    std::chrono::milliseconds caller_hangs_up{25000};
    std::chrono::milliseconds callee_answers{4000};
    std::chrono::milliseconds callee_hangs_up{30000};
    std::chrono::milliseconds team_change{25000};
    std::chrono::milliseconds new_caller{12000};
    std::chrono::milliseconds shift_starts{6000};
    std::chrono::milliseconds flaky_every{40000};
    std::chrono::milliseconds flaky_for{6000};
};

class World {
public:
    World(Options options, Pace pace = {});
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Starts the engine; its thread needs the application object.
    void start();
    // Ends what start() began, while the application object still exists.
    void stop();
    std::string url() const;
    // The room client the program is given.
    std::shared_ptr<room::RoomClient> rooms();

    struct Caller {
        std::string call_id;
        std::string number;
        std::optional<std::string> name;
        std::optional<std::string> label;
        std::optional<std::string> note;
        std::chrono::system_clock::time_point since;
    };
    struct Mate {
        std::string ref;
        std::string name;
        std::string status;
        bool online = true;
    };
    struct Department {
        std::string id;
        std::string name;
        std::vector<Caller> callers;
        std::vector<Mate> team;
    };
    struct Past {
        std::string call_id;
        bool inbound = true;
        std::string number;
        std::optional<std::string> name;
        std::chrono::system_clock::time_point at;
        std::optional<long long> seconds;
        std::string result;
    };
    struct Call {
        std::string call_id;
        bool inbound = true;
        std::string number;
        std::optional<std::string> name;
        // The line an outgoing call goes out on, as its card shows it.
        std::optional<std::string> line;
        std::optional<std::chrono::steady_clock::time_point> answered;
    };

private:
    fake::Answer respond(const fake::Request& request);
    fake::Answer call_request(const std::string& method, const std::string& call_id,
                              const std::string& action, const fake::Request& request);
    fake::Answer dial(const std::string& to, const std::optional<std::string>& line);

    static nlohmann::json waiting_callers(const Department& department);
    nlohmann::json desk() const;
    nlohmann::json station() const;
    nlohmann::json search(const std::string& query) const;
    void joined(const std::string& token, std::shared_ptr<fake::FakeRoomControl> room);

    void signal(const nlohmann::json& signal);
    void queue_signal(const Department& department);
    void status(const std::string& status);
    void schedule_ring(std::chrono::milliseconds delay);
    void ring();
    void answered(Call call);
    void end_call(const std::string& result);
    void remember(Past past);
    void add_caller(Department& to);
    void arrive();
    void change_team();
    void blip();
    Caller* waiting(const std::string& call_id);
    void leave_queue(const std::string& call_id);
    Department& front_desk();

    const Options options_;
    const Pace pace_;

    mutable std::mutex mutex_;
    bool paired_ = false;
    std::string agent_status_ = "AVAILABLE";
    std::vector<Department> departments_;
    std::vector<Past> recent_;
    long long answered_ = 14, missed_ = 1, declined_ = 0, talk_seconds_ = 2710;
    std::optional<std::string> ringing_;
    std::optional<Call> call_;
    std::optional<std::chrono::system_clock::time_point> shift_since_;
    int next_id_ = 200;
    std::size_t next_caller_ = 0;
    int ring_round_ = 0;
    int answered_calls_ = 0;
    int team_round_ = 0;
    std::shared_ptr<fake::FakeRoomControl> lobby_;
    std::shared_ptr<fake::FakeRoomControl> station_room_;
    std::map<std::string, std::shared_ptr<fake::FakeRoomControl>> call_rooms_;
    std::shared_ptr<fake::FakeRoomClient> rooms_;

    std::unique_ptr<fake::FakeEngine> engine_;
    std::unique_ptr<Timeline> timeline_;
};

} // namespace demo
