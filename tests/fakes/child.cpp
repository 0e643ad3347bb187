/*
 * Forks and execs a helper with redirected streams, optionally reads its first output line, and
 * terminates and reaps it on destruction. On any start failure pid_ stays 0, so started() is false
 * and the destructor does nothing.
 */
#include "fakes/child.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tellvane_test {

Child::Child(const std::vector<std::string>& argv, std::string* first_line) {
    if (argv.empty())
        return;
    int out[2] = {-1, -1};
    if (first_line != nullptr && pipe(out) != 0)
        return;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // This is checked after prctl because a parent that died before prctl ran would never send
        // the signal.
        if (getppid() != parent)
            _exit(1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(first_line != nullptr ? out[1] : null, 1);
        dup2(null, 2);
        if (first_line != nullptr)
            close(out[0]);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (first_line == nullptr) {
        if (pid_ < 0)
            pid_ = 0;
        return;
    }
    // Closing the parent's write end lets read() see end of file when the child exits without a
    // newline.
    close(out[1]);
    if (pid_ < 0) {
        pid_ = 0;
        close(out[0]);
        return;
    }
    first_line->clear();
    char c;
    // Reading one byte at a time stops right at the newline, and the newline is not stored.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        *first_line += c;
    close(out[0]);
}

Child::~Child() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // A server may take SIGTERM as a drain that waits for its clients to go
    // (the media server does): past the limit it is killed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // This polls every 10 ms because waitpid has no timeout.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= limit) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tellvane_test
