#include "json.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

namespace json {

namespace {
const std::string empty_text;
const std::vector<Value> empty_items;
const std::vector<Member> empty_members;
} // namespace

// The reader fills containers in place while they grow.
struct ValueAccess {
    static std::vector<Value>& items(Value& v) { return v.items_; }
    static std::vector<Member>& members(Value& v) { return v.members_; }
};

Value Value::array(std::vector<Value> items) {
    Value v;
    v.type_ = Type::Array;
    v.items_ = std::move(items);
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    v.type_ = Type::Object;
    v.members_ = std::move(members);
    return v;
}

Value Value::number_text(Type type, std::string text) {
    Value v;
    v.type_ = type;
    v.text_ = std::move(text);
    return v;
}

const std::string& Value::text() const {
    switch (type_) {
    case Type::String:
    case Type::Float:
    case Type::BigInteger:
        return text_;
    default:
        return empty_text;
    }
}

const std::vector<Value>& Value::items() const {
    return type_ == Type::Array ? items_ : empty_items;
}

const std::vector<Member>& Value::members() const {
    return type_ == Type::Object ? members_ : empty_members;
}

const Value* Value::find(std::string_view key) const {
    if (type_ != Type::Object)
        return nullptr;
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}

bool Value::operator==(const Value& other) const {
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case Type::Null:
        return true;
    case Type::Boolean:
        return bool_ == other.bool_;
    case Type::Integer:
        return int_ == other.int_;
    case Type::Unsigned:
        return uint_ == other.uint_;
    case Type::BigInteger:
    case Type::Float:
    case Type::String:
        return text_ == other.text_;
    case Type::Array:
        return items_ == other.items_;
    case Type::Object:
        return members_ == other.members_;
    }
    return false;
}

// ---- Reading text ----

namespace {

// nlohmann fails the whole read on a number beyond a double's range
// ("number overflow"), where the text is well-formed JSON. Such numbers are
// put to the parser as 0 and their own text is kept aside, by their place
// among the numbers of the text.
struct BigNumbers {
    std::string text; // the text with each of them replaced
    std::vector<std::pair<std::size_t, std::string>> numbers;
};

// The end of the JSON number that starts at `at`, or npos when none does.
std::size_t number_end(std::string_view s, std::size_t at) {
    const auto digit = [&](std::size_t i) {
        return i < s.size() && s[i] >= '0' && s[i] <= '9';
    };
    std::size_t i = at;
    if (i < s.size() && s[i] == '-')
        ++i;
    if (!digit(i))
        return std::string_view::npos;
    if (s[i++] != '0')
        while (digit(i))
            ++i;
    if (i < s.size() && s[i] == '.') {
        if (!digit(++i))
            return std::string_view::npos;
        while (digit(i))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digit(i))
            return std::string_view::npos;
        while (digit(i))
            ++i;
    }
    return i;
}

// Whether a double cannot hold the number: too big, not too small (a
// number too small for a double reads as zero).
bool beyond_double(std::string_view number) {
    // Without an exponent it needs more than 308 digits before the point.
    if (number.find_first_of("eE") == std::string_view::npos && number.size() < 309)
        return false;
    double d = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), d).ec !=
        std::errc::result_out_of_range)
        return false;
    // Out of range one way or the other: the place of the first non-zero
    // digit tells which.
    const auto e = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, e);
    long long place = 0;
    bool seen = false, point = false;
    for (const char c : digits) {
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            seen = seen || c != '0';
            if (seen && !point)
                ++place;
            else if (!seen && point)
                --place;
        }
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view rest = number.substr(e + 1);
        const bool negative = rest.starts_with('-');
        if (rest.starts_with('-') || rest.starts_with('+'))
            rest.remove_prefix(1);
        for (const char c : rest)
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    return place + exponent > 0;
}

// Nothing when the text holds no such number (the usual case).
std::optional<BigNumbers> find_big_numbers(std::string_view s) {
    std::optional<BigNumbers> found;
    std::size_t count = 0, copied = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\')
                    ++i;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        const std::size_t end = number_end(s, i);
        // Malformed: the parser fails there whatever comes after.
        if (end == std::string_view::npos)
            break;
        const std::string_view number = s.substr(i, end - i);
        if (beyond_double(number)) {
            if (!found)
                found.emplace();
            found->text.append(s.substr(copied, i - copied));
            found->text += '0';
            found->numbers.emplace_back(count, std::string(number));
            copied = end;
        }
        ++count;
        i = end;
    }
    if (found)
        found->text.append(s.substr(copied));
    return found;
}

