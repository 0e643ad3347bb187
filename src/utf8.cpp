/*
 * One scanner, sequence, finds the length of each well-formed UTF-8 sequence, and valid, first and
 * lossy all walk their input with it; env admits an environment value only if valid accepts it.
 * The scanner rejects overlong forms, surrogates and code points above U+10FFFF by narrowing the
 * range allowed for the second byte after the leads E0, ED, F0 and F4.
 */
#include "utf8.h"

#include <cstdlib>

namespace utf8 {
namespace {

// Length of the well-formed sequence at the start of s, or 0 and the length
// of the maximal ill-formed subpart (at least 1) in bad.
std::size_t sequence(std::string_view s, std::size_t& bad) {
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    const unsigned char lead = b(0);
    // bad counts the bytes of the well-formed prefix, so a failing byte or a cut-off sequence is
    // replaced only as far as the bytes seen: E2 82 then end gives bad 2, while E0 80 gives bad 1
    // because 80 is below A0.
    bad = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        // Continuation bytes, the overlong leads C0 and C1, and F5 to FF start no sequence.
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size())
            return 0;
        const unsigned char c = b(i);
        if (c < low || c > high)
            return 0;
        low = 0x80;
        high = 0xbf;
        bad = i + 1;
    }
    return length;
}

} // namespace

bool valid(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t bad;
        const std::size_t n = sequence(bytes, bad);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

Character first(std::string_view bytes) {
    if (bytes.empty())
        return {};
    std::size_t bad;
    const std::size_t n = sequence(bytes, bad);
    if (n == 0)
        return {};
    static constexpr unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    // For C3 A9: 0xC3 & 0x1f is 3, and (3 << 6) | 0x29 gives U+00E9.
    char32_t code = static_cast<unsigned char>(bytes[0]) & lead_bits[n];
    for (std::size_t i = 1; i < n; ++i)
        code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3f);
    return {code, n};
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad;
        const std::size_t n = sequence(bytes, bad);
        if (n == 0) {
            out += "\xef\xbf\xbd";
            bytes.remove_prefix(bad);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !valid(value))
        return std::nullopt;
    return std::string(value);
}

} // namespace utf8
