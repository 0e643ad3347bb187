/*
 * Reads pairing links of the quelbrin-agent scheme and makes the program that scheme's desktop
 * handler. parse splits the query after the pair prefix into key=value segments, decode turns each
 * value into text, and verdict accepts a link only when its host and the engine URL match once
 * both are brought to one form. register_scheme writes a desktop entry under HOME only when its
 * content differs from the file's, then runs xdg-mime; every failure on that path returns without
 * a word.
 */
#include "links.h"

#include "desktop_entry.h"
#include "logging.h"
#include "utf8.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawnp so that xdg-mime runs with this process's environment.
extern char** environ;

namespace links {
namespace {

// Only the pair action is read; any other link of the scheme fails parse.
constexpr std::string_view pair_prefix = "quelbrin-agent://pair?";

// -1 marks a character that is not a hex digit, so decode keeps the '%' as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string same_service_form(std::string_view url) {
    std::string s(without_trailing_slashes(url));
    constexpr std::string_view local = "://localhost", loopback = "://127.0.0.1";
    // The next search starts past the text just put in.
    for (auto at = s.find(local); at != std::string::npos; at = s.find(local, at + loopback.size()))
        s.replace(at, local.size(), loopback);
    return s;
}

// Components are compared whole: "/usr/bin" lies under /usr, "/usrx" not.
bool under_usr(std::string_view path) {
    // A relative path never counts as under /usr.
    if (!path.starts_with('/'))
        return false;
    while (true) {
        while (path.starts_with('/'))
            path.remove_prefix(1);
        const auto end = path.find('/');
        const std::string_view first = path.substr(0, end);
        // "." components are skipped, so "/./usr/bin" counts; an empty first component (path "/")
        // gives false.
        if (first == ".")
            path.remove_prefix(first.size());
        else
            return first == "usr";
    }
}

void run_xdg_mime() {
    char tool[] = "xdg-mime", verb[] = "default", entry[] = "quelbrin-tellvane.desktop",
         mime[] = "x-scheme-handler/quelbrin-agent";
    // posix_spawnp takes non-const strings, hence the arrays.
    char* argv[] = {tool, verb, entry, mime, nullptr};
    pid_t pid;
    if (::posix_spawnp(&pid, tool, nullptr, nullptr, argv, environ) != 0)
        return;
    int status;
    // Reaps the child, retrying on EINTR; its exit status is not looked at.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string_view without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

std::optional<std::string> from_args(std::span<const std::string> args) {
    // Starts at 1 to pass over the program path.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (std::string_view(args[i]).starts_with(scheme_prefix))
            return args[i];
    return std::nullopt;
}

std::string decode(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // A '%' without two hex digits after it, such as "%4g" or a '%' near the end, stays
        // literal.
        if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
            hex_value(raw[i + 2]) >= 0) {
            // "%2F" gives 2*16+15 = 47, the byte '/'.
            bytes += char(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else if (c == '+') {
            bytes += ' ';
        } else {
            bytes += c;
        }
    }
    return utf8::lossy(bytes);
}

std::optional<Link> parse(std::string_view link) {
    if (!link.starts_with(pair_prefix))
        return std::nullopt;
    std::string_view rest = link.substr(pair_prefix.size());
    std::optional<std::string> code, host;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view segment = rest.substr(0, amp);
        const auto eq = segment.find('=');
        // A segment without '=' fails the whole link, including the empty one left by "&&" or a
        // final "&".
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = segment.substr(0, eq), value = segment.substr(eq + 1);
        // Unknown keys are ignored; a repeated key's later value wins.
        if (key == "code")
            code = decode(value);
        else if (key == "host")
            host = decode(value);
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    // Empty values still count as present.
    if (!code || !host)
        return std::nullopt;
    return Link{std::move(*code), std::string(without_trailing_slashes(*host))};
}

bool trusted(std::string_view host, std::string_view engine_url) {
    return same_service_form(host) == same_service_form(engine_url);
}

Verdict verdict(const Link& link, std::string_view engine_url) {
    if (trusted(link.host, engine_url))
        return UseCode{link.code};
    return Refuse{"This link is for another Quelbrin (" + link.host + "); it was not used."};
}

std::string entry_content(std::string_view program) {
    std::string s = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Quelbrin Tellvane\n"
                    "Exec=";
    s += desktop_entry::quoted_argument(program);
    // %u hands the clicked link over as one argument, which from_args then finds.
    s += " %u\n"
         "Icon=phone\n"
         "Terminal=false\n"
         "NoDisplay=false\n"
         "Categories=Office;Telephony;\n"
         "MimeType=x-scheme-handler/quelbrin-agent;\n";
    return s;
}

void register_scheme() {
    const auto raw = desktop_entry::program_path();
    if (!raw || under_usr(*raw))
        return;
    const char* home = std::getenv("HOME");
    // An empty HOME would put the entry under the root folder.
    if (!home || !*home || !utf8::valid(home))
        return;
    const auto program = desktop_entry::display_path(*raw);
    if (!program.ok())
        return;
    const std::string folder = std::string(home) + "/.local/share/applications";
    const std::string file = folder + "/" + std::string(entry_name);
    const std::string content = entry_content(*program);
    // Unchanged content returns before any write, so xdg-mime runs only when the entry changes.
    if (desktop_entry::read_file(file) == content)
        return;
    (void)desktop_entry::make_folders(folder);
    if (!desktop_entry::write_file(file, content).ok())
        return;
    run_xdg_mime();
    logging::info(logging::target::links, "quelbrin-agent:// links now open Tellvane");
}

} // namespace links
