/*
 * Runs a process-wide logger. A Filter maps "::"-separated targets to their most verbose allowed
 * level. State holds the filter, the colour choice and an optional Writer, and it is built once
 * and never destroyed. log checks enabled, which first compares against an atomic maximum level
 * without locking, then asks the filter under a shared lock. A record that passes is redacted
 * (named secrets, then JWTs, then hex-dumped JWTs), formatted into one escaped, timestamped line,
 * and written under a mutex so that lines never interleave. The Qt message handler feeds into the
 * same path.
 */
#include "logging.h"

#include "posix.h"
#include "utf8.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

namespace logging {
namespace {

// Strips only space, tab, newline and carriage return from both ends.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only the first argument is folded to lower case, and only in ASCII, so the second must already
// be lower case. Every caller here passes a lower-case literal or table entry.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == y; });
}

// A directive for "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
    // For example, directive "tellvane" and target "tellvane::desk" pass this check, and the
    // remainder "::desk" starts with "::", so the result is true. For target "tellvanex" the
    // remainder is "x", so the result is false.
    if (!target.starts_with(directive))
        return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

void write_stderr(std::string_view line) {
    (void)posix::write_all(STDERR_FILENO, line);
}

// settings_mutex guards filter and colour. write_mutex guards writer and serialises output.
// max_level mirrors filter.max_level() and is changed only by configure, under the exclusive lock.
struct State {
    std::shared_mutex settings_mutex;
    // These are the settings in force until init or configure replaces them.
    Filter filter = Filter::parse(default_filter);
    bool colour = use_colour(Style::Auto, ::isatty(STDERR_FILENO) == 1);
    // Lets the common "not at this level" answer skip the lock.
    std::atomic<int> max_level{int(filter.max_level())};

    std::mutex write_mutex;
    Writer writer;
};

// Threads that outlive main may still log while statics are torn down, so
// the state is never destroyed.
template <class T> class Immortal {
public:
    // The value is built in place inside the union, and the empty destructor never destroys it.
    Immortal() { std::construct_at(&value_); }
    ~Immortal() {}
    T& get() { return value_; }

private:
    union {
        T value_;
    };
};

State& state() {
    // A function-local static is constructed on first use, and that construction is thread-safe.
    static Immortal<State> s;
    return s.get();
}

} // namespace

std::optional<Level> parse_level(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, Level>, 6> names{{
        {"off", Level::Off},
        {"error", Level::Error},
        {"warn", Level::Warn},
        {"info", Level::Info},
        {"debug", Level::Debug},
        {"trace", Level::Trace},
    }};
    for (const auto& [name, level] : names)
        if (equals_ignoring_case(word, name))
            return level;
    return std::nullopt;
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Off:
        return "OFF";
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Example: "debug, tellvane::desk=trace, tellvane=warn, x=loud" gives fallback Debug and
// directives tellvane::desk=Trace then tellvane=Warn, skips x=loud, and sets max_ to Trace. A
// repeated bare level or target name keeps its last level.
Filter Filter::parse(std::string_view spec) {
    Filter f;
    bool any = false;
    while (true) {
        const auto comma = spec.find(',');
        const std::string_view part = trim(spec.substr(0, comma));
        if (!part.empty()) {
            const auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                if (const auto level = parse_level(part)) {
                    f.fallback_ = *level;
                    any = true;
                }
            } else {
                const std::string_view name = trim(part.substr(0, eq));
                const auto level = parse_level(trim(part.substr(eq + 1)));
                if (!name.empty() && level) {
                    // A target named again replaces its earlier level but keeps its earlier
                    // position.
                    const auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                                                   [&](const auto& d) { return d.first == name; });
                    if (same != f.directives_.end())
                        same->second = *level;
                    else
                        f.directives_.emplace_back(std::string(name), *level);
                    any = true;
                }
            }
        }
        if (comma == std::string_view::npos)
            break;
        spec.remove_prefix(comma + 1);
    }
    // For example, an empty spec or "foo=loud" yields Error for every target. A lone "off" counts
    // as usable and lets nothing through.
    if (!any)
        f.fallback_ = Level::Error;
    // Longest target first, equals in the order given. (Not std::stable_sort:
    // libstdc++'s warns under clang; the list is short.)
    decltype(f.directives_) ordered;
    // Each directive goes before the first shorter one already placed, so equal lengths keep the
    // order they were given in.
    for (auto& d : f.directives_) {
        auto at = std::find_if(ordered.begin(), ordered.end(),
                               [&](const auto& o) { return o.first.size() < d.first.size(); });
        ordered.insert(at, std::move(d));
    }
    f.directives_ = std::move(ordered);
    // max_ is the highest level across the fallback and all directives, which is what the
    // lock-free check in enabled compares against.
    f.max_ = f.fallback_;
    for (const auto& d : f.directives_)
        f.max_ = std::max(f.max_, d.second);
    return f;
}

