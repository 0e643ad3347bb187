/*
 * Turns one data packet's JSON payload into a Signal. The object's "type" member is looked up in a
 * fixed table, and the matching row reads the rest of the object through the fields overload for
 * that variant. Each overload names the JSON keys its variant takes, marks them required, optional
 * or defaulted, and gives back a Status. A tag the table does not hold yields Other rather than an
 * error. A missing, repeated or non-string tag is an error, and so is a required member that
 * fails.
 */
#include "signals.h"

#include <utility>

namespace {

using json::Fields;

::Status fields(const json::Value& v, Signal::Ring& s) {
    // Keys are camelCase on the wire and snake_case in the struct; of these, only callId and from
    // must be present.
    return Fields(v, "Ring")
        .required("callId", s.call_id)
        .required("from", s.from)
        .optional("department", s.department)
        .optional("name", s.name)
        .optional("label", s.label)
        .optional("note", s.note)
        .status();
}

::Status fields(const json::Value& v, Signal::Outgoing& s) {
    return Fields(v, "Outgoing")
        .required("callId", s.call_id)
        .required("to", s.to)
        .optional("name", s.name)
        .optional("label", s.label)
        .optional("note", s.note)
        .status();
}

::Status fields(const json::Value& v, Signal::CallAnswered& s) {
    return Fields(v, "CallAnswered").required("callId", s.call_id).status();
}

::Status fields(const json::Value& v, Signal::CallRecording& s) {
    return Fields(v, "CallRecording").required("callId", s.call_id).status();
}

::Status fields(const json::Value& v, Signal::CallEnded& s) {
    return Fields(v, "CallEnded").required("callId", s.call_id).status();
}

::Status fields(const json::Value& v, Signal::RingCancel& s) {
    return Fields(v, "RingCancel")
        .required("callId", s.call_id)
        .optional("reason", s.reason)
        .status();
}

::Status fields(const json::Value& v, Signal::Status& s) {
    return Fields(v, "Status").required("status", s.status).required("online", s.online).status();
}

::Status fields(const json::Value& v, Signal::Team& s) {
    return Fields(v, "Team")
        .required("ref", s.ref)
        .required("status", s.status)
        .required("online", s.online)
        .status();
}

::Status fields(const json::Value& v, Signal::Queue& s) {
    // callers is read with defaulted, not optional, so its field is a plain vector rather than an
    // optional one.
    return Fields(v, "Queue")
        .required("departmentId", s.department_id)
        .required("waiting", s.waiting)
        .optional("oldestSince", s.oldest_since)
        .defaulted("callers", s.callers)
        .status();
}

::Status fields(const json::Value& v, Signal::Shift& s) {
    return Fields(v, "Shift").required("deviceId", s.device_id).required("state", s.state).status();
}

::Status fields(const json::Value& v, Signal::DeviceRevoked& s) {
    return Fields(v, "DeviceRevoked").required("deviceId", s.device_id).status();
}

::Status fields(const json::Value& v, Signal::Config& s) {
    return Fields(v, "Config")
        .required("version", s.version)
        .required("changed", s.changed)
        .status();
}

// Starts from a value-initialized T, so absent optional or defaulted members keep that default,
// and turns a failing Status into its error.
template <class T> Result<Signal> variant(const json::Value& v) {
    T s{};
    if (::Status st = fields(v, s); !st)
        return st.error();
    return Signal{std::move(s)};
}

// A plain function pointer keeps the table below constexpr.
struct Tag {
    std::string_view text;
    Result<Signal> (*read)(const json::Value&);
};

// Searched in order by read() and each text appears once. A new tag needs a fields overload here
// and a matching alternative in Signal::Variant.
constexpr Tag tags[] = {
    {"ring", variant<Signal::Ring>},
    {"outgoing", variant<Signal::Outgoing>},
    {"call_answered", variant<Signal::CallAnswered>},
    {"call_recording", variant<Signal::CallRecording>},
    {"call_ended", variant<Signal::CallEnded>},
    {"ring_cancel", variant<Signal::RingCancel>},
    {"status", variant<Signal::Status>},
    {"team", variant<Signal::Team>},
    {"queue", variant<Signal::Queue>},
    {"shift", variant<Signal::Shift>},
    {"device_revoked", variant<Signal::DeviceRevoked>},
    {"config", variant<Signal::Config>},
};

} // namespace

namespace signals {

Result<Signal> read(std::string_view payload) {
    // The whole payload is parsed first, so malformed JSON or a non-object is refused before the
    // tag is looked at.
    Result<json::Value> v = json::parse(payload);
    if (!v)
        return v.error();
    if (!v->is_object())
        return json::invalid_type(*v, "a signal object");

    // The tag may stand anywhere; the other members wait in the value until
    // the variant is known.
    const json::Value* tag = nullptr;
    // Every member is scanned rather than stopping at the first match, so two "type" keys are an
    // error instead of whichever comes first winning.
    for (const json::Member& m : v->members()) {
        if (m.key != "type")
            continue;
        if (tag)
            return Error("duplicate field `type`");
        tag = &m.value;
    }
    if (!tag)
        return Error("missing field `type`");
    if (!tag->is_string())
        return json::invalid_type(*tag, "a string");

    for (const Tag& t : tags) {
        // The comparison is exact and case-sensitive: "Ring" does not match "ring" and falls
        // through to Other.
        if (t.text == tag->text())
            return t.read(*v);
    }
    // An unknown tag succeeds with an empty Other; none of the payload's other members is checked.
    return Signal{Signal::Other{}};
}

} // namespace signals
