#pragma once
// Pieces shared by the two desktop entries the program writes: the path of
// the program they run and the quoting of their Exec lines.

#include "error.h"

#include <optional>
#include <string>
#include <string_view>

namespace desktop_entry {

// APPIMAGE when it is set, else the running executable; raw bytes.
std::optional<std::string> program_path();

// The path as it goes into an entry: invalid UTF-8 replaced by U+FFFD.
// Refused when it holds a control character (a newline would start a new
// line of the entry).
Result<std::string> display_path(std::string_view raw);

// One Exec argument in double quotes, escaped for the quoting and for the
// string value around it, with "%" doubled.
std::string quoted_argument(std::string_view arg);
// The same, but left bare when nothing in it needs quoting.
std::string argument(std::string_view arg);

// Creates the folder and its parents (0777 before the umask); an existing
// folder counts as success.
Status make_folders(const std::string& path);
// Writes the file whole or not at all: a temporary file in its folder, then
// renamed over it. Every file the program writes goes through here.
Status write_file(const std::string& path, std::string_view content);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

} // namespace desktop_entry
