/*
 * Helpers for tests that change process state. ScopedEnv and CommaNumbers put back an environment
 * variable or the LC_NUMERIC locale in their destructors, and TempDir and ClosedPort own a folder
 * and a bound socket. run spawns a program with the current environment and waits for it to end.
 * launch_entry and entry_argv drive Python scripts through run and read their output back with
 * read_lines.
 */
#include "scratch.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tellvane_test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copy the old value now: the pointer getenv returns may not stay valid after the setenv or
    // unsetenv below.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
    char name[] = "/tmp/tellvane-test-XXXXXX";
    if (!::mkdtemp(name))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat is used rather than stat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void write_script(const std::string& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp looks args[0] up on PATH and passes this process's environ, so variables set by
    // ScopedEnv reach the child.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    // A child killed by a signal also gives -1, the same as a failed spawn or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

constexpr const char* comma_locale = "de_DE.UTF-8";

bool numbers_have_a_comma(const char* locale) {
    return std::setlocale(LC_NUMERIC, locale) != nullptr &&
           std::string_view(std::localeconv()->decimal_point) == ",";
}

// Empty when the comma locale can be set; else why not. Leaves LC_NUMERIC
// as it found it.
std::string make_comma_locale() {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // This is static so the folder holding the built locale outlives this call, because LOCPATH
    // keeps naming it for the rest of the run.
    static std::unique_ptr<TempDir> folder;
    std::string why;
    if (!numbers_have_a_comma(comma_locale)) {
        folder = std::make_unique<TempDir>();
        // The output is named after the locale, so once LOCPATH names the folder, setlocale with
        // that same name can find it.
        const std::string made = *folder / comma_locale;
        if (run({"localedef", "-i", "de_DE", "-f", "UTF-8", made}) != 0 || !exists(made))
            why = std::string("localedef can't make ") + comma_locale +
                  " (it needs the locales package)";
        else if (::setenv("LOCPATH", folder->path().c_str(), 1) != 0 ||
                 !numbers_have_a_comma(comma_locale))
            why = std::string("the C library does not take the ") + comma_locale +
                  " that localedef made";
    }
    // numbers_have_a_comma switches LC_NUMERIC whenever it succeeds, so the locale read at the
    // start is put back here.
    std::setlocale(LC_NUMERIC, before.c_str());
    return why;
}

} // namespace

CommaNumbers::CommaNumbers() : before_(std::setlocale(LC_NUMERIC, nullptr)) {
    // As a function-local static, the locale is checked or built only on the first construction,
    // and every later object reuses the same answer.
    static const std::string why = make_comma_locale();
    why_not_ = why;
    if (why_not_.empty())
        std::setlocale(LC_NUMERIC, comma_locale);
}

CommaNumbers::~CommaNumbers() {
    std::setlocale(LC_NUMERIC, before_.c_str());
}

ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address keeps port 0, so bind picks any free port and getsockname reads back which one.
    // Nothing calls listen, so connections to it are refused.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!exists(path)) {
        // The clock is checked only after a failed look, so a file that is already there counts
        // even with a zero limit. Looks come every 10 ms.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

std::optional<std::vector<std::string>> read_lines(const std::string& path) {
    const auto text = read_text(path);
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    // getline drops each newline and adds no empty line after a final one: "a\nb\n" gives {"a",
    // "b"}.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

void write_recorder(const std::string& path, const std::string& record_file) {
    // The lines go to a side file that mv then renames onto record_file, so anyone waiting for
    // record_file never sees it half written.
    write_script(path,
                 "out='" + record_file +
                     "'\n"
                     "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                     " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
}

std::optional<std::vector<std::string>> launch_entry(const std::string& entry,
                                                     const std::vector<std::string>& uris,
                                                     const std::string& record_file) {
    static const std::string script =
        "import sys, gi\n"
        "gi.require_version('Gio', '2.0')\n"
        "from gi.repository import Gio\n"
        "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
        "if info is None: sys.exit(3)\n"
        "sys.exit(0 if info.launch_uris(sys.argv[2:], None) else 4)\n";
    // In the script, sys.argv[1] is the entry and the rest are URIs. It exits 3 when the entry
    // does not load and 4 when launching fails, and run reports either one as nonzero.
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, entry};
    argv.insert(argv.end(), uris.begin(), uris.end());
    ::unlink(record_file.c_str());
    // The launcher can return before the started program writes, and any old record was removed
    // above, so only a fresh record is waited for, up to ten seconds.
    if (run(argv) != 0 || !wait_for_file(record_file, std::chrono::seconds(10)))
        return std::nullopt;
    return read_lines(record_file);
}

std::optional<std::vector<std::string>> entry_argv(const std::string& entry,
                                                   const std::optional<std::string>& uri,
                                                   const std::string& out_file) {
    // A whole %u argument disappears when there is no URI. Inside other arguments %% becomes % and
    // %u becomes the URI or nothing, while any other code is dropped, so "a%xb" gives "ab". The
    // lines go to sys.argv[2].
    static const std::string script =
        "import sys, gi\n"
        "gi.require_version('GLib', '2.0')\n"
        "from gi.repository import GLib\n"
        "kf = GLib.KeyFile()\n"
        "kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
        "ok, args = GLib.shell_parse_argv(kf.get_string('Desktop Entry', 'Exec'))\n"
        "uri = sys.argv[3] if len(sys.argv) > 3 else None\n"
        "out = []\n"
        "for a in args:\n"
        "    if a == '%u':\n"
        "        out += [uri] if uri is not None else []\n"
        "        continue\n"
        "    r, i = '', 0\n"
        "    while i < len(a):\n"
        "        if a[i] == '%' and i + 1 < len(a):\n"
        "            r += {'%': '%', 'u': uri or ''}.get(a[i + 1], '')\n"
        "            i += 2\n"
        "        else:\n"
        "            r += a[i]\n"
        "            i += 1\n"
        "    out.append(r)\n"
        "open(sys.argv[2], 'w').write(''.join(x + '\\n' for x in out))\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, entry, out_file};
    if (uri)
        argv.push_back(*uri);
    ::unlink(out_file.c_str());
    // Any nonzero exit, such as the script raising on an entry with no Exec key, gives nothing.
    if (run(argv) != 0)
        return std::nullopt;
    return read_lines(out_file);
}

} // namespace tellvane_test
