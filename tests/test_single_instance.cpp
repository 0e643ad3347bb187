/*
 * Tests the single-instance mechanism. A first start claims a per-user abstract Unix socket name
 * and listens on it; a later start that finds the name taken sends its one-line message there
 * instead of claiming. Helpers give each test a fresh name, connect without claim's checks, and
 * collect the lines handed to the listener's callback in a thread-safe queue. The tests cover
 * where the name comes from and its length limit, how the listener trims and limits lines, idle
 * clients, refusal across users when run as root, an instance that is ending, and when a pairing
 * link is used.
 */
#include "fakes/scratch.h"
#include "single_instance.h"

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tellvane_test;

namespace {

// Lines the listener handed over, in order.
class Received {
public:
    // Called from the listener's callback, possibly on another thread, so the lock guards the
    // queue and notify_all wakes a waiting next as soon as a line arrives.
    void push(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // Waits up to limit for a line and hands over the oldest one. nullopt means nothing arrived in
    // time, which then fails the comparison with the expected line.
    std::optional<std::string> next(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        // The predicate form rechecks after spurious wakeups and returns false only when the limit
        // passed with the queue still empty.
        if (!changed_.wait_for(lock, limit, [&] { return !lines_.empty(); }))
            return std::nullopt;
        auto line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // A FIFO, so lines come out in the order the callback pushed them.
    std::deque<std::string> lines_;
};

// A name no other test or process uses.
std::string unique_name() {
    // The pid keeps names apart across test processes running at once, and the atomic counter
    // keeps them apart within one process. name_for builds the full socket name around this tag,
    // just as the length test relies on.
    static std::atomic<int> n{0};
    return single_instance::name_for(
        ("test" + std::to_string(::getpid()) + "-" + std::to_string(n++)).c_str(), nullptr);
}

// A plain connection to the abstract name, without any of claim's checks.
int connect_raw(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialising leaves sun_path[0] as the zero byte that marks an abstract address.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The name follows the zero byte without a terminator, so the length is the offset of sun_path
    // plus one plus the name size. For a 20-byte name that is the offset plus 21; a trailing zero
    // would become part of the name.
    const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        ::close(fd);
        // -1 when nothing listens on the name or the connection is refused.
        return -1;
    }
    return fd;
}

// Connects, writes all bytes despite partial sends, then closes. The close marks the end of input
// for the listener.
void send_raw(const std::string& name, const std::string& bytes) {
    const int fd = connect_raw(name);
    ASSERT_GE(fd, 0);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // MSG_NOSIGNAL keeps a listener that has already closed from raising SIGPIPE; the loop
        // just stops on a failed send.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        rest.remove_prefix(std::size_t(n));
    }
    ::close(fd);
}

// Claims a fresh name and serves it into a Received.
struct Instance {
    // Member initialisers run before the constructor body, so the name and the queue exist when
    // claim and listen are called.
    std::string name = unique_name();
    std::shared_ptr<Received> received = std::make_shared<Received>();

    Instance() {
        // The result is either an error, a claimed handle, or an empty optional when the message
        // was handed to a running instance.
        auto claimed = single_instance::claim("show", name);
        EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : claimed.error().text());
        EXPECT_TRUE(claimed.ok() && claimed->has_value()) << "the first start claims the name";
        if (claimed.ok() && claimed->has_value()) {
            // The callback holds its own shared_ptr copy, so the queue stays alive if the listener
            // calls it after this Instance is gone.
            auto sink = received;
            EXPECT_TRUE(single_instance::listen(std::move(**claimed), [sink](std::string line) {
                            sink->push(std::move(line));
                        }).ok());
        }
    }
};

uid_t nobody() {
    const passwd* pw = ::getpwnam("nobody");
    // Falls back to a fixed uid when the passwd database has no such entry.
    return pw ? pw->pw_uid : 65534;
}

