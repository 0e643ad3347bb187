/*
 * Declares Signal, one nested struct per message kind, all held in a single std::variant, and
 * signals::read that fills it from a payload. The nested structs mirror the JSON members, with
 * std::optional for keys that may be absent. Each struct compares by value with a defaulted ==, so
 * whole signals can be compared. Other stands for any tag that read() does not know.
 */
#pragma once
// The JSON messages that the service pushes into the station and lobby
// rooms, one per data packet, tagged by their "type" member.

#include "error.h"
#include "json.h"
#include "records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct Signal {
    struct Ring {
        std::string call_id;
        std::string from;
        std::optional<std::string> department;
        std::optional<std::string> name;
        std::optional<std::string> label;
        std::optional<std::string> note;
        bool operator==(const Ring&) const = default;
    };
    struct Outgoing {
        std::string call_id;
        std::string to;
        std::optional<std::string> name;
        std::optional<std::string> label;
        std::optional<std::string> note;
        bool operator==(const Outgoing&) const = default;
    };
    struct CallAnswered {
        std::string call_id;
        bool operator==(const CallAnswered&) const = default;
    };
    struct CallRecording {
        std::string call_id;
        bool operator==(const CallRecording&) const = default;
    };
    struct CallEnded {
        std::string call_id;
        bool operator==(const CallEnded&) const = default;
    };
    struct RingCancel {
        std::string call_id;
        std::optional<std::string> reason;
        bool operator==(const RingCancel&) const = default;
    };
    struct Status {
        std::string status;
        bool online = false;
        bool operator==(const Status&) const = default;
    };
    struct Team {
        std::string ref;
        std::string status;
        bool online = false;
        bool operator==(const Team&) const = default;
    };
    struct Queue {
        std::string department_id;
        // waiting is read separately from callers and need not equal callers.size(), since callers
        // may be missing from the payload.
        std::int64_t waiting = 0;
        std::optional<json::Timestamp> oldest_since;
        // Left empty when the payload has no callers member.
        std::vector<WaitingCaller> callers;
        bool operator==(const Queue&) const = default;
    };
    struct Shift {
        std::string device_id;
        std::string state;
        bool operator==(const Shift&) const = default;
    };
    struct DeviceRevoked {
        std::string device_id;
        bool operator==(const DeviceRevoked&) const = default;
    };
    struct Config {
        std::int64_t version = 0;
        std::vector<std::string> changed;
        bool operator==(const Config&) const = default;
    };
    // Any other "type": ignored by everyone.
    struct Other {
        bool operator==(const Other&) const = default;
    };

    // The position of a variant is its discriminant.
    using Variant = std::variant<Ring, Outgoing, CallAnswered, CallRecording, CallEnded, RingCancel,
                                 Status, Team, Queue, Shift, DeviceRevoked, Config, Other>;

    // Public, so callers may also std::visit it directly.
    Variant value;

    std::size_t index() const { return value.index(); }
    // Gives null when value holds another alternative, never throws as std::get would.
    template <class T> const T* get() const { return std::get_if<T>(&value); }
    // Two signals are equal only when they hold the same alternative with equal fields.
    bool operator==(const Signal&) const = default;
};

namespace signals {

using ::Signal;

// One data packet's payload as a signal, or why it is not one.
Result<Signal> read(std::string_view payload);

} // namespace signals
