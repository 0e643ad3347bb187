#pragma once
// Things the demo's sample world does later: each step runs once, on the
// timeline's own thread, when its time has come. Steps still waiting when
// the timeline stops or goes are dropped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace demo {

class Timeline {
public:
    Timeline();
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Accepted after stop() too, and then never run.
    void after(std::chrono::milliseconds delay, std::function<void()> step);
    // Runs no step from here on; returns once a step running now has ended.
    // Call it from any thread but the timeline's own.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace demo
