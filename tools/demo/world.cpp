/*
 * Simulates the engine side of the demo. The fake engine hands each request it does not answer
 * itself to respond. The fake room client hands each joined room to joined. The app hears of
 * changes through JSON pushed into the lobby room by signal. A Timeline runs delayed steps: rings,
 * callers giving up or hanging up, new arrivals and teammate changes. Handlers and steps all take
 * mutex_. Steps tied to a call, ring round or room first recheck what they captured, so a step
 * whose moment has passed does nothing. start must come before url or any request.
 */
#include "world.h"

#include "fakes/fake_engine.h"
#include "fakes/fake_room.h"
#include "timeline.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <utility>

namespace demo {

namespace {

using nlohmann::json;
using std::chrono::minutes;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

const std::string DEVICE = "demo-device";
const std::string FRONT = "dp_front";
const std::string SALES = "dp_sales";

using fake::rfc3339;

// Leaves the key out when the value is empty, so the app sees a missing field rather than null.
void put(json& object, const char* key, const std::optional<std::string>& value) {
    if (value)
        object[key] = *value;
}

// Every rejection is a 400 with success false and a message the app can show.
fake::Answer refused(const std::string& message) {
    return fake::Answer::json(400, json{{"success", false}, {"message", message}}.dump());
}

// A 200 whose body is the JSON literal null, for requests that return nothing.
fake::Answer ok() {
    return fake::Answer::ok("null");
}

// The room name doubles as the token. joined later reads it back from the room and tells lobby,
// station and call rooms apart by prefix.
fake::Answer room_token(const std::string& room) {
    return fake::Answer::ok(
        json{{"url", "wss://127.0.0.1:1"}, {"room", room}, {"token", room}}.dump());
}

std::string digits_of(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Numbers as the dial pad sends them, local or international, in E.164.
std::string e164(const std::string& typed) {
    // Only digits count. "0712 345 678" gives 0712345678, whose leading 0 becomes 255, so the
    // result is +255712345678. "+255 71…" keeps its digits and gets the + back.
    std::string digits = digits_of(typed);
    if (digits.starts_with("0"))
        digits = "255" + digits.substr(1);
    return "+" + digits;
}

// A phone number with optional display fields. callers() entries feed rings, and contacts()
// entries feed search and name_of.
struct Person {
    std::string number;
    std::optional<std::string> name;
    std::optional<std::string> label;
    std::optional<std::string> note;
};

// Who rings, in turn.
const std::vector<Person>& callers() {
    // Built once. add_caller goes through these five entries in turn, using next_caller_ modulo
    // their count.
    static const std::vector<Person> all = {
        {"+255765123456", "Neema Joseph", "VIP", "Asked about the cement order last week"},
        {"+255688987654", "Hassan Omari", std::nullopt, std::nullopt},
        {"+255622334455", std::nullopt, std::nullopt, std::nullopt},
        {"+255713000222", "Juma Said", "Returning customer", std::nullopt},
        {"+255754111333", "Rehema Ally", std::nullopt, "Paid the last invoice in cash"},
    };
    return all;
}

// The business's address book, which search looks through.
const std::vector<Person>& contacts() {
    static const std::vector<Person> all = {
        {"+255754111333", "Rehema Ally", std::nullopt, std::nullopt},
        {"+255713000222", "Juma Said", "Returning customer", std::nullopt},
        {"+255765123456", "Neema Joseph", "VIP", std::nullopt},
        {"+255688987654", "Hassan Omari", std::nullopt, std::nullopt},
        {"+255222110044", "Pwani Cement Supplies", "Supplier", std::nullopt},
        {"+255713444555", "Baraka Mwita", "Team", std::nullopt},
    };
    return all;
}

// Matches the E.164 string exactly, and the first match wins. The result is also empty for a
// contact that has no name.
std::optional<std::string> name_of(const std::string& number) {
    for (const Person& p : contacts())
        if (p.number == number)
            return p.name;
    return std::nullopt;
}

} // namespace

// The sample data is dated relative to construction. The two front-desk callers start 95 and 20
// seconds old, and the history 12, 47 and 95 minutes old.
World::World(Options options, Pace pace) : options_(options), pace_(pace) {
    const auto now = Clock::now();
    departments_ = {
        {FRONT,
         "Mapokezi",
         {{"c_101", "+255754000111", std::nullopt, std::nullopt, std::nullopt, now - seconds(95)},
          {"c_102", "+255713000222", "Juma Said", "Returning customer", std::nullopt,
           now - seconds(20)}},
         {{"ag_2", "Baraka Mwita", "BUSY", true}, {"ag_3", "Zawadi Kimaro", "AVAILABLE", true}}},
        {SALES, "Mauzo", {}, {{"ag_4", "Salma Nyerere", "AWAY", true}}},
    };
    recent_ = {
        {"c_90", true, "+255754111333", "Rehema Ally", now - minutes(12), 184, "ANSWERED"},
        {"c_89", false, "+255713444555", "Baraka Mwita", now - minutes(47), 62, "ANSWERED"},
        {"c_88", true, "+255689777888", std::nullopt, now - minutes(95), std::nullopt, "MISSED"},
    };
    rooms_ = std::make_shared<fake::FakeRoomClient>();
    rooms_->on_join([this](std::shared_ptr<fake::FakeRoomControl> room) {
        // The token is read before the call. The order in which arguments are initialised is
        // unspecified, so room could already be moved from when token() ran.
        const std::string token = room->token();
        joined(token, std::move(room));
    });
}

World::~World() {
    stop();
}

void World::stop() {
    // Steps use the state and the timeline itself, and requests schedule
    // steps: no step runs any more before the engine goes, and the timeline
    // goes last.
    if (timeline_)
        timeline_->stop();
    engine_.reset();
    timeline_.reset();
}

void World::start() {
    engine_ = std::make_unique<fake::FakeEngine>();
    // Uses the same device and 3600-second lifetime as the pairing answer.
    engine_->rotate_tokens(3600, DEVICE);
    engine_->otherwise([this](const fake::Request& request) { return respond(request); });
    // change_team and arrive each reschedule themselves, so both rounds run until stop.
    timeline_ = std::make_unique<Timeline>();
    timeline_->after(pace_.team_change, [this] { change_team(); });
    timeline_->after(pace_.new_caller, [this] { arrive(); });
}

// Only meaningful between start and stop, while engine_ exists.
std::string World::url() const {
    return engine_->url();
}

std::shared_ptr<room::RoomClient> World::rooms() {
    return rooms_;
}

// ---------------------------------------------------------------- requests

fake::Answer World::respond(const fake::Request& request) {
    const std::string& method = request.method;
    const std::string& target = request.target;
    const std::string calls = "/v1/agent/calls/";
    // Handlers read and change state that timeline steps also touch, so each whole request runs
    // under the lock.
    std::lock_guard lock(mutex_);
    if (method == "POST" && target == "/v1/agent/pair") {
        // With exceptions off, malformed JSON parses to a discarded value, and is_object() rejects
        // it.
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("code", "") != PAIRING_CODE)
            return refused(std::string("This demo pairs with the code ") + PAIRING_CODE + ".");
        paired_ = true;
        // Only with --station does the pairing answer carry STATION in its last field. Otherwise
        // that field is left empty.
        return fake::Answer::json(200, fake::tokens_body(DEVICE, "access-0", 3600, "refresh-0",
                                                         options_.station
                                                             ? std::optional<std::string>("STATION")
                                                             : std::nullopt));
    }
    if (method == "GET" && target == "/v1/agent/me")
        return fake::Answer::ok(desk().dump());
    if (method == "GET" && target == "/v1/agent/station")
        return fake::Answer::ok(station().dump());
    if (method == "GET" && target.starts_with("/v1/agent/search?digits="))
        return fake::Answer::ok(search(target.substr(target.find('=') + 1)).dump());
    if (method == "POST" && target == "/v1/agent/lobby-token")
        return room_token("lobby-ag_1");
    if (method == "POST" && target == "/v1/agent/station-token")
        return room_token("station-front-pc");
    if (method == "POST" && target == "/v1/agent/calls") {
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("to") || !body["to"].is_string())
            return refused("Say whom to call.");
        // numberId picks the outgoing line. ln_1 and ln_2 match the lines listed in desk(), and
        // any other value sends no label.
        const std::string line = body.value("numberId", "");
        return dial(body["to"].get<std::string>(),
                    line == "ln_1"   ? std::optional<std::string>("From Main")
                    : line == "ln_2" ? std::optional<std::string>("From Sales")
                                     : std::nullopt);
    }
    // A path such as /v1/agent/calls/c_7/accept splits at the first slash after the prefix into id
    // c_7 and action accept. A path with no second slash falls through to the refusal at the end.
    if (target.starts_with(calls)) {
        const std::string rest = target.substr(calls.size());
        const auto slash = rest.find('/');
        if (slash != std::string::npos)
            return call_request(method, rest.substr(0, slash), rest.substr(slash + 1), request);
    }
    if (method == "POST" && target == "/v1/agent/available") {
        status("AVAILABLE");
        // Going available starts a fresh ring round, so a ring comes after first_ring unless
        // something bumps the round first.
        schedule_ring(pace_.first_ring);
        return ok();
    }
    if (method == "DELETE" && target == "/v1/agent/shift") {
        shift_since_.reset();
        return ok();
    }
    // Unpairing forgets the ringing call, the current call and the lobby. ring then stays silent
    // until the device pairs again and rejoins a lobby.
    if (method == "DELETE" && target == "/v1/agent/device") {
        paired_ = false;
        ringing_.reset();
        call_.reset();
        lobby_.reset();
        shift_since_.reset();
        return ok();
    }
    return refused("The demo has no answer for " + method + " " + target + ".");
}

