#pragma once
// The process logger: one global logger writing lines to standard error.
// Records carry a target (module) and a level; a filter read from
// TELLVANE_LOG decides which get through, TELLVANE_LOG_STYLE the colours.
// Every function here may be called from any thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logging {

// Ordered from the most to the least severe; Off lets nothing through.
enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

// The targets of the program's modules.
namespace target {
inline constexpr std::string_view app = "tellvane";
inline constexpr std::string_view desk = "tellvane::desk";
inline constexpr std::string_view tray = "tellvane::tray";
inline constexpr std::string_view ringer = "tellvane::ringer";
inline constexpr std::string_view links = "tellvane::links";
inline constexpr std::string_view autostart = "tellvane::autostart";
inline constexpr std::string_view qt = "tellvane::qt";
inline constexpr std::string_view sound = "tellvane::sound";
inline constexpr std::string_view livekit = "livekit";
} // namespace target

inline constexpr const char* filter_variable = "TELLVANE_LOG";
inline constexpr const char* style_variable = "TELLVANE_LOG_STYLE";
inline constexpr std::string_view default_filter = "tellvane=info,livekit=warn";

// "error", "warn", "info", "debug", "trace" and "off", in any letter case.
std::optional<Level> parse_level(std::string_view word);
std::string_view level_name(Level level);

// Comma-separated directives, each "target=level" or a bare level (the level
// of targets no directive names). A directive whose level is unknown, or
// whose target is empty, is skipped. A target covers itself and the targets
// below it at "::" boundaries; the longest covering target decides. Without
// a single usable directive, errors of every target get through.
class Filter {
public:
    Filter() = default;
    static Filter parse(std::string_view spec);

    // The most verbose level let through for the target.
    Level level_for(std::string_view target) const;
    bool enabled(std::string_view target, Level level) const;
    // The most verbose level let through for any target.
    Level max_level() const { return max_; }

private:
    Level fallback_ = Level::Off;
    std::vector<std::pair<std::string, Level>> directives_; // longest target first
    Level max_ = Level::Off;
};

enum class Style { Auto, Always, Never };
// "auto", "always", "never"; anything else reads as auto.
Style parse_style(std::string_view word);
// Auto colours exactly when standard error is a terminal.
bool use_colour(Style style, bool stderr_is_tty);

// One line as written, newline included. Time in UTC with milliseconds. The
// text stays on its line, however it came: its line breaks, C0 and C1
// controls and DEL, its bidirectional controls and its bytes that are not
// UTF-8 are written as escapes ("\n", "\x1b", "\u202e", "\xff").
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view text, bool colour);

// The text with each credential it holds replaced by "[redacted]": JWTs,
// also where a record dumps bytes as hex (the media library's WebSocket
// frames, which bring a fresh room token); the value of an authorization or
// DPoP header after its scheme; and the value of a token or key parameter,
// header or JSON member. Every record is written so cleaned, whatever its
// level: the media library's trace records carry the room token. Takes
// time linear in the text's length.
std::string redact(std::string_view text);

// Reads the two variables and makes them the logger's settings. Until this
// runs the logger uses the default filter and the auto style.
void init();
// Replaces the settings by these (init uses it).
void configure(Filter filter, Style style);

// Where finished lines go; an empty writer restores standard error.
using Writer = std::function<void(std::string_view line)>;
void set_writer(Writer writer);

// Cheap enough to ask before building an expensive text.
bool enabled(std::string_view target, Level level);

void log(std::string_view target, Level level, std::string_view text);
inline void error(std::string_view target, std::string_view text) {
    log(target, Level::Error, text);
}
inline void warn(std::string_view target, std::string_view text) {
    log(target, Level::Warn, text);
}
inline void info(std::string_view target, std::string_view text) {
    log(target, Level::Info, text);
}
inline void debug(std::string_view target, std::string_view text) {
    log(target, Level::Debug, text);
}
inline void trace(std::string_view target, std::string_view text) {
    log(target, Level::Trace, text);
}

// Routes Qt's own messages into the logger under target::qt.
void install_qt_handler();

} // namespace logging
