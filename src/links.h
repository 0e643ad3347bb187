#pragma once
// Pairing links of the quelbrin-agent scheme: finding one among the
// arguments, reading it, checking its service, and registering the program
// as the scheme's handler.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace links {

inline constexpr std::string_view scheme_prefix = "quelbrin-agent://";
inline constexpr std::string_view entry_name = "quelbrin-tellvane.desktop";

struct Link {
    std::string code;
    std::string host;
    bool operator==(const Link&) const = default;
};

// The first argument after the program path (args[0]) that starts with
// the scheme; the whole argument.
std::optional<std::string> from_args(std::span<const std::string> args);

// The URL without the slashes at its end.
std::string_view without_trailing_slashes(std::string_view url);

// Nothing unless the text is a well-formed pairing link with both keys.
std::optional<Link> parse(std::string_view link);

// One raw query value: percent escapes and "+" decoded, then read as UTF-8.
std::string decode(std::string_view raw);

// Whether a link's host and the engine URL name the same service.
bool trusted(std::string_view host, std::string_view engine_url);

// What a parsed link comes to: its code for the pairing-code channel, or
// the pairing screen's message when it names another service.
struct UseCode {
    std::string code;
    bool operator==(const UseCode&) const = default;
};
struct Refuse {
    std::string message;
    bool operator==(const Refuse&) const = default;
};
using Verdict = std::variant<UseCode, Refuse>;
Verdict verdict(const Link& link, std::string_view engine_url);

// The entry's content for a program path already in its display form.
std::string entry_content(std::string_view program);

// Makes the desktop open quelbrin-agent links with this program. Logs
// success; silent about every failure.
void register_scheme();

} // namespace links
