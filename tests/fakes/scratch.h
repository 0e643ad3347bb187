#pragma once
// Scratch space for tests that touch the environment and the file system:
// variables restored afterwards, temporary folders, small files, programs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tellvane_test {

// Sets or unsets one environment variable; the old value comes back when
// the object goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_text(const std::string& path, const std::string& content);
std::optional<std::string> read_text(const std::string& path);
bool exists(const std::string& path);
// Writes an executable shell script (folders made as needed).
void write_script(const std::string& path, const std::string& body);

// Runs a program to its end with the given arguments; its exit status, or
// -1 when it could not run.
int run(const std::vector<std::string>& argv);

// While this lives the C library reads and writes numbers as in a locale
// whose decimal point is a comma, de_DE.UTF-8, as a user's locale may have
// it; the numbers' locale before comes back after. Where the system has no
// such locale, the first use builds it with localedef (the locales package)
// into a folder of the test run's own, which LOCPATH names from then on.
class CommaNumbers {
public:
    CommaNumbers();
    ~CommaNumbers();
    CommaNumbers(const CommaNumbers&) = delete;
    CommaNumbers& operator=(const CommaNumbers&) = delete;
    // Empty when numbers have a comma now; else why they can't.
    const std::string& why_not() const { return why_not_; }

private:
    std::string before_, why_not_;
};

// A port on 127.0.0.1 where connections are refused: bound, so no other
// test or process can take it while this lives, but never listening. A port
// freed by closing a server can be handed to a test running alongside.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // 0 when no port could be bound.
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Waits until the file exists, for at most the limit.
bool wait_for_file(const std::string& path, std::chrono::milliseconds limit);

// Writes a program that records how it was started: $0, then each
// argument, one a line, into record_file.
void write_recorder(const std::string& path, const std::string& record_file);

// Opens a desktop entry the way the desktop does (GLib's entry reader and
// launcher), with the URIs; the lines the recorder wrote, or nothing when
// the entry did not load or launch.
std::optional<std::vector<std::string>> launch_entry(const std::string& entry,
                                                     const std::vector<std::string>& uris,
                                                     const std::string& record_file);

// The argv an entry's Exec line stands for, read with GLib's key-file
// reader and shell parser, field codes expanded ("%%" to "%", "%u" to the
// URI or nothing). GLib's launcher refuses a program whose path holds "%",
// so this is how such paths are checked.
std::optional<std::vector<std::string>> entry_argv(const std::string& entry,
                                                   const std::optional<std::string>& uri,
                                                   const std::string& out_file);

} // namespace tellvane_test
