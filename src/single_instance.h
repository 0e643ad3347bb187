#pragma once
// One running instance per user: the first start listens on an abstract
// Unix socket named after the user, later starts hand it one line and exit.
// Plain POSIX, usable before any Qt object exists.

#include "error.h"
#include "links.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace single_instance {

// Longest line a connection may bring; a longer one is dropped.
inline constexpr std::size_t max_line = 8192;
// How long one connection may take to bring its line.
inline constexpr int line_timeout_ms = 2000;
// How long a start waits for an instance that is ending to be gone: it ends
// within its shutdown limit and a second more.
inline constexpr std::chrono::milliseconds ending_wait{8000};

// "quelbrin-tellvane-{}.sock" with USER (when valid text, even empty), else
// USERNAME, else "agent".
std::string name();
std::string name_for(const char* user, const char* username);

// "pair {}" with the link when there is one, else "show".
std::string message_for(const std::optional<std::string>& link);

// The listening socket; closed when dropped.
class Listener {
public:
    explicit Listener(int fd) : fd_(fd) {}
    Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();
    int fd() const { return fd_; }
    // The socket stays open, unowned, until the process ends.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Handed over (nothing: the running instance of this user took the
// message), claimed (the listener), or an error: the name could be neither
// reached nor listened on, or another user's process holds it. A name that
// is taken but not listened on is an instance that is ending: the start
// waits for it to be gone, at most `wait`.
Result<std::optional<Listener>> claim(std::string_view message);
Result<std::optional<Listener>> claim(std::string_view message, std::string_view socket_name,
                                      std::chrono::milliseconds wait = ending_wait);

// What listen() serves. end() takes no more lines, for good, while the name
// stays taken until the process ends: a later start then waits for that end
// instead of handing its line to a window that is going. Safe from any
// thread.
class Serving {
public:
    explicit Serving(int fd) : fd_(fd) {}
    void end() const;

private:
    int fd_;
};

// Serves the listener on a detached thread for the life of the process, or
// until end(). Each connection of this user that brings one line of UTF-8
// in time gives on_line the line, trimmed, on that thread.
using LineHandler = std::function<void(std::string line)>;
Result<Serving> listen(Listener listener, LineHandler on_line);

// One line from a connection as listen() reads it, trimmed: up to the first
// newline or the end of the stream. Nothing when it comes too late, is too
// long or is not UTF-8.
std::optional<std::string> read_line(int fd);

// What the instance does with a line besides raising its window: a "pair "
// line while the pairing screen shows, whose link parses, gives the link's
// verdict; everything else gives nothing.
std::optional<links::Verdict> link_to_use(std::string_view line, std::string_view screen,
                                          std::string_view engine_url);

} // namespace single_instance
