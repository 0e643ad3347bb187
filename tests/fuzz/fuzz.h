#pragma once
// What every fuzz target shares: the input as text, and a check that ends
// the run (a finding) when a property does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The text before the first newline and the text after it.
inline std::pair<std::string_view, std::string_view> split_line(std::string_view s) {
    const auto nl = s.find('\n');
    if (nl == std::string_view::npos)
        return {s, {}};
    return {s.substr(0, nl), s.substr(nl + 1)};
}

} // namespace fuzz
