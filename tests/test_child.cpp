// The tests' helper-program handle: how it ends the program it started.
#include "fakes/child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tellvane_test::Child;

namespace {

struct Ending {
    const char* name;
    // A shell that prints its process id, then becomes the program that the
    // handle ends.
    const char* script;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
};

} // namespace

TEST(Child, EndsItsProgramAndKillsOneThatIgnoresSigtermAfterFiveSeconds) {
    using namespace std::chrono_literals;
    const Ending endings[] = {
        {"ends on SIGTERM", "echo $$; exec sleep 600", 0ms, 4000ms},
        // A drain that never ends: SIGTERM ignored, which the program inherits.
        {"ignores SIGTERM", "trap '' TERM; echo $$; exec sleep 600", 5000ms, 15000ms},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        std::string line;
        auto child = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", e.script}, &line);
        ASSERT_TRUE(child->started());
        const pid_t pid = std::stoi(line);
        ASSERT_GT(pid, 0);

        std::promise<void> ended;
        std::future<void> ending = ended.get_future();
        const auto start = std::chrono::steady_clock::now();
        std::thread dropping([&] {
            child.reset();
            ended.set_value();
        });
        const bool in_time = ending.wait_for(e.below) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        if (!in_time)
            ::kill(pid, SIGKILL); // lets the handle's wait end
        dropping.join();

        EXPECT_TRUE(in_time) << "still waiting after " << e.below.count() << " ms";
        EXPECT_GE(took, e.at_least);
        // Waited for: no process of that id is left, not even a zombie.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}