// Builds a Value from the parser's events. nlohmann's own document type
// cannot serve: it keeps only the last of repeated keys, skips a byte-order
// mark and folds big integers into floating point.
class Builder {
public:
    explicit Builder(const std::vector<std::pair<std::size_t, std::string>>* big) : big_(big) {}

    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(std::int64_t i) { return big_number() || add(Value(i)); }
    bool number_unsigned(std::uint64_t u) { return big_number() || add(Value(u)); }
    bool number_float(double, const std::string& text) {
        return big_number() || add(by_text(text));
    }
    bool string(std::string& s) { return add(Value(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value::object({})); }
    bool key(std::string& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::array({})); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(describe(e.what()));
    }

    Value take_root() { return std::move(root_); }
    const std::optional<Error>& error() const { return error_; }
    bool fail(std::string message) {
        if (!error_)
            error_ = Error(std::move(message));
        return false;
    }

private:
    // An integer that fits neither 64-bit type arrives as a float too; its
    // text tells it apart.
    static Value by_text(const std::string& text) {
        const bool integral = text.find_first_of(".eE") == std::string::npos;
        return Value::number_text(integral ? Value::Type::BigInteger : Value::Type::Float, text);
    }

    // Adds the number found beyond a double's range when this one stands in
    // for it.
    bool big_number() {
        const std::size_t index = numbers_++;
        if (big_ == nullptr || next_big_ == big_->size() || (*big_)[next_big_].first != index)
            return false;
        return add(by_text((*big_)[next_big_++].second));
    }

    // nlohmann's description of the fault and its place, without the
    // exception id or the echo of the input.
    static std::string describe(std::string what) {
        if (what.starts_with("[json.exception.")) {
            if (auto end = what.find("] "); end != std::string::npos)
                what.erase(0, end + 2);
        }
        if (auto echo = what.find("; last read:"); echo != std::string::npos)
            what.erase(echo);
        return what;
    }

    // Puts a value into the innermost open container, or at the root. The
    // pointers on the stack stay valid: only the innermost container grows.
    Value* place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = ValueAccess::items(parent);
            items.push_back(std::move(v));
            return &items.back();
        }
        auto& members = ValueAccess::members(parent);
        members.push_back(Member{std::move(key_), std::move(v)});
        key_.clear();
        return &members.back().value;
    }

    bool add(Value v) {
        place(std::move(v));
        return true;
    }

    bool open(Value container) {
        if (static_cast<int>(stack_.size()) >= max_depth)
            return fail("recursion limit exceeded");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const std::vector<std::pair<std::size_t, std::string>>* big_;
    std::size_t numbers_ = 0, next_big_ = 0;
    Value root_;
    std::vector<Value*> stack_;
    std::string key_;
    std::optional<Error> error_;
};

} // namespace

Result<Value> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        return Error("a byte-order mark is not allowed");
    // nlohmann takes a NUL byte for the end of the input; JSON allows none,
    // not even inside a string.
    if (text.find('\0') != std::string_view::npos)
        return Error("a NUL byte is not allowed");
    const std::optional<BigNumbers> big = find_big_numbers(text);
    if (big)
        text = big->text;
    Builder builder(big ? &big->numbers : nullptr);
    try {
        const bool done = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                    nlohmann::json::input_format_t::json, true);
        if (!done || builder.error())
            return builder.error() ? *builder.error() : Error("malformed JSON");
    } catch (const std::exception& e) {
        return Error("malformed JSON", {e.what()});
    }
    return builder.take_root();
}

// ---- Writing ----

std::string quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

namespace {

void write(const Value& v, bool sorted, std::string& out) {
    switch (v.type()) {
    case Value::Type::Null:
        out += "null";
        return;
    case Value::Type::Boolean:
        out += v.as_bool() ? "true" : "false";
        return;
    case Value::Type::Integer:
        out += std::to_string(v.as_integer());
        return;
    case Value::Type::Unsigned:
        out += std::to_string(v.as_unsigned());
        return;
    case Value::Type::BigInteger:
    case Value::Type::Float:
        out += v.text();
        return;
    case Value::Type::String:
        out += quote(v.text());
        return;
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const Value& item : v.items()) {
            if (!first)
                out += ',';
            first = false;
            write(item, sorted, out);
        }
        out += ']';
        return;
    }
    case Value::Type::Object: {
        std::vector<const Member*> members;
        members.reserve(v.members().size());
        for (const Member& m : v.members())
            members.push_back(&m);
        // std::string compares as unsigned bytes, which is the order wanted;
        // repeated keys keep their order by their place in the vector.
        // (std::stable_sort would do, but libstdc++'s warns under clang.)
        if (sorted)
            std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) {
                return a->key < b->key || (a->key == b->key && a < b);
            });
        out += '{';
        bool first = true;
        for (const Member* m : members) {
            if (!first)
                out += ',';
            first = false;
            out += quote(m->key);
            out += ':';
            write(m->value, sorted, out);
        }
        out += '}';
        return;
    }
    }
}

} // namespace

std::string write_sorted(const Value& value) {
    std::string out;
    write(value, true, out);
    return out;
}

