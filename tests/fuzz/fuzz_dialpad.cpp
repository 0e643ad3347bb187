// The dial pad's text steps: each line of the input is a key pressed in turn
// ("back" erases).
#include "dialpad.h"
#include "fuzz.h"
#include "utf8.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::text(data, size);
    std::string digits;
    while (!rest.empty()) {
        const auto [key, after] = fuzz::split_line(rest);
        rest = after;
        const std::string before = digits;
        digits = desk::typed(digits, key);
        // UTF-8 is required only when both the text and the key were valid, since bad bytes can
        // arrive in either one.
        if (utf8::valid(before) && utf8::valid(key))
            fuzz::check(utf8::valid(digits), "typing keeps the text UTF-8");
        if (key != "back")
            fuzz::check(digits == before || digits == before + std::string(key),
                        "a key is appended whole or not at all");
        // The result is discarded: every key only has to pass through dial_number without
        // crashing.
        static_cast<void>(desk::dial_number(key));
        const std::string shorter = desk::erased(digits);
        // Empty text may erase to itself. Otherwise erasing must drop at least one byte and leave
        // a prefix of the text.
        fuzz::check(shorter.size() < digits.size() || digits.empty(), "erasing shortens the text");
        fuzz::check(digits.starts_with(shorter), "erasing takes off the end only");
    }
    return 0;
}
