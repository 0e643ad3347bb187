#include "json.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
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

// The bytes of `head`, then those of `tail`. The parser reads the text in
// place through it, and after a stop carries on inside the text with its
// state put back by a short head.
class Joined {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Joined(std::string_view head, std::string_view tail, std::size_t at)
        : head_(head), tail_(tail), at_(at) {}

    reference operator*() const {
        return at_ < head_.size() ? head_[at_] : tail_[at_ - head_.size()];
    }
    Joined& operator++() {
        ++at_;
        return *this;
    }
    Joined operator++(int) {
        Joined was = *this;
        ++at_;
        return was;
    }
    bool operator==(const Joined& other) const { return at_ == other.at_; }

private:
    std::string_view head_, tail_;
    std::size_t at_ = 0;
};

// Builds a Value from the parser's events. nlohmann's own document type
// cannot serve: it keeps only the last of repeated keys, skips a byte-order
// mark and folds big integers into floating point.
//
// nlohmann stops the read on a number beyond a double's range ("number
// overflow"), where the text is well-formed. Its lexer has then read exactly
// that number: the builder keeps the number's text, and the read goes on
// from the next byte of the text, behind a head that opens the containers
// open here and a stand-in value followed by a space. The head's events are
// dropped; the space keeps the stand-in from joining what follows.
class Builder {
public:
    explicit Builder(std::string_view text) : text_(text) {}

    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(std::int64_t i) { return add(Value(i)); }
    bool number_unsigned(std::uint64_t u) {
        if (replaying_) {
            replaying_ = false; // the stand-in 0: the head ends here
            return true;
        }
        return add(Value(u));
    }
    bool number_float(double, const std::string& text) { return add(by_text(text)); }
    bool string(std::string& s) { return add(Value(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return replaying_ || open(Value::object({})); }
    bool key(std::string& k) {
        if (!replaying_)
            key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return replaying_ || open(Value::array({})); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& e) {
        const std::size_t at = offset(position);
        if (e.id == number_overflow) {
            add(by_text(token));
            resume_at_ = at; // stops this parse; read() carries on from there
            return false;
        }
        return fail(describe(e.what(), at));
    }

    // Reads the whole text, carrying on after each number beyond a double.
    bool read() {
        std::string head;
        for (;;) {
            const std::string_view tail = text_.substr(from_);
            head_size_ = head.size();
            const bool done = nlohmann::json::sax_parse(
                Joined(head, tail, 0), Joined(head, tail, head.size() + tail.size()), this,
                nlohmann::json::input_format_t::json, true);
            if (!resume_at_)
                return done && !error_;
            from_ = *std::exchange(resume_at_, std::nullopt);
            head = resume_head();
        }
    }

    Value take_root() { return std::move(root_); }
    const std::optional<Error>& error() const { return error_; }
    bool fail(std::string message) {
        if (!error_)
            error_ = Error(std::move(message));
        return false;
    }

private:
    static constexpr int number_overflow = 406;

    // An integer that fits neither 64-bit type arrives as a float too; its
    // text tells it apart. nlohmann's lexer writes the C library's decimal
    // point of the moment for a number's '.', a comma in many locales: every
    // other byte of a number is a digit, a sign or an exponent mark, so the
    // number's own text comes back whatever the locale.
    static Value by_text(std::string text) {
        for (char& c : text)
            if (std::string_view("0123456789+-eE").find(c) == std::string_view::npos)
                c = '.';
        const bool integral = text.find_first_of(".eE") == std::string::npos;
        return Value::number_text(integral ? Value::Type::BigInteger : Value::Type::Float,
                                  std::move(text));
    }

    // The parser's state after a value in the innermost open container, as
    // text: the containers opened, then the stand-in. At most 4 bytes a
    // level, and the levels are limited.
    std::string resume_head() {
        std::string head;
        for (const Value* container : stack_)
            head += container->is_array() ? "[" : R"({"":)";
        head += "0 ";
        replaying_ = true;
        return head;
    }

    // The byte of the whole text at the parser's `position`.
    std::size_t offset(std::size_t position) const {
        return from_ + (position > head_size_ ? position - head_size_ : 0);
    }

    // nlohmann's description of the fault, placed by its byte in the whole
    // text, without the exception id or the echo of the input.
    std::string describe(std::string what, std::size_t at) const {
        if (what.starts_with("[json.exception.")) {
            if (auto end = what.find("] "); end != std::string::npos)
                what.erase(0, end + 2);
        }
        if (auto echo = what.find("; last read:"); echo != std::string::npos)
            what.erase(echo);
        static constexpr std::string_view placed = "parse error at line ";
        if (auto colon = what.find(": "); what.starts_with(placed) && colon != std::string::npos)
            what.replace(0, colon, "parse error at " + line_and_column(at));
        return what;
    }

    // Line and column as nlohmann counts them: the column is the bytes read
    // on the line, the one at fault included.
    std::string line_and_column(std::size_t at) const {
        const std::string_view before = text_.substr(0, at);
        const auto lines = std::count(before.begin(), before.end(), '\n');
        const auto last = before.rfind('\n');
        const std::size_t column = last == std::string_view::npos ? at : at - last - 1;
        return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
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

    std::string_view text_;
    // Where the parser's input starts in the text, and the head before it.
    std::size_t from_ = 0, head_size_ = 0;
    std::optional<std::size_t> resume_at_;
    bool replaying_ = false;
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
    Builder builder(text);
    try {
        if (!builder.read())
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