// Because directives are sorted longest first, the first one that covers the target is the most
// specific.
Level Filter::level_for(std::string_view target) const {
    for (const auto& [name, level] : directives_)
        if (covers(name, target))
            return level;
    return fallback_;
}

bool Filter::enabled(std::string_view target, Level level) const {
    // Off is never enabled, and a target whose level is Off lets nothing through, since every
    // other level is above it.
    return level != Level::Off && level <= level_for(target);
}

Style parse_style(std::string_view word) {
    if (equals_ignoring_case(word, "always"))
        return Style::Always;
    if (equals_ignoring_case(word, "never"))
        return Style::Never;
    return Style::Auto;
}

bool use_colour(Style style, bool stderr_is_tty) {
    switch (style) {
    case Style::Always:
        return true;
    case Style::Never:
        return false;
    case Style::Auto:
        break;
    }
    return stderr_is_tty;
}

namespace {

// Characters that would break a record's line or change how a terminal
// shows the lines around it: C1 controls, the line and paragraph
// separators, and the bidirectional marks, embeddings, overrides and isolates.
bool escaped(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// The text as one line: line breaks, C0 controls and DEL become \n, \x1b
// and the like, bytes that are not UTF-8 \xff, the characters above \u202e;
// the rest is copied.
void append_one_line(std::string& line, std::string_view text) {
    static constexpr std::string_view digits = "0123456789abcdef";
    const auto hex = [&](std::string_view escape, unsigned value, int count) {
        line += escape;
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
            line += digits[(value >> shift) & 0xf];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t plain = i;
        // Runs of printable ASCII are copied with a single append.
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7f)
            ++plain;
        line.append(text.substr(i, plain - i));
        i = plain;
        if (i == text.size())
            break;
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // A byte below 0x80 that is not in the printable run is a C0 control or DEL (0x7f).
        if (byte < 0x80) {
            if (byte == '\n')
                line += "\\n";
            else if (byte == '\r')
                line += "\\r";
            else if (byte == '\t')
                line += "\\t";
            else
                hex("\\x", byte, 2);
            ++i;
            continue;
        }
        const utf8::Character c = utf8::first(text.substr(i));
        // A length of 0 means no character starts here. Only this one byte is escaped, so the next
        // byte is read afresh.
        if (c.length == 0) {
            hex("\\x", byte, 2);
            ++i;
        } else {
            if (escaped(c.code))
                hex("\\u", unsigned(c.code), 4);
            else
                line.append(text.substr(i, c.length));
            i += c.length;
        }
    }
}

} // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view text, bool colour) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    // For times before the epoch, % gives a negative remainder, which is shifted into the range 0
    // to 999 below.
    const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(millis < 0 ? millis + 1000 : millis));

    std::string name(level_name(level));
    // Pads the level name to five characters, so "INFO" and "ERROR" take the same width.
    name.resize(5, ' ');
    std::string line;
    line.reserve(48 + target.size() + text.size());
    line += stamp;
    line += ' ';
    if (colour) {
        // These are ANSI colour codes indexed by the level's value: none for Off, then red,
        // yellow, green, blue and magenta for Error through Trace.
        static constexpr std::array<std::string_view, 6> codes{"", "31", "33", "32", "34", "35"};
        line += "\x1b[";
        line += codes[std::size_t(level)];
        line += 'm';
        line += name;
        line += "\x1b[0m";
    } else {
        line += name;
    }
    line += ' ';
    line += target;
    line += ": ";
    append_one_line(line, text);
    line += '\n';
    return line;
}

namespace {

constexpr std::string_view redacted = "[redacted]";

bool base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A JWT read through `char_at(i)`, the candidate's i-th character or '\0'
// past its end: three base64url parts, the first an encoded JSON object, so
// "eyJ" (the last part is empty when unsigned). Where it is none, `end` is
// where the reading stopped, and no JWT opens at an index before it either:
// one there shares the run that stopped this one. So a failed candidate is
// skipped whole, and cleaning stays linear however many "eyJ" a text holds.
struct Jwt {
    bool found = false;
    std::size_t end = 0;
};

// Parts 0 and 1 must be non-empty and followed by '.', while part 2 may be empty. For example,
// "eyJa.b.c d" gives found with end 8, stopping at the space. A failure returns the index where
// reading stopped.
template <class CharAt> Jwt read_jwt(CharAt char_at) {
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = i;
        while (base64url(char_at(i)))
            ++i;
        if (part == 2)
            break;
        if (i == start || char_at(i) != '.')
            return {false, i};
        ++i;
    }
    return {true, i};
}

