#pragma once
// Start at login: an XDG autostart entry that runs the program hidden.

#include "error.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace autostart {

inline constexpr std::string_view entry_name = "Quelbrin Tellvane";
inline constexpr std::string_view background_flag = "--background";

// HOME when it is set and not empty, else the home of the user database.
std::optional<std::string> home_folder();

// "{home}/.config/autostart/Quelbrin Tellvane.desktop"
Result<std::string> entry_path();

// The entry's content for a program path already in its display form.
std::string entry_content(std::string_view program);

// Writes the entry unless one exists, whatever it names. Logs the outcome;
// never fails.
void ensure_enabled();

// Any argument, the program path included, is exactly "--background".
bool started_at_login(std::span<const std::string> args);

} // namespace autostart
