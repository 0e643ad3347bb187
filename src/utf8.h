#pragma once
// UTF-8 checks for bytes that come from outside: the environment, program
// paths, sockets and links.

#include <string>
#include <string_view>

namespace utf8 {

bool valid(std::string_view bytes);

// The bytes as text, each ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends).
std::string lossy(std::string_view bytes);

} // namespace utf8
