// The Exec quoting of the desktop entry: a path quoted (or left bare) and
// then read back the way a desktop reads an Exec argument gives the path.
#include "desktop_entry.h"
#include "fuzz.h"

#include <optional>
#include <string>

namespace {

// A desktop's reading of one Exec argument: the string value's escapes
// first, then the quoting, then "%%".
std::optional<std::string> unquote(std::string_view arg) {
    std::string value;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] != '\\') {
            value += arg[i];
            continue;
        }
        if (++i == arg.size())
            return std::nullopt;
        switch (arg[i]) {
        case 's':
            value += ' ';
            break;
        case 'n':
            value += '\n';
            break;
        case 't':
            value += '\t';
            break;
        case 'r':
            value += '\r';
            break;
        case '\\':
            value += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    std::string word;
    if (value.starts_with('"')) {
        if (value.size() < 2 || !value.ends_with('"'))
            return std::nullopt;
        const std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            if (c == '"' || c == '`' || c == '$')
                return std::nullopt; // must have been escaped
            if (c == '\\') {
                if (++i == inner.size())
                    return std::nullopt;
                const char e = inner[i];
                if (e != '"' && e != '`' && e != '$' && e != '\\')
                    return std::nullopt;
                word += e;
            } else {
                word += c;
            }
        }
    } else {
        word = value;
    }
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        out += word[i];
        if (word[i] == '%') {
            if (i + 1 == word.size() || word[i + 1] != '%')
                return std::nullopt; // a field code
            ++i;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<std::string> path = desktop_entry::display_path(fuzz::text(data, size));
    if (!path)
        return 0;
    for (const std::string& arg :
         {desktop_entry::quoted_argument(*path), desktop_entry::argument(*path)}) {
        fuzz::check(arg.find('\n') == std::string::npos, "an argument stays on its line");
        fuzz::check(unquote(arg) == *path, "the argument reads back as the path");
    }
    return 0;
}