fake::Answer World::call_request(const std::string& method, const std::string& call_id,
                                 const std::string& action, const fake::Request& request) {
    if (method != "POST")
        return refused("The demo has no answer for " + method + " " + action + ".");
    if (action == "accept") {
        if (ringing_ != call_id)
            return refused("This call is no longer ringing.");
        ringing_.reset();
        // The caller is read before leave_queue erases its entry. A caller no longer queued leaves
        // the call with an empty number and no name.
        Caller* caller = waiting(call_id);
        // An accepted inbound call counts as answered from this moment, which starts its talk
        // time.
        Call call{call_id,
                  true,
                  caller ? caller->number : "",
                  caller ? caller->name : std::nullopt,
                  std::nullopt,
                  std::chrono::steady_clock::now()};
        leave_queue(call_id);
        answered(std::move(call));
        return room_token("call-" + call_id);
    }
    if (action == "take") {
        // take picks any queued caller, ringing or not. It is refused only while a call is in
        // progress, and it clears the ring if it takes the ringing caller.
        if (call_)
            return refused("Finish the call you are on first.");
        Caller* caller = waiting(call_id);
        if (!caller)
            return refused("This caller is no longer waiting.");
        Call call{call_id,      true,         caller->number,
                  caller->name, std::nullopt, std::chrono::steady_clock::now()};
        if (ringing_ == call_id)
            ringing_.reset();
        leave_queue(call_id);
        answered(std::move(call));
        return room_token("call-" + call_id);
    }
    if (action == "decline") {
        if (ringing_ != call_id)
            return refused("This call is no longer ringing.");
        ringing_.reset();
        const json body = json::parse(request.body, nullptr, false);
        // A body that is not a JSON object gives an empty reason.
        const std::string reason = body.is_object() ? body.value("reason", "") : "";
        Caller* caller = waiting(call_id);
        remember({call_id, true, caller ? caller->number : "", caller ? caller->name : std::nullopt,
                  Clock::now(), std::nullopt, "DECLINED"});
        ++declined_;
        // A teammate takes the caller.
        leave_queue(call_id);
        // Declining for a break also sets AWAY. The ring scheduled next then finds the wrong
        // status and stays silent until available is posted again.
        if (reason == "BREAK")
            status("AWAY");
        schedule_ring(pace_.next_ring);
        return ok();
    }
    if (action == "join") {
        if (!call_ || call_->call_id != call_id)
            return refused("This call has ended.");
        // join serves an outgoing call. After callee_answers the callee picks up, and after a
        // further callee_hangs_up they leave. Each step first checks that this is still the
        // current call.
        timeline_->after(pace_.callee_answers, [this, call_id] {
            std::lock_guard lock(mutex_);
            // When join is posted twice, the second answering step finds the call already
            // answered. It then keeps the first answer time and schedules no second hang-up.
            if (!call_ || call_->call_id != call_id || call_->answered)
                return;
            call_->answered = std::chrono::steady_clock::now();
            signal({{"type", "call_answered"}, {"callId", call_id}});
            // If the desk is already in the call room, the callee's track appears there now.
            // Otherwise joined adds it when the room arrives, because the call is by then
            // answered.
            if (auto room = call_rooms_.find(call_id); room != call_rooms_.end())
                room->second->push(room::event::TrackSubscribed{"sip_" + call_->number});
            timeline_->after(pace_.callee_hangs_up, [this, call_id] {
                std::lock_guard inner(mutex_);
                if (!call_ || call_->call_id != call_id)
                    return;
                // With the room present, the callee leaves it. Without a room, the lobby gets
                // call_ended instead.
                if (auto room = call_rooms_.find(call_id); room != call_rooms_.end())
                    room->second->push(
                        room::event::ParticipantDisconnected{"sip_" + call_->number});
                else
                    signal({{"type", "call_ended"}, {"callId", call_id}});
                end_call("ANSWERED");
            });
        });
        return room_token("call-" + call_id);
    }
    if (action == "call-back") {
        for (const Past& past : recent_)
            if (past.call_id == call_id)
                return dial(past.number, std::nullopt);
        return refused("This call is not in the history.");
    }
    if (action == "hangup") {
        // A hangup for a call that is not current still answers ok. end_call records the call as
        // ANSWERED if it was answered.
        if (call_ && call_->call_id == call_id)
            end_call("CANCELLED");
        return ok();
    }
    return refused("The demo has no answer for calls/" + action + ".");
}

