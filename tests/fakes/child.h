#pragma once
// A helper program that a test starts (a bus daemon, a sound server). It dies
// with the test process even when the test crashes.

#include <string>
#include <sys/types.h>
#include <vector>

namespace tellvane_test {

class Child {
public:
    // Starts argv[0], found on PATH, with standard input and error on
    // /dev/null. With first_line, its standard output is a pipe whose first
    // line is read into *first_line before the constructor returns;
    // otherwise standard output goes to /dev/null too.
    explicit Child(const std::vector<std::string>& argv, std::string* first_line = nullptr);
    // Ends it with SIGTERM and waits for it, at most 5 s before SIGKILL.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

} // namespace tellvane_test