std::string redact_jwts(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    // Every candidate starts with "eyJ", which is base64url, so end is at least 3 and each step
    // moves forward.
    for (std::size_t at = s.find("eyJ"); at != std::string_view::npos; at = s.find("eyJ", at)) {
        const Jwt jwt =
            read_jwt([&](std::size_t i) { return at + i < s.size() ? s[at + i] : '\0'; });
        if (!jwt.found) {
            at += jwt.end;
            continue;
        }
        out.append(s.substr(from, at - from));
        out += redacted;
        from = at = at + jwt.end;
    }
    out.append(s.substr(from));
    return out;
}

// JWTs among bytes dumped as hex digits, two a byte: "eyJ" is 65794a.
std::string redact_hex_jwts(std::string_view s) {
    // This matches "eyJ" written as hex, accepting either case for the last digit.
    const auto starts_jwt = [](std::string_view hex) {
        return hex.size() >= 6 && hex.substr(0, 4) == "6579" && (hex[4] == '4') &&
               (hex[5] == 'a' || hex[5] == 'A');
    };
    // Candidates at odd and at even offsets read different bytes; below
    // this, per parity, one is known to open no JWT.
    std::array<std::size_t, 2> read_up_to{0, 0};
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = s.find("6579"); at != std::string_view::npos; at = s.find("6579", at)) {
        // A candidate below read_up_to for its parity lies within a run that has already failed,
        // so it is skipped without being read.
        if (at < read_up_to[at % 2] || !starts_jwt(s.substr(at))) {
            at += 4;
            continue;
        }
        // The bytes from here while they may belong to a JWT.
        const Jwt jwt = read_jwt([&](std::size_t i) {
            // Character i of the candidate is the byte written by the two digits at at + 2 * i.
            const std::size_t digits = at + 2 * i;
            if (digits + 2 > s.size())
                return '\0';
            unsigned byte = 0;
            const auto [end, failed] =
                std::from_chars(s.data() + digits, s.data() + digits + 2, byte, 16);
            const char c = char(byte);
            // A pair that is not two hex digits, or that decodes to neither base64url nor '.',
            // reads as '\0' and ends the part.
            if (failed != std::errc() || end != s.data() + digits + 2 ||
                (!base64url(c) && c != '.'))
                return '\0';
            return c;
        });
        if (!jwt.found) {
            // end counts bytes, so the digits consumed are twice that.
            read_up_to[at % 2] = at + 2 * jwt.end;
            at += 4;
            continue;
        }
        out.append(s.substr(from, at - from));
        out += redacted;
        from = at = at + 2 * jwt.end;
    }
    out.append(s.substr(from));
    return out;
}

bool ends_value(char c) {
    return std::string_view(" \t\r\n\"'\\,;&)]}<>").find(c) != std::string_view::npos;
}

// Headers, parameters and JSON members whose value is a secret, in lower case.
constexpr std::array<std::string_view, 8> secret_names{
    "authorization", "dpop",          "token",        "access_token",
    "accesstoken",   "refresh_token", "refreshtoken", "key"};

bool secret_name(std::string_view word) {
    return std::any_of(secret_names.begin(), secret_names.end(),
                       [&](std::string_view name) { return equals_ignoring_case(word, name); });
}