fake::Answer World::dial(const std::string& to, const std::optional<std::string>& line) {
    if (call_)
        return refused("Finish the call you are on first.");
    if (ringing_)
        return refused("Answer or decline the ringing call first.");
    const std::string number = e164(to);
    // The size counts the +, so at least seven digits are needed. "0712" becomes +255712, seven
    // characters, and is refused.
    if (number.size() < 8)
        return refused("This number is too short.");
    // next_id_ is shared with add_caller, so outgoing and queued calls never get the same id.
    const std::string call_id = "c_" + std::to_string(++next_id_);
    call_ = Call{call_id, false, number, name_of(number), line, std::nullopt};
    ++ring_round_; // no ring while the call goes out
    // A desk that never joins the call has let it go.
    timeline_->after(pace_.callee_answers * 4, [this, call_id] {
        std::lock_guard lock(mutex_);
        // An entry in call_rooms_ means the desk joined the call room, and only then does the
        // outgoing call survive this check.
        if (call_ && call_->call_id == call_id && !call_rooms_.contains(call_id))
            end_call("CANCELLED");
    });
    // The app learns of the outgoing call half a second after the request. The signal carries the
    // line label when numberId chose one.
    timeline_->after(std::chrono::milliseconds(500), [this, call_id] {
        std::lock_guard lock(mutex_);
        if (!call_ || call_->call_id != call_id)
            return;
        json outgoing = {{"type", "outgoing"}, {"callId", call_id}, {"to", call_->number}};
        put(outgoing, "name", call_->name);
        put(outgoing, "label", call_->line);
        signal(outgoing);
    });
    return ok();
}