// Runs body in a child process as the user nobody; its exit status.
template <class F> int as_nobody(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, because after setuid the child could no longer
        // change its group. Exit code 90 marks a failed switch; otherwise the body's return value
        // becomes the exit code.
        if (::setgid(nobody()) != 0 || ::setuid(nobody()) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 99 stands for a child that did not exit normally, for example one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace

TEST(SingleInstanceName, FromUserThenUsernameThenAgent) {
    struct Case {
        std::optional<std::string> user, username;
        const char* name;
    };
    // USER is used whenever it is set, even when empty. USERNAME is used when USER is unset or not
    // UTF-8. The fixed word agent is used when neither gives a usable value. A UTF-8 user name is
    // kept byte for byte.
    const Case cases[] = {
        {"asha", "bob", "quelbrin-tellvane-asha.sock"},
        {"", "bob", "quelbrin-tellvane-.sock"},
        {std::nullopt, "bob", "quelbrin-tellvane-bob.sock"},
        {"\xff", "bob", "quelbrin-tellvane-bob.sock"},
        {"\xff", "\xfe", "quelbrin-tellvane-agent.sock"},
        {std::nullopt, std::nullopt, "quelbrin-tellvane-agent.sock"},
        {std::nullopt, "", "quelbrin-tellvane-.sock"},
        {"j\xc3\xbcrgen", std::nullopt, "quelbrin-tellvane-j\xc3\xbcrgen.sock"},
    };
    for (const auto& c : cases) {
        // Both variables are restored at the end of each iteration, so a row never sees the
        // previous row's values.
        ScopedEnv user("USER", c.user);
        ScopedEnv username("USERNAME", c.username);
        EXPECT_EQ(single_instance::name(), c.name)
            << c.user.value_or("(unset)") << " / " << c.username.value_or("(unset)");
    }
}

TEST(SingleInstanceName, AtMost107Bytes) {
    const std::string stem = "quelbrin-tellvane-.sock";
    const std::string tag = "t" + std::to_string(::getpid()) + "-";
    // Pads the tag with 'u' until the whole name is total bytes long. With the 23-byte stem and a
    // pid of 12345, the tag "t12345-" is 7 bytes, so a total of 107 gives 77 u's.
    const auto user_of = [&](std::size_t total) {
        return tag + std::string(total - stem.size() - tag.size(), 'u');
    };
    const std::string longest = single_instance::name_for(user_of(107).c_str(), nullptr);
    // On Linux sun_path holds 108 bytes and the abstract address spends one on the leading zero,
    // so 107 is the longest name that fits.
    ASSERT_EQ(longest.size(), 107u);
    auto claimed = single_instance::claim("show", longest);
    ASSERT_TRUE(claimed.ok()) << claimed.error().text();
    EXPECT_TRUE(claimed->has_value());

    const std::string too_long = single_instance::name_for(user_of(108).c_str(), nullptr);
    auto refused = single_instance::claim("show", too_long);
    ASSERT_FALSE(refused.ok());
    // The refusal names the socket, so the error points at the name that did not fit.
    EXPECT_NE(refused.error().text().find(too_long), std::string::npos);
}

TEST(SingleInstance, MessageForTheLink) {
    // Without a link the message is show; with one it is pair, a space, then the link unchanged.
    EXPECT_EQ(single_instance::message_for(std::nullopt), "show");
    EXPECT_EQ(single_instance::message_for("quelbrin-agent://open"), "pair quelbrin-agent://open");
}

TEST(SingleInstance, ASecondStartHandsItsMessageToTheFirst) {
    Instance first;
    for (const std::string message :
         {"show", "pair quelbrin-agent://pair?code=123456&host=http%3A%2F%2F127.0.0.1%3A9"}) {
        // Each message, including a link with percent escapes, must reach the first instance's
        // callback unchanged. The empty optional says the second start handed over instead of
        // claiming.
        auto second = single_instance::claim(message, first.name);
        ASSERT_TRUE(second.ok()) << second.error().text();
        EXPECT_FALSE(second->has_value()) << "handed over, not claimed";
        EXPECT_EQ(first.received->next(), message);
    }
}

TEST(SingleInstance, TheListenerTrimsAndChecksEachLine) {
    Instance first;
    struct Case {
        std::string bytes;
        std::optional<std::string> line;
    };
    // A line of exactly max_line bytes passes; one byte more is dropped, with or without a
    // newline.
    const std::string longest(single_instance::max_line, 'a');
    // Blanks and the CR around a line are trimmed, and only the first line of a connection is
    // taken. Input without a newline still counts when it fits, and an empty connection gives an
    // empty line. A line with invalid UTF-8 or more than max_line bytes is dropped.
    const Case cases[] = {
        {"  show \t\r\n", "show"},
        {"", ""},
        {"show", "show"},
        {"one\ntwo\n", "one"},
        {"pair x\n", "pair x"},
        {"\xc3\xa9\n", "\xc3\xa9"},
        {"sh\xffow\n", std::nullopt},
        {longest + "\n", longest},
        {longest + "a\n", std::nullopt},
        {longest + "a", std::nullopt},
        {std::string(100000, 'b'), std::nullopt},
    };
    for (const auto& c : cases) {
        send_raw(first.name, c.bytes);
        // A marker after each case shows that a dropped line gave nothing.
        send_raw(first.name, "marker\n");
        if (c.line) {
            // send_raw finishes each connection before the next starts, so the expected line must
            // come out before the marker.
            EXPECT_EQ(first.received->next(), c.line) << c.bytes.substr(0, 20);
        }
        EXPECT_EQ(first.received->next(), "marker") << c.bytes.substr(0, 20);
    }
}

TEST(SingleInstance, AnIdleClientDoesNotHoldUpTheNextStart) {
    Instance first;
    // The idle connection sends nothing and stays open. The listener must still serve the second
    // start promptly and then close the idle one.
    const int idle = connect_raw(first.name);
    ASSERT_GE(idle, 0);
    const auto start = std::chrono::steady_clock::now();
    auto second = single_instance::claim("show", first.name);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first.received->next(5s), "show");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, 2800ms);
    // The idle connection was closed by the listener.
    const timeval limit{5, 0};
    ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
}

