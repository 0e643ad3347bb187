/*
 * Makes the program start at login by writing an XDG autostart desktop entry under the user's
 * config folder that runs it with the background flag, and spots that flag at startup.
 * `ensure_enabled` finds the program path, leaves any existing non-empty entry alone, and
 * otherwise creates the folders and writes the entry, only logging failures.
 */
#include "autostart.h"

#include "desktop_entry.h"
#include "logging.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace autostart {

// An empty HOME counts as unset; the user database lookup sizes its buffer from sysconf, or 16384
// bytes when sysconf gives no usable size.
std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

Result<std::string> entry_path() {
    const auto home = home_folder();
    if (!home)
        return Error("Failed to find home directory");
    return *home + "/.config/autostart/" + std::string(entry_name) + ".desktop";
}

// `program` must already be in display form; it goes through `desktop_entry::argument` and is
// followed by a space and the background flag on the Exec line.
std::string entry_content(std::string_view program) {
    std::string s = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Version=1.0\n"
                    "Name=";
    s += entry_name;
    s += "\nComment=";
    s += entry_name;
    s += " startup script\nExec=";
    s += desktop_entry::argument(program);
    s += ' ';
    s += background_flag;
    s += "\nStartupNotify=false\nTerminal=false";
    return s;
}

namespace {

Status write_entry(std::string_view raw_program) {
    auto path = entry_path();
    if (!path.ok())
        return std::move(path).error();
    const auto program = desktop_entry::display_path(raw_program);
    if (!program.ok())
        return program.error();
    // The folder is everything before the last slash, which `entry_path` always includes.
    const std::string folder = path->substr(0, path->rfind('/'));
    if (auto made = desktop_entry::make_folders(folder); !made.ok())
        return made;
    return desktop_entry::write_file(*path, entry_content(*program));
}

} // namespace

void ensure_enabled() {
    const auto program = desktop_entry::program_path();
    if (!program)
        return;
    // When the path cannot be found, this check is skipped and `write_entry` fails on the same
    // lookup, so the failure is logged.
    if (const auto path = entry_path(); path.ok()) {
        // An empty entry is what a write cut short by a full disk once left:
        // it starts nothing, so it counts as none.
        struct stat st;
        // A missing path leads to a write and a non-empty file is kept; a directory or any other
        // non-regular file also counts as an existing entry.
        if (::stat(path->c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0))
            return;
    }
    if (const auto written = write_entry(*program); written.ok())
        logging::info(logging::target::autostart, "Tellvane will start at login");
    else
        logging::warn(logging::target::autostart,
                      "could not set start at login: " + written.error().text());
}

// Only an exact match counts: "--background=1" does not.
bool started_at_login(std::span<const std::string> args) {
    for (const auto& arg : args)
        if (arg == background_flag)
            return true;
    return false;
}

} // namespace autostart
