/*
 * Keeps one instance per user over an abstract Unix socket. claim() first tries to connect and
 * hand its line to a running instance, and binds and listens itself only when nobody answers.
 * listen() moves the Listener onto a detached thread, whose serve() loop accepts connections,
 * checks that the peer is the same user, reads one line with read_line() and hands it to the
 * callback. Serving::end() shuts the socket down, which makes the blocked accept fail with EINVAL.
 * serve() then releases the descriptor so the name stays bound until the process exits.
 */
#include "single_instance.h"

#include "posix.h"
#include "screen.h"
#include "utf8.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace single_instance {
namespace {

// The abstract namespace leaves one byte of sun_path for the leading zero.
constexpr std::size_t max_name = sizeof(sockaddr_un::sun_path) - 1;

// Closes a client or accepted descriptor on every return path; release() hands it back to be
// closed at once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Error socket_error(std::string_view socket_name, int code) {
    return Error("can't claim the instance socket \"" + std::string(socket_name) + "\"",
                 {std::strerror(code)});
}

// The process at the other end runs as the same user as this one.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // A failed call or a short result counts as another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

// Write errors are dropped: claim() reports the handover as made whatever send returned.
void send_all(int fd, std::string_view bytes) {
    // A peer gone is an error here, not a signal.
    (void)posix::write_all(bytes, [fd](const char* data, std::size_t size) {
        return ::send(fd, data, size, MSG_NOSIGNAL);
    });
}

// Strips C whitespace from both ends; a string of only whitespace gives an empty view. This is
// where read_line() loses its newline.
std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

void serve(Listener& listener, const LineHandler& on_line) {
    while (true) {
        const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        // Ended: the socket stays open, and the name taken, with the process.
        if (accepted < 0 && errno == EINVAL) {
            (void)listener.release();
            return;
        }
        // Any other accept failure is skipped and the loop accepts again.
        if (accepted < 0)
            continue;
        Fd connection(accepted);
        // A peer of another user is dropped unread; the Fd closes it when the loop goes on.
        if (!same_user(connection.get()))
            continue;
        auto line = read_line(connection.get());
        ::close(connection.release());
        if (line)
            on_line(std::move(*line));
    }
}

} // namespace

std::optional<std::string> read_line(int fd) {
    using clock = std::chrono::steady_clock;
    // The deadline covers the whole line, not each read. A peer that trickles one byte a second is
    // dropped after two seconds, whatever it has sent.
    const auto deadline = clock::now() + std::chrono::milliseconds(line_timeout_ms);
    std::string line;
    char buf[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero is the deadline passing and negative a poll error; both drop the line.
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        const std::size_t old = line.size();
        line.append(buf, std::size_t(n));
        const auto newline = line.find('\n', old);
        if (newline != std::string::npos) {
            // The newline's index is the count of bytes before it: 8192 bytes and then a newline
            // pass, 8193 do not. The resize cuts off anything sent after the newline.
            if (newline > max_line)
                return std::nullopt;
            line.resize(newline + 1);
            break;
        }
        // With no newline yet, more than max_line bytes is refused without waiting for the stream
        // to end.
        if (line.size() > max_line)
            return std::nullopt;
    }
    // Checked on the untrimmed line; invalid bytes anywhere drop it.
    if (!utf8::valid(line))
        return std::nullopt;
    return std::string(trim(line));
}

std::string name_for(const char* user, const char* username) {
    std::string who = "agent";
    // A null or invalid USER falls through to USERNAME, but a valid empty USER is used, giving
    // "quelbrin-tellvane-.sock".
    if (user && utf8::valid(user))
        who = user;
    else if (username && utf8::valid(username))
        who = username;
    return "quelbrin-tellvane-" + who + ".sock";
}

std::string name() {
    return name_for(std::getenv("USER"), std::getenv("USERNAME"));
}

std::string message_for(const std::optional<std::string>& link) {
    return link ? "pair " + *link : "show";
}

Listener& Listener::operator=(Listener&& other) noexcept {
    // Self-move is a no-op; otherwise the socket held here is closed before the other one's is
    // taken.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::optional<Listener>> claim(std::string_view message) {
    return claim(message, name());
}

Result<std::optional<Listener>> claim(std::string_view message, std::string_view socket_name,
                                      std::chrono::milliseconds wait) {
    // A name longer than max_name, or one holding a zero byte, is refused before any socket is
    // made.
    if (socket_name.size() > max_name || socket_name.find('\0') != std::string_view::npos)
        return Error("the instance socket name \"" + std::string(socket_name) +
                     "\" is not a usable abstract socket name");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialization, which selects the abstract namespace;
    // the name follows with no terminator.
    std::memcpy(addr.sun_path + 1, socket_name.data(), socket_name.size());
    // Abstract names match by exact length, so the length counts only the leading zero and the
    // name's bytes, not the rest of sun_path.
    const auto addr_len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);

    const auto give_up = std::chrono::steady_clock::now() + wait;
    // Each round tries to connect before it binds. When two starts race, the one whose bind fails
    // with EADDRINUSE connects to the other on a later round.
    for (;;) {
        {
            Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (client.get() < 0)
                return socket_error(socket_name, errno);
            if (::connect(client.get(), sa, addr_len) == 0) {
                // An abstract name has no file permissions: anyone may bind it.
                if (!same_user(client.get()))
                    return Error("the instance socket \"" + std::string(socket_name) +
                                 "\" belongs to another user");
                std::string line(message);
                line += '\n';
                send_all(client.get(), line);
                return std::optional<Listener>();
            }
        }

        // A Listener, so a socket whose bind or listen fails is closed before the next round.
        Listener listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listener.fd() < 0)
            return socket_error(socket_name, errno);
        if (::bind(listener.fd(), sa, addr_len) == 0 && ::listen(listener.fd(), SOMAXCONN) == 0)
            return std::optional<Listener>(std::move(listener));
        const int code = errno;
        // Taken, and nobody listens: an instance that is ending (Serving::end)
        // holds the name until its process ends, which no event tells.
        if (code != EADDRINUSE)
            return socket_error(socket_name, code);
        if (std::chrono::steady_clock::now() >= give_up)
            return Error("can't claim the instance socket \"" + std::string(socket_name) + "\"",
                         {"the running instance is still ending"});
        // Polls every 50 ms, so the default wait of 8000 ms allows about 160 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Serving::end() const {
    // A listening socket shut down refuses connections and wakes its accept
    // with EINVAL, yet keeps its name bound.
    (void)::shutdown(fd_, SHUT_RDWR);
}

Result<Serving> listen(Listener listener, LineHandler on_line) {
    // Only the number is kept. serve() never closes it: its one way out releases the socket
    // instead.
    const Serving serving(listener.fd());
    try {
        std::thread([listener = std::move(listener), on_line = std::move(on_line)]() mutable {
            serve(listener, on_line);
        }).detach();
    } catch (const std::system_error& e) {
        // If the thread cannot start, the listener goes with the discarded lambda and its socket
        // is closed.
        return Error("can't start the instance listener", {e.what()});
    }
    return serving;
}

std::optional<links::Verdict> link_to_use(std::string_view line, std::string_view screen,
                                          std::string_view engine_url) {
    constexpr std::string_view pair = "pair ";
    if (!line.starts_with(pair))
        return std::nullopt;
    const auto link = links::parse(line.substr(pair.size()));
    // A link that does not parse, or any screen but pairing, gives nothing, just as a line that is
    // not a pair line does.
    if (!link || screen != screen_text(Screen::Pairing))
        return std::nullopt;
    return links::verdict(*link, engine_url);
}

} // namespace single_instance