// "name: value", "name=value", "\"name\":\"value\"" (escaped too): the value
// goes, and of an authorization its scheme stays.
std::string redact_named(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Names are words of the same characters as base64url.
        if (!base64url(s[i]) || (i > 0 && base64url(s[i - 1]))) {
            out += s[i++];
            continue;
        }
        std::size_t k = i;
        while (k < s.size() && base64url(s[k]))
            ++k;
        const std::string_view word = s.substr(i, k - i);
        const auto skip = [&](std::string_view chars) {
            while (k < s.size() && chars.find(s[k]) != std::string_view::npos)
                ++k;
        };
        std::size_t value = std::string_view::npos;
        if (secret_name(word)) {
            // Quotes, backslashes and spaces are passed over on both sides of the separator. This
            // lets "token: x", "token=x", "\"token\":\"x\"" and its escaped form all reach the
            // value.
            skip("\"\\ ");
            if (k < s.size() && (s[k] == ':' || s[k] == '=')) {
                ++k;
                skip("\"\\ ");
                value = k;
            }
        }
        // A word with no separator after it is copied unchanged, and scanning resumes after it.
        if (value == std::string_view::npos) {
            out.append(word);
            i = i + word.size();
            continue;
        }
        // Example: "Authorization: Bearer abc" keeps "Bearer " and gives "Authorization: Bearer
        // [redacted]". Without a space and a value after the letters, the whole value is redacted.
        if (equals_ignoring_case(word, "authorization")) {
            std::size_t scheme = value;
            while (scheme < s.size() && std::isalpha(static_cast<unsigned char>(s[scheme])))
                ++scheme;
            if (scheme > value && scheme + 1 < s.size() && s[scheme] == ' ' &&
                !ends_value(s[scheme + 1]))
                value = scheme + 1;
        }
        std::size_t end = value;
        // A value that already reads "[redacted]" is passed over, not extended.
        if (s.substr(value).starts_with(redacted))
            end += redacted.size(); // cleaned already
        else
            while (end < s.size() && !ends_value(s[end]))
                ++end;
        out.append(s.substr(i, value - i));
        // An empty value, as in "token= x", gets no marker.
        if (end > value)
            out += redacted;
        i = end;
    }
    return out;
}

} // namespace

std::string redact(std::string_view text) {
    // Each pass works on the previous pass's output. Every pass is linear, so the whole is linear.
    return redact_hex_jwts(redact_jwts(redact_named(text)));
}

void configure(Filter filter, Style style) {
    State& s = state();
    std::unique_lock lock(s.settings_mutex);
    // The maximum is stored under the exclusive lock. The lock-free check in enabled can therefore
    // only reject early, and the filter still makes the final decision.
    s.max_level.store(int(filter.max_level()), std::memory_order_relaxed);
    s.filter = std::move(filter);
    // Whether standard error is a terminal is checked again on each configure.
    s.colour = use_colour(style, ::isatty(STDERR_FILENO) == 1);
}

void init() {
    const char* spec = std::getenv(filter_variable);
    const char* style = std::getenv(style_variable);
    // An unset variable means the default filter. A variable that is set but empty parses to
    // errors only.
    configure(Filter::parse(spec ? std::string_view(spec) : default_filter),
              style ? parse_style(style) : Style::Auto);
}

void set_writer(Writer writer) {
    State& s = state();
    // This is the mutex that write_record holds, so swapping the writer never overlaps a write.
    std::lock_guard lock(s.write_mutex);
    s.writer = std::move(writer);
}

bool enabled(std::string_view target, Level level) {
    State& s = state();
    // Rejects without taking any lock when the level is above every directive.
    if (level == Level::Off || int(level) > s.max_level.load(std::memory_order_relaxed))
        return false;
    std::shared_lock lock(s.settings_mutex);
    return s.filter.enabled(target, level);
}

namespace {

// Writes one record whatever the filter says.
void write_record(std::string_view target, Level level, std::string_view text) {
    State& s = state();
    bool colour;
    {
        // Colour is copied under the shared lock, which is released before redacting and
        // formatting.
        std::shared_lock lock(s.settings_mutex);
        colour = s.colour;
    }
    const std::string line =
        format_line(std::chrono::system_clock::now(), level, target, redact(text), colour);
    // Held across the writer call, so whole lines from different threads never interleave.
    std::lock_guard lock(s.write_mutex);
    if (s.writer)
        s.writer(line);
    else
        write_stderr(line);
}

} // namespace

void log(std::string_view target, Level level, std::string_view text) {
    if (enabled(target, level))
        write_record(target, level, text);
}

namespace {

Level qt_level(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return Level::Debug;
    case QtInfoMsg:
        return Level::Info;
    case QtWarningMsg:
        return Level::Warn;
    case QtCriticalMsg:
    case QtFatalMsg:
        return Level::Error;
    }
    // Reached only for a message type outside the listed ones.
    return Level::Warn;
}

void qt_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const Level level = qt_level(type);
    // Qt aborts after a fatal message; its reason must not be filtered away.
    if (type != QtFatalMsg && !enabled(target::qt, level))
        return;
    std::string text;
    // Qt's "default" category adds nothing, so only named categories prefix the text.
    if (context.category && std::string_view(context.category) != "default") {
        text += context.category;
        text += ": ";
    }
    text += message.toStdString();
    write_record(target::qt, level, text);
}

} // namespace

void install_qt_handler() {
    qInstallMessageHandler(qt_handler);
}

} // namespace logging
