// The single-instance line reader over a connection that brings the input
// and closes, and what the instance makes of the line.
#include "fuzz.h"
#include "single_instance.h"
#include "utf8.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    // Nothing reads until all the input is written, so the input must fit in the socket's buffer.
    // A short write is resumed from where it stopped.
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::write(fds[1], data + sent, size - sent);
        fuzz::check(n > 0, "the input fits the socket's buffer");
        sent += std::size_t(n);
    }
    ::close(fds[1]);
    // The writing end was closed just before, so read_line sees the end of the stream after the
    // input.
    const auto line = single_instance::read_line(fds[0]);
    ::close(fds[0]);
    if (!line)
        return 0;
    fuzz::check(utf8::valid(*line), "a line is UTF-8");
    fuzz::check(line->size() <= single_instance::max_line, "a line is at most the limit");
    fuzz::check(line->find('\n') == std::string::npos, "a line holds no newline");
    fuzz::check(line->empty() || (line->front() != ' ' && line->back() != ' '),
                "a line is trimmed");
    // Each screen name is tried with the line, and the results are discarded: the calls only have
    // to return.
    for (const char* screen : {"pairing", "desk"})
        static_cast<void>(single_instance::link_to_use(*line, screen, "https://engine.example"));
    return 0;
}