TEST(SingleInstance, OtherUsersAreRefusedAtBothEnds) {
    // Only root can fork children that switch to the nobody user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching users needs root";
    }
    Instance first;
    // A client of another user is dropped by the listener.
    EXPECT_EQ(as_nobody([&] {
                  // This child's line must never reach first.received; the check after the next
                  // child shows it did not.
                  const int fd = connect_raw(first.name);
                  if (fd < 0)
                      return 1;
                  const char line[] = "pair quelbrin-agent://pair?code=666666&host=h\n";
                  ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
                  ::close(fd);
                  return 0;
              }),
              0);
    // Another user's start does not hand its message to us, and fails.
    EXPECT_EQ(as_nobody([&] {
                  // Exit codes: 0 for the expected ownership error, 1 for a handover, 2 for a
                  // claim, 3 for any other error. Only 0 passes.
                  auto claimed = single_instance::claim("show", first.name);
                  if (claimed.ok())
                      return claimed->has_value() ? 2 : 1;
                  return claimed.error().text().find("belongs to another user") != std::string::npos
                             ? 0
                             : 3;
              }),
              0);
    // Received is a FIFO, so any line from the other user would come out ahead of mine.
    send_raw(first.name, "mine\n");
    EXPECT_EQ(first.received->next(), "mine") << "nothing of the other user got through";

    // A start that finds another user's listener fails with a clear error
    // and sends nothing there.
    const std::string name = unique_name();
    // ready tells the parent the child holds the name, done tells the child to quit, and heard
    // reports any bytes the child received.
    int ready[2], done[2], heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the test, even when the test fails before telling it to stop.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(nobody()) != 0 || ::setuid(nobody()) != 0)
            ::_exit(90);
        auto claimed = single_instance::claim("show", name);
        if (!claimed.ok() || !claimed->has_value())
            ::_exit(91);
        (void)!::write(ready[1], "r", 1);
        // Report any connection that brings bytes, until told to stop.
        const int fd = claimed->value().fd();
        while (true) {
            // Polls the claimed socket and the done pipe together, so the child serves connections
            // until the parent writes to done.
            pollfd p[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
            // A failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[0].revents) {
                const int conn = ::accept(fd, nullptr, nullptr);
                char byte;
                // One byte is enough to count as a message reaching the other user.
                if (conn >= 0 && ::recv(conn, &byte, 1, 0) == 1)
                    (void)!::write(heard[1], "h", 1);
                if (conn >= 0)
                    ::close(conn);
            }
            if (p[1].revents)
                ::_exit(0);
        }
        ::_exit(0);
    }
    char c;
    {
        // Stops and reaps the child, also when an assertion ends the test early.
        struct Stop {
            int fd;
            pid_t pid;
            // The write makes the child's poll see done and exit 0, and waitpid then collects it.
            ~Stop() {
                (void)!::write(fd, "d", 1);
                ::waitpid(pid, nullptr, 0);
            }
        } stop{done[1], pid};
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        // This start runs as root against a name held by nobody. It must fail instead of handing
        // the pair link over.
        auto refused = single_instance::claim("pair quelbrin-agent://pair?code=1&host=h", name);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text(),
                  "the instance socket \"" + name + "\" belongs to another user");
    }
    ::fcntl(heard[0], F_SETFL, O_NONBLOCK);
    // The pipe was just made non-blocking, so an empty pipe gives -1 at once. The child has
    // already been reaped, so any report it made is in the pipe by now.
    EXPECT_NE(::read(heard[0], &c, 1), 1) << "the message reached the other user";
    for (int fd : {ready[0], ready[1], done[0], done[1], heard[0], heard[1]})
        ::close(fd);
}