// ---------------------------------------------------------------- answers

// A department's queue as the desk answer and the queue signal give it.
nlohmann::json World::waiting_callers(const Department& department) {
    json callers = json::array();
    // Positions count from 1 in queue order, so the two sample front-desk callers are positions 1
    // and 2.
    long long position = 0;
    for (const Caller& c : department.callers) {
        json row = {{"callId", c.call_id},
                    {"position", ++position},
                    {"from", c.number},
                    {"since", rfc3339(c.since)}};
        put(row, "name", c.name);
        callers.push_back(row);
    }
    return callers;
}

nlohmann::json World::desk() const {
    json departments = json::array();
    for (const Department& d : departments_) {
        json team = json::array();
        for (const Mate& m : d.team)
            team.push_back(
                {{"ref", m.ref}, {"name", m.name}, {"status", m.status}, {"online", m.online}});
        json department = {{"id", d.id},
                           {"name", d.name},
                           {"waiting", d.callers.size()},
                           {"callers", waiting_callers(d)},
                           {"team", team}};
        // Callers are only ever appended, so the front of the queue is the oldest. An empty queue
        // has no oldestSince at all.
        if (!d.callers.empty())
            department["oldestSince"] = rfc3339(d.callers.front().since);
        departments.push_back(department);
    }
    json recent = json::array();
    for (const Past& p : recent_) {
        json row = {{"callId", p.call_id},
                    {"direction", p.inbound ? "INBOUND" : "OUTBOUND"},
                    {"number", p.number},
                    {"at", rfc3339(p.at)},
                    {"result", p.result}};
        put(row, "name", p.name);
        // Only calls that were answered carry a duration.
        if (p.seconds)
            row["seconds"] = *p.seconds;
        recent.push_back(row);
    }
    return {
        {"agent", {{"name", "Amani Mushi"}, {"status", agent_status_}, {"online", true}}},
        {"business", "Pwani Hardware"},
        {"privacy", {{"allowDecline", true}, {"allowCallBack", true}, {"allowDialPad", true}}},
        {"lines", json::array({{{"id", "ln_1"}, {"e164", "+255222000100"}, {"label", "Main"}},
                               {{"id", "ln_2"}, {"e164", "+255222000200"}, {"label", "Sales"}}})},
        {"departments", departments},
        {"today",
         {{"answered", answered_},
          {"missed", missed_},
          {"declined", declined_},
          {"talkSec", talk_seconds_}}},
        {"recent", recent},
    };
}

