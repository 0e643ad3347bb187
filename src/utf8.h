#pragma once
// UTF-8 checks for bytes that come from outside: the environment, program
// paths, sockets and links.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

bool valid(std::string_view bytes);

// The character the bytes open with and the length of its sequence; a
// length of 0 where that sequence is ill-formed (or there are no bytes).
struct Character {
    char32_t code = 0;
    std::size_t length = 0;
};
Character first(std::string_view bytes);

// The bytes as text, each ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends).
std::string lossy(std::string_view bytes);

// UTF-8 text as a QString.
QString qstring(std::string_view text);

// An environment variable's value; none when unset or not UTF-8.
std::optional<std::string> env(const char* name);

} // namespace utf8