TEST(SingleInstance, AStartWaitsForAnInstanceThatIsEndingAtMostItsLimit) {
    // The child claims and serves, calls end on the first byte from the parent, and exits on the
    // second. end stops taking lines while the name stays held. A claim with a 300 ms limit must
    // give up with the ending error, and a claim without a limit must wait for the exit and then
    // claim.
    const std::string name = unique_name();
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        auto claimed = single_instance::claim("show", name);
        if (!claimed.ok() || !claimed->has_value())
            ::_exit(91);
        // The callback ignores lines; only the serving handle and its end matter here.
        auto serving = single_instance::listen(std::move(**claimed), [](std::string) {});
        if (!serving.ok())
            ::_exit(92);
        char c;
        (void)!::write(from_child[1], "r", 1);
        // Its quit begins: no more lines, the name still taken.
        if (::read(to_child[0], &c, 1) != 1)
            ::_exit(93);
        serving->end();
        (void)!::write(from_child[1], "e", 1);
        // Its process ends.
        (void)!::read(to_child[0], &c, 1);
        ::_exit(0);
    }
    // Closing to_child lets the child's final read return if the test stops early. pid is set to
    // -1 once the test has reaped the child itself, so the destructor does not wait a second time.
    struct Reap {
        int fd;
        pid_t pid;
        ~Reap() {
            ::close(fd);
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
        }
    } reap{to_child[1], pid};
    char c;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(::write(to_child[1], "q", 1), 1);
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(c, 'e');
    // After end no connection is accepted, yet the name stays taken. The claims below must cope
    // with exactly this state.
    EXPECT_LT(connect_raw(name), 0) << "an ending instance takes no line";

    QElapsedTimer clock;
    clock.start();
    auto given_up = single_instance::claim("show", name, 300ms);
    ASSERT_FALSE(given_up.ok()) << "neither handed over nor claimed while it ends";
    EXPECT_EQ(given_up.error().text(), "can't claim the instance socket \"" + name +
                                           "\": the running instance is still ending");
    // The limited claim must not give up before its limit, nor long after it.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 3000);

    // Runs the unlimited claim on another thread so the test can watch it block.
    auto waited =
        std::async(std::launch::async, [&] { return single_instance::claim("show", name); });
    // Still pending after 200 ms shows that it waits rather than failing.
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout) << "it waits for the end";
    // The second byte lets the child exit, which frees the name.
    ASSERT_EQ(::write(to_child[1], "q", 1), 1);
    ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
    auto claimed = waited.get();
    ASSERT_TRUE(claimed.ok()) << claimed.error().text();
    EXPECT_TRUE(claimed->has_value()) << "claimed once the old one was gone";
    int status = 0;
    // WNOHANG returns the pid only for a child that has already exited, showing that the claim
    // succeeded only after the old instance was gone.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the old one had ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child is reaped, so Reap must not wait for it again.
    reap.pid = -1;
    for (int fd : {from_child[0], from_child[1], to_child[0]})
        ::close(fd);
}

TEST(SingleInstance, APairLinkIsUsedOnlyOnThePairingScreen) {
    using V = links::Verdict;
    const std::string engine = "http://127.0.0.1:9";
    struct Case {
        const char* line;
        const char* screen;
        std::optional<V> verdict;
    };
    const Case cases[] = {
        {"pair quelbrin-agent://pair?code=123456&host=http%3A%2F%2Flocalhost%3A9%2F", "pairing",
         V(links::UseCode{"123456"})},
        {"pair quelbrin-agent://pair?code=123456&host=https://other.example", "pairing",
         V(links::Refuse{
             "This link is for another Quelbrin (https://other.example); it was not used."})},
        {"pair quelbrin-agent://pair?code=123456&host=http://127.0.0.1:9", "idle", std::nullopt},
        {"pair quelbrin-agent://pair?code=123456&host=http://127.0.0.1:9", "station", std::nullopt},
        {"pair quelbrin-agent://open", "pairing", std::nullopt},
        {"pairquelbrin-agent://pair?code=1&host=http://127.0.0.1:9", "pairing", std::nullopt},
        {"show", "pairing", std::nullopt},
        {"", "pairing", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(single_instance::link_to_use(c.line, c.screen, engine), c.verdict)
            << c.line << " on " << c.screen;
}