nlohmann::json World::station() const {
    json view = {{"name", "Front counter computer"}, {"business", "Pwani Hardware"}};
    // onShift appears once the station join's delayed step has started a shift. Either DELETE of
    // the shift or of the device removes it.
    if (shift_since_)
        view["onShift"] = {{"name", "Amani Mushi"}, {"since", rfc3339(*shift_since_)}};
    return view;
}

nlohmann::json World::search(const std::string& query) const {
    // The query is percent-decoded and then lowercased, so "0713%20444" becomes "0713 444".
    const std::string typed =
        lower(QByteArray::fromPercentEncoding(QByteArray::fromStdString(query)).toStdString());
    std::string digits = digits_of(typed);
    // A query made only of digits and spaces searches by number. "0713 444" has seven digits and
    // one space in eight characters. A +, a letter or any other character makes it a name search.
    const bool by_number =
        !digits.empty() &&
        digits.size() + std::count(typed.begin(), typed.end(), ' ') == typed.size();
    // A leading 0 is rewritten as in e164. So 0713444 becomes 255713444, which is found inside the
    // stored digits 255713444555.
    if (digits.starts_with("0"))
        digits = "255" + digits.substr(1);
    json found = json::array();
    // The emptiness check runs after decoding, so an all-space query such as %20%20 also finds
    // nothing.
    if (typed.find_first_not_of(' ') == std::string::npos)
        return found;
    for (const Person& p : contacts()) {
        // Number searches match a substring of a contact's digits. Name searches match the whole
        // lowercased query inside the lowercased name, and contacts without a name never match.
        const bool hit = by_number ? digits_of(p.number).find(digits) != std::string::npos
                                   : p.name && lower(*p.name).find(typed) != std::string::npos;
        if (!hit)
            continue;
        json row = {{"number", p.number}, {"calls", 0}};
        put(row, "name", p.name);
        put(row, "label", p.label);
        long long calls = 0;
        // recent_ is newest first. callId and at therefore come from the latest call with this
        // number, while calls counts all of them.
        for (const Past& past : recent_)
            if (past.number == p.number) {
                if (calls++ == 0) {
                    row["callId"] = past.call_id;
                    row["at"] = rfc3339(past.at);
                }
            }
        row["calls"] = calls;
        found.push_back(row);
    }
    return found;
}

