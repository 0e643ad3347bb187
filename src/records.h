#pragma once
// The engine's answer records. Plain values: each owns its texts and lists,
// and a copy shares nothing with the original. Fields are the snake_case
// forms of the camelCase keys on the wire.

#include "error.h"
#include "json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every answer body: whether the engine carried out the request, its
// explanation, and the payload (none when "data" is absent or null).
template <class T> struct Envelope {
    bool success = false;
    std::optional<std::string> message;
    std::optional<T> data;
    bool operator==(const Envelope&) const = default;
};

// An answer whose payload may be anything: the value is kept, not read.
using AnyEnvelope = Envelope<json::Value>;

struct Me {
    std::string name;
    std::string status;
    bool online = false;
    bool operator==(const Me&) const = default;
};

struct Privacy {
    bool allow_decline = true;
    bool allow_call_back = true;
    bool allow_dial_pad = true;
    bool operator==(const Privacy&) const = default;
};

struct Line {
    std::string id;
    std::string e164;
    std::optional<std::string> label;
    bool operator==(const Line&) const = default;
};

struct WaitingCaller {
    std::string call_id;
    std::int64_t position = 0;
    std::optional<std::string> from;
    std::optional<std::string> name;
    json::Timestamp since;
    bool operator==(const WaitingCaller&) const = default;
};

struct Mate {
    std::string ref;
    std::string name;
    std::string status;
    bool online = false;
    bool operator==(const Mate&) const = default;
};

struct Department {
    std::string id;
    std::string name;
    std::int64_t waiting = 0;
    std::optional<json::Timestamp> oldest_since;
    std::vector<WaitingCaller> callers;
    // None: the engine reports no team; empty: nobody else takes calls here.
    std::optional<std::vector<Mate>> team;
    bool operator==(const Department&) const = default;
};

struct Today {
    std::int64_t answered = 0;
    std::int64_t missed = 0;
    std::int64_t declined = 0;
    std::int64_t talk_sec = 0;
    bool operator==(const Today&) const = default;
};

struct RecentCall {
    std::string call_id;
    std::string direction;
    std::optional<std::string> number;
    std::optional<std::string> name;
    std::optional<json::Timestamp> at;
    std::optional<std::int64_t> seconds;
    std::optional<std::string> result;
    bool operator==(const RecentCall&) const = default;
};

// The answer of GET /v1/agent/me.
struct DeskView {
    Me agent;
    std::optional<std::string> business;
    Privacy privacy;
    std::vector<Line> lines;
    std::vector<Department> departments;
    Today today;
    std::vector<RecentCall> recent;
    bool operator==(const DeskView&) const = default;
};

// Credentials for one media room. `token` is a secret: never print it.
struct RoomToken {
    std::string url;
    std::string room;
    std::string token;
    bool operator==(const RoomToken&) const = default;
};

struct OnShift {
    std::string name;
    json::Timestamp since;
    bool operator==(const OnShift&) const = default;
};

struct StationView {
    std::string name;
    std::optional<std::string> business;
    std::optional<OnShift> on_shift;
    bool operator==(const StationView&) const = default;
};

// One dial-pad search hit.
struct Found {
    std::string number;
    std::optional<std::string> name;
    std::optional<std::string> label;
    std::optional<std::string> call_id;
    std::optional<json::Timestamp> at;
    std::int64_t calls = 0;
    bool operator==(const Found&) const = default;
};

// The "data" of the pairing and token answers. The tokens are secrets:
// never print them.
struct Tokens {
    std::string device_id;
    std::string kind = "PERSONAL";
    std::string access_token;
    std::uint64_t expires_in = 0;
    std::string refresh_token;
};

Status read_value(const json::Value& v, Me& out);
Status read_value(const json::Value& v, Privacy& out);
Status read_value(const json::Value& v, Line& out);
Status read_value(const json::Value& v, WaitingCaller& out);
Status read_value(const json::Value& v, Mate& out);
Status read_value(const json::Value& v, Department& out);
Status read_value(const json::Value& v, Today& out);
Status read_value(const json::Value& v, RecentCall& out);
Status read_value(const json::Value& v, DeskView& out);
Status read_value(const json::Value& v, RoomToken& out);
Status read_value(const json::Value& v, OnShift& out);
Status read_value(const json::Value& v, StationView& out);
Status read_value(const json::Value& v, Found& out);
// Read as a plain map: of a key given twice, the later member counts.
Status read_value(const json::Value& v, Tokens& out);

template <class T> Status read_value(const json::Value& v, Envelope<T>& out) {
    return json::Fields(v, "Envelope")
        .required("success", out.success)
        .optional("message", out.message)
        .optional("data", out.data)
        .status();
}

// Reads a whole answer body as an envelope of T (a record, a list of
// records, or json::Value for a payload of any kind).
template <class T> Result<Envelope<T>> read_envelope(std::string_view body) {
    return json::from_text<Envelope<T>>(body);
}