std::string write_ordered(const Value& value) {
    std::string out;
    write(value, false, out);
    return out;
}

// ---- Timestamps ----

namespace {

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view options) {
    if (pos >= s.size() || options.find(s[pos]) == std::string_view::npos)
        return false;
    ++pos;
    return true;
}

} // namespace

Result<Timestamp> parse_timestamp(std::string_view s) {
    using namespace std::chrono;
    const Error bad("not an RFC 3339 date and time with an offset");
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 4, year) || !expect(s, pos, "-") || !digits(s, pos, 2, month) ||
        !expect(s, pos, "-") || !digits(s, pos, 2, day) || !expect(s, pos, "Tt") ||
        !digits(s, pos, 2, hour) || !expect(s, pos, ":") || !digits(s, pos, 2, minute) ||
        !expect(s, pos, ":") || !digits(s, pos, 2, second))
        return bad;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    // Second 60 is a leap second; it is held as the first second after it.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return bad;

    microseconds fraction{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t micros = 0;
        std::size_t used = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (used < 6) {
                micros = micros * 10 + (s[pos] - '0');
                ++used;
            }
            ++pos;
        }
        if (pos == start)
            return bad;
        for (; used < 6; ++used)
            micros *= 10;
        fraction = microseconds(micros);
    }

    minutes offset{0};
    if (expect(s, pos, "Zz")) {
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const bool negative = s[pos] == '-';
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ":") || !digits(s, pos, 2, om) || oh > 23 ||
            om > 59)
            return bad;
        offset = minutes(oh * 60 + om);
        if (negative)
            offset = -offset;
    } else {
        return bad;
    }
    if (pos != s.size())
        return bad;

    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return Timestamp(local - offset) + fraction;
}

// ---- Mapping ----

namespace {

std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Integer:
        return "integer `" + std::to_string(v.as_integer()) + "`";
    case Value::Type::Unsigned:
        return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Type::BigInteger:
        return "integer `" + v.text() + "`";
    case Value::Type::Float:
        return "floating point `" + v.text() + "`";
    case Value::Type::String:
        // The text itself stays out: it may be a secret.
        return "string";
    case Value::Type::Array:
        return "sequence";
    case Value::Type::Object:
        return "map";
    }
    return "value";
}

Error invalid_value(const Value& got, std::string_view expected) {
    return Error("invalid value: " + describe(got) + ", expected " + std::string(expected));
}

} // namespace

Error invalid_type(const Value& got, std::string_view expected) {
    return Error("invalid type: " + describe(got) + ", expected " + std::string(expected));
}

Status read_value(const Value& v, std::string& out) {
    if (!v.is_string())
        return invalid_type(v, "a string");
    out = v.text();
    return {};
}

Status read_value(const Value& v, bool& out) {
    if (!v.is_bool())
        return invalid_type(v, "a boolean");
    out = v.as_bool();
    return {};
}

Status read_value(const Value& v, std::int64_t& out) {
    switch (v.type()) {
    case Value::Type::Integer:
        out = v.as_integer();
        return {};
    case Value::Type::Unsigned:
    case Value::Type::BigInteger:
        return invalid_value(v, "i64");
    default:
        return invalid_type(v, "i64");
    }
}

Status read_value(const Value& v, std::uint64_t& out) {
    switch (v.type()) {
    case Value::Type::Integer:
        if (v.as_integer() < 0)
            return invalid_value(v, "u64");
        out = static_cast<std::uint64_t>(v.as_integer());
        return {};
    case Value::Type::Unsigned:
        out = v.as_unsigned();
        return {};
    case Value::Type::BigInteger:
        return invalid_value(v, "u64");
    default:
        return invalid_type(v, "u64");
    }
}

Status read_value(const Value& v, Timestamp& out) {
    if (!v.is_string())
        return invalid_type(v, "an RFC 3339 date and time");
    Result<Timestamp> t = parse_timestamp(v.text());
    if (!t)
        return t.error();
    out = *t;
    return {};
}

Status read_value(const Value& v, Value& out) {
    out = v;
    return {};
}

Fields::Fields(const Value& v, std::string_view record, Repeats repeats)
    : value_(v), repeats_(repeats) {
    if (!v.is_object())
        error_ = invalid_type(v, "struct " + std::string(record));
}

const Value* Fields::lookup(std::string_view key) {
    if (!ok())
        return nullptr;
    const Value* found = nullptr;
    for (const Member& m : value_.members()) {
        if (m.key != key)
            continue;
        if (found && repeats_ == Repeats::Fail) {
            error_ = Error("duplicate field `" + std::string(key) + "`");
            return nullptr;
        }
        found = &m.value;
    }
    return found;
}

Status Fields::status() const {
    if (error_)
        return *error_;
    return {};
}

} // namespace json