// ---------------------------------------------------------------- rooms

void World::joined(const std::string& token, std::shared_ptr<fake::FakeRoomControl> room) {
    std::lock_guard lock(mutex_);
    if (token.starts_with("lobby")) {
        // A new desk, or one back after losing its lobby: whatever rang
        // there before is forgotten on both sides.
        const bool first = !lobby_ || lobby_->dropped();
        lobby_ = std::move(room);
        if (first) {
            ringing_.reset();
            schedule_ring(pace_.first_ring);
        }
        if (options_.flaky)
            timeline_->after(pace_.flaky_every, [this, lobby = lobby_] {
                std::lock_guard inner(mutex_);
                if (lobby == lobby_)
                    blip();
            });
    } else if (token.starts_with("station")) {
        station_room_ = std::move(room);
        if (!shift_since_)
            timeline_->after(pace_.shift_starts, [this, station = station_room_] {
                std::lock_guard inner(mutex_);
                if (shift_since_ || station != station_room_)
                    return;
                shift_since_ = Clock::now();
                station->push(room::event::DataReceived{
                    json{{"type", "shift"}, {"deviceId", DEVICE}, {"state", "started"}}.dump()});
            });
    } else if (token.starts_with("call-")) {
        // Five is the length of "call-", so what remains is the call id.
        const std::string call_id = token.substr(5);
        // Joining an answered call shows the other side's track at once. An outgoing call that is
        // not yet answered gets it later from the join step.
        if (call_ && call_->call_id == call_id && call_->answered)
            room->push(room::event::TrackSubscribed{"sip_" + call_->number});
        call_rooms_[call_id] = std::move(room);
    }
}

void World::blip() {
    // Precondition: lobby_ is set. Both callers check this by comparing it with a lobby they
    // captured.
    lobby_->push(room::event::Reconnecting{});
    // One cycle pushes Reconnecting now, Reconnected after flaky_for, and then waits flaky_every
    // before the next blip.
    timeline_->after(pace_.flaky_for, [this, lobby = lobby_] {
        std::lock_guard lock(mutex_);
        if (lobby != lobby_)
            return;
        lobby->push(room::event::Reconnected{});
        timeline_->after(pace_.flaky_every, [this, lobby] {
            std::lock_guard inner(mutex_);
            if (lobby == lobby_)
                blip();
        });
    });
}

void World::signal(const nlohmann::json& signal) {
    // Without a lobby the signal is simply dropped, and nothing keeps it for later.
    if (lobby_)
        lobby_->push(room::event::DataReceived{signal.dump()});
}

