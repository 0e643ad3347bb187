/*
 * Tests posix::write_all, which keeps handing the rest of a buffer to a writer until every byte is
 * taken. The first test drives it with a scripted writer that plays a list of turns and records
 * what it was given, then checks the error code returned and the bytes written. The second test
 * writes through a real pipe and checks the errno it returns once the descriptor is closed.
 */
#include "posix.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What one call of the writer does: take this many bytes (at most what it is
// offered), or fail with this errno.
struct Turn {
    // A negative count means the turn fails instead, with `error` put in errno.
    ssize_t taken;
    int error = 0;
};

struct Case {
    const char* name;
    std::vector<Turn> turns;
    int result;
    std::string written;
};

TEST(WriteAll, TakesEveryByteAgainAfterAnInterruptionAndStopsAtAFailure) {
    const std::string bytes = "0123456789";
    // The turns run in order. In "failed", EPIPE ends the loop, so the third turn is never played
    // and only "0123" is written. In "nothing taken", a writer that takes zero bytes makes
    // write_all stop with EIO.
    const std::vector<Case> cases = {
        {"all at once", {{10}}, 0, "0123456789"},
        {"in pieces", {{3}, {1}, {6}}, 0, "0123456789"},
        {"interrupted", {{4}, {-1, EINTR}, {-1, EINTR}, {6}}, 0, "0123456789"},
        {"failed", {{4}, {-1, EPIPE}, {6}}, EPIPE, "0123"},
        {"nothing taken", {{2}, {0}, {8}}, EIO, "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        std::size_t turn = 0;
        const int result = posix::write_all(bytes, [&](const char* data, std::size_t size) {
            if (turn >= c.turns.size())
                ADD_FAILURE() << "called again after the end";
            // Past the end of the script the writer fails with EBADF, so a runaway loop ends
            // without indexing past the vector.
            const Turn t = turn < c.turns.size() ? c.turns[turn] : Turn{-1, EBADF};
            ++turn;
            if (t.taken < 0) {
                errno = t.error;
                return ssize_t(-1);
            }
            // The count is clamped to what is offered. In "in pieces", after 3 and 1 bytes are
            // taken, the third call is offered 6, and {6} takes all of them.
            const std::size_t taken = std::min(std::size_t(t.taken), size);
            written.append(data, taken);
            return ssize_t(taken);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(written, c.written);
    }
    // Empty input must return 0 without calling the writer at all.
    int calls = 0;
    EXPECT_EQ(posix::write_all("",
                               [&](const char*, std::size_t) {
                                   ++calls;
                                   return ssize_t(0);
                               }),
              0);
    EXPECT_EQ(calls, 0);
}

TEST(WriteAll, WritesToADescriptorAndGivesItsError) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    EXPECT_EQ(posix::write_all(ends[1], "line\n"), 0);
    std::array<char, 16> got{};
    EXPECT_EQ(::read(ends[0], got.data(), got.size()), 5);
    EXPECT_EQ(std::string(got.data(), 5), "line\n");
    ::close(ends[0]);
    ::close(ends[1]);
    // Both ends are closed by now, so writing to the old write end fails with EBADF.
    EXPECT_EQ(posix::write_all(ends[1], "x"), EBADF);
}

} // namespace
