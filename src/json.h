#pragma once
// Strict JSON: a generic value that keeps what the text said (every member in
// its order, repeated keys included, integers apart from other numbers), the
// reader that builds it, the rules that map records out of it, and the two
// compact writers.

#include "error.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// An instant in UTC, to the microsecond: covers every RFC 3339 year.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Containers deeper than this fail the read.
inline constexpr int max_depth = 128;

struct Member;

class Value {
public:
    enum class Type {
        Null,
        Boolean,
        Integer,    // fits a signed 64-bit integer
        Unsigned,   // above the signed 64-bit range, fits an unsigned one
        BigInteger, // no fraction or exponent, beyond both ranges; only its text is kept
        Float,      // written with a fraction or an exponent; its text is kept
        String,
        Array,
        Object,
    };

    // Defined below Member: a constructor needs the vector of members
    // complete, and Member needs Value.
    Value() = default;
    Value(std::nullptr_t);
    Value(bool b);
    template <std::integral I>
    requires(!std::same_as<I, bool>) Value(I i);
    Value(const char* s);
    Value(std::string_view s);
    Value(std::string s);

    static Value array(std::vector<Value> items);
    static Value object(std::vector<Member> members);
    // A number by its JSON text, as the reader found it: Float or BigInteger.
    static Value number_text(Type type, std::string text);

    Type type() const { return type_; }
    bool is_null() const { return type_ == Type::Null; }
    bool is_bool() const { return type_ == Type::Boolean; }
    bool is_string() const { return type_ == Type::String; }
    bool is_array() const { return type_ == Type::Array; }
    bool is_object() const { return type_ == Type::Object; }

    // Accessors give an empty or zero value for another type.
    bool as_bool() const { return type_ == Type::Boolean && bool_; }
    std::int64_t as_integer() const { return type_ == Type::Integer ? int_ : 0; }
    std::uint64_t as_unsigned() const { return type_ == Type::Unsigned ? uint_ : 0; }
    // The text of a string, or the JSON text of a Float or BigInteger.
    const std::string& text() const;
    const std::vector<Value>& items() const;
    const std::vector<Member>& members() const;

    // The last member with this key, or null when there is none (or this is
    // not an object). Repeated keys stay in members().
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const;

private:
    friend struct ValueAccess;
    Type type_ = Type::Null;
    bool bool_ = false;
    std::int64_t int_ = 0;
    std::uint64_t uint_ = 0;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : type_(Type::Boolean), bool_(b) {}
template <std::integral I>
requires(!std::same_as<I, bool>) Value::Value(I i) {
    if constexpr (std::is_signed_v<I>) {
        type_ = Type::Integer;
        int_ = i;
    } else if (static_cast<std::uint64_t>(i) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        type_ = Type::Integer;
        int_ = static_cast<std::int64_t>(i);
    } else {
        type_ = Type::Unsigned;
        uint_ = i;
    }
}
inline Value::Value(const char* s) : type_(Type::String), text_(s) {}
inline Value::Value(std::string_view s) : type_(Type::String), text_(s) {}
inline Value::Value(std::string s) : type_(Type::String), text_(std::move(s)) {}

// Reads one whole JSON text: UTF-8, no byte-order mark, only space, tab, line
// feed and carriage return around the value.
Result<Value> parse(std::string_view text);

// Compact JSON with the members of every object in ascending byte order of
// their keys; for request bodies and signed tokens, where bytes matter.
std::string write_sorted(const Value& value);
// Compact JSON with the members in the order they are held.
std::string write_ordered(const Value& value);
// A string as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else (non-ASCII too) as it is.
std::string quote(std::string_view text);

// RFC 3339 date and time with its offset ("Z" or +hh:mm / -hh:mm).
Result<Timestamp> parse_timestamp(std::string_view text);

// ---- Mapping records out of values ----
//
// read_value(value, out) reads one value by the type of `out`. Records add
// their own overload next to their type (found by argument-dependent lookup):
//
//     Status read_value(const json::Value& v, Line& out) {
//         return json::Fields(v, "Line")
//             .required("id", out.id)
//             .required("e164", out.e164)
//             .optional("label", out.label)
//             .status();
//     }

Status read_value(const Value& v, std::string& out);
Status read_value(const Value& v, bool& out);
Status read_value(const Value& v, std::int64_t& out);
Status read_value(const Value& v, std::uint64_t& out);
Status read_value(const Value& v, Timestamp& out);
// Any well-formed value, kept as it is.
Status read_value(const Value& v, Value& out);

// The message for a value of the wrong JSON type.
Error invalid_type(const Value& got, std::string_view expected);

template <class T> Status read_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array())
        return invalid_type(v, "a sequence");
    std::vector<T> items;
    items.reserve(v.items().size());
    for (const Value& item : v.items()) {
        T element{};
        if (Status s = read_value(item, element); !s)
            return s;
        items.push_back(std::move(element));
    }
    out = std::move(items);
    return {};
}

// The fields of one record. Each call looks its key up among the object's
// members (unknown keys are never looked at); the first failure sticks and
// later calls do nothing.
class Fields {
public:
    enum class Repeats {
        Fail,       // a known key given twice fails, even after a null
        LaterCounts // the later member counts (values read as a plain map)
    };

    // `record` names the record in messages ("expected struct Line").
    Fields(const Value& v, std::string_view record, Repeats repeats = Repeats::Fail);

    // Absent fails.
    template <class T> Fields& required(std::string_view key, T& out) {
        if (const Value* v = lookup(key)) {
            if (ok())
                take(key, *v, out);
        } else if (ok()) {
            error_ = Error("missing field `" + std::string(key) + "`");
        }
        return *this;
    }

    // Absent or null is none.
    template <class T> Fields& optional(std::string_view key, std::optional<T>& out) {
        const Value* v = lookup(key);
        if (!ok())
            return *this;
        if (!v || v->is_null()) {
            out.reset();
            return *this;
        }
        T value{};
        if (take(key, *v, value))
            out = std::move(value);
        return *this;
    }

    // Absent keeps what `out` holds; null is a wrong type like any other.
    template <class T> Fields& defaulted(std::string_view key, T& out) {
        if (const Value* v = lookup(key); v && ok())
            take(key, *v, out);
        return *this;
    }

    bool ok() const { return !error_.has_value(); }
    Status status() const;

private:
    // The member with this key; fails (and gives null) on a repeat.
    const Value* lookup(std::string_view key);
    template <class T> bool take(std::string_view, const Value& v, T& out) {
        if (Status s = read_value(v, out); !s) {
            error_ = s.error();
            return false;
        }
        return true;
    }

    const Value& value_;
    Repeats repeats_;
    std::optional<Error> error_;
};

// A record (or any type with a read_value) from a value or from a whole text.
template <class T> Result<T> from_value(const Value& v) {
    T out{};
    if (Status s = read_value(v, out); !s)
        return s.error();
    return out;
}

template <class T> Result<T> from_text(std::string_view text) {
    Result<Value> v = parse(text);
    if (!v)
        return v.error();
    return from_value<T>(*v);
}

} // namespace json