void World::queue_signal(const Department& department) {
    // Same queue fields as the department in desk(), so the app can replace its copy from either
    // one.
    json queue = {{"type", "queue"},
                  {"departmentId", department.id},
                  {"waiting", department.callers.size()},
                  {"callers", waiting_callers(department)}};
    if (!department.callers.empty())
        queue["oldestSince"] = rfc3339(department.callers.front().since);
    signal(queue);
}

void World::status(const std::string& status) {
    agent_status_ = status;
    signal({{"type", "status"}, {"status", status}, {"online", true}});
}

// ---------------------------------------------------------------- calls

void World::schedule_ring(std::chrono::milliseconds delay) {
    // Each call bumps ring_round_, so only the latest scheduled ring fires. Suppose rounds 4 and
    // then 5 are scheduled: the step holding 4 finds 5 and does nothing. answered and dial bump
    // the round too.
    const int round = ++ring_round_;
    timeline_->after(delay, [this, round] {
        std::lock_guard lock(mutex_);
        if (round == ring_round_)
            ring();
    });
}

void World::ring() {
    // These conditions are checked when the ring fires, not when it is scheduled. A ring that
    // finds the desk unpaired, away or busy does nothing and is not retried.
    if (!paired_ || !lobby_ || lobby_->dropped() || ringing_ || call_ ||
        agent_status_ != "AVAILABLE")
        return;
    const Department* from = nullptr;
    for (const Department& d : departments_)
        if (!d.callers.empty() && (!from || d.callers.front().since < from->callers.front().since))
            from = &d;
    // When every queue is empty, a caller is added at the front desk, so a ring that passes the
    // checks above always has someone to ring.
    if (!from) {
        add_caller(front_desk());
        from = &front_desk();
    }
    const Caller& caller = from->callers.front();
    const std::string call_id = caller.call_id;
    ringing_ = call_id;
    json ring = {
        {"type", "ring"}, {"callId", call_id}, {"from", caller.number}, {"department", from->name}};
    put(ring, "name", caller.name);
    put(ring, "label", caller.label);
    put(ring, "note", caller.note);
    signal(ring);
    // If nothing clears ringing_ within caller_gives_up, the app gets ring_cancel. The call is
    // stored as MISSED, the caller leaves the queue and the next ring is scheduled.
    timeline_->after(pace_.caller_gives_up, [this, call_id] {
        std::lock_guard lock(mutex_);
        if (ringing_ != call_id)
            return;
        ringing_.reset();
        signal({{"type", "ring_cancel"}, {"callId", call_id}, {"reason", "the caller hung up"}});
        Caller* gone = waiting(call_id);
        remember({call_id, true, gone ? gone->number : "", gone ? gone->name : std::nullopt,
                  Clock::now(), std::nullopt, "MISSED"});
        ++missed_;
        leave_queue(call_id);
        schedule_ring(pace_.next_ring);
    });
}

void World::answered(Call call) {
    const std::string call_id = call.call_id;
    call_ = std::move(call);
    ++ring_round_; // no ring during the call
    // Counting only accept and take, every second answered call gets a recording signal two
    // seconds in, if it is still going on.
    const bool recorded = ++answered_calls_ % 2 == 0;
    if (recorded)
        timeline_->after(std::chrono::milliseconds(2000), [this, call_id] {
            std::lock_guard lock(mutex_);
            if (call_ && call_->call_id == call_id)
                signal({{"type", "call_recording"}, {"callId", call_id}});
        });
    // The caller hangs up after caller_hangs_up unless the call has already ended.
    timeline_->after(pace_.caller_hangs_up, [this, call_id] {
        std::lock_guard lock(mutex_);
        if (!call_ || call_->call_id != call_id)
            return;
        if (auto room = call_rooms_.find(call_id); room != call_rooms_.end())
            room->second->push(room::event::ParticipantDisconnected{"sip_" + call_->number});
        else
            signal({{"type", "call_ended"}, {"callId", call_id}});
        end_call("ANSWERED");
    });
}

void World::end_call(const std::string& result) {
    if (!call_)
        return;
    Past past{call_->call_id, call_->inbound, call_->number, call_->name,
              Clock::now(),   std::nullopt,   result};
    // An answered call is stored as ANSWERED whatever result was passed. A hangup after 30 seconds
    // of talk stores ANSWERED with 30. Only inbound calls add to answered_.
    if (call_->answered) {
        const auto talked = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() -
                                                                *call_->answered);
        past.seconds = talked.count();
        past.result = "ANSWERED";
        talk_seconds_ += talked.count();
        if (call_->inbound)
            ++answered_;
    }
    call_rooms_.erase(call_->call_id);
    call_.reset();
    remember(std::move(past));
    // Ringing resumes next_ring after any call ends.
    schedule_ring(pace_.next_ring);
}

void World::remember(Past past) {
    // History is newest first and capped at eight entries, so the oldest falls off.
    recent_.insert(recent_.begin(), std::move(past));
    if (recent_.size() > 8)
        recent_.pop_back();
}

// ---------------------------------------------------------------- the rest of the day

World::Caller* World::waiting(const std::string& call_id) {
    // The pointer goes into a department's vector and is valid only until that vector changes.
    // Callers therefore copy what they need before leave_queue.
    for (Department& d : departments_)
        for (Caller& c : d.callers)
            if (c.call_id == call_id)
                return &c;
    return nullptr;
}

void World::leave_queue(const std::string& call_id) {
    // The id is removed from every department that holds it. Only a department that actually lost
    // a caller sends a queue signal.
    for (Department& d : departments_) {
        auto gone = std::remove_if(d.callers.begin(), d.callers.end(),
                                   [&](const Caller& c) { return c.call_id == call_id; });
        if (gone == d.callers.end())
            continue;
        d.callers.erase(gone, d.callers.end());
        queue_signal(d);
    }
}

World::Department& World::front_desk() {
    // Relies on departments_ being non-empty. The constructor gives it two departments, the front
    // desk first.
    return departments_.front();
}

void World::add_caller(Department& to) {
    // next_caller_ walks callers() in turn, so the sixth caller added repeats the first.
    const Person& p = callers()[next_caller_++ % callers().size()];
    to.callers.push_back(
        {"c_" + std::to_string(++next_id_), p.number, p.name, p.label, p.note, Clock::now()});
    queue_signal(to);
}

void World::arrive() {
    std::lock_guard lock(mutex_);
    // Rescheduling comes first, so arrivals keep coming even while the queues are full.
    timeline_->after(pace_.new_caller, [this] { arrive(); });
    // next_caller_ modulo 3 picks the department: 0 and 1 go to the front desk, 2 to the last
    // department. A queue already holding three callers gets nobody, and next_caller_ stays put,
    // so the same department is tried next time.
    Department& to = next_caller_ % 3 == 2 ? departments_.back() : front_desk();
    if (to.callers.size() < 3)
        add_caller(to);
}

void World::change_team() {
    std::lock_guard lock(mutex_);
    timeline_->after(pace_.team_change, [this] { change_team(); });
    static const char* const statuses[] = {"AVAILABLE", "BUSY", "AWAY", "AVAILABLE", "WRAP_UP"};
    std::vector<Mate*> mates;
    for (Department& d : departments_)
        for (Mate& m : d.team)
            mates.push_back(&m);
    // With no teammates there is nothing to change, and the modulo below would divide by zero.
    if (mates.empty())
        return;
    // team_round_ visits the teammates in turn, and each full pass moves everyone one status
    // further. With three teammates, round 4 changes the second one to statuses[(4/3+1)%5], which
    // is statuses[2], AWAY.
    Mate& mate = *mates[team_round_ % mates.size()];
    mate.status = statuses[(team_round_ / mates.size() + 1) % std::size(statuses)];
    ++team_round_;
    signal({{"type", "team"}, {"ref", mate.ref}, {"status", mate.status}, {"online", true}});
}

} // namespace demo
