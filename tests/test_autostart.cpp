/*
 * Tests the start-at-login desktop entry: its exact text for a program path, how its Exec line is
 * quoted, when ensure_enabled writes it under HOME and what it logs, how the home folder is found,
 * and which argument lists count as a start at login. The fixture points HOME at a temporary
 * folder and APPIMAGE at a fixed path, and collects every log line into a vector. Tests that need
 * root, a missing user or a private mount run their work in a forked child through in_child. The
 * child writes its results into a pipe, and in_child gives them back only when the child exited 0.
 */
#include "autostart.h"
#include "fakes/scratch.h"
#include "links.h"
#include "logging.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tellvane_test;

namespace {

// The single line a successful first write logs. logged_only compares it as a suffix, so whatever
// precedes it in the written log line is not checked.
const std::string started = " INFO  tellvane::autostart: Tellvane will start at login\n";

// Runs `body` in a forked child, which writes to the descriptor it is given;
// gives what it wrote, or none unless it exited 0.
std::optional<std::string> in_child(const std::function<void(int)>& body) {
    // out[0] is the read end and out[1] the write end; the child keeps only the write end.
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // The child leaves through _exit, so the forked copy of the test process runs no exit
        // handlers and does not flush copied stdio buffers a second time. A body may _exit earlier
        // with its own code (90, 91), which makes in_child give none.
        body(out[1]);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    // This reaches end of file only when every write end is closed: the parent closed its own copy
    // just before, and the child's copy closes when it exits. Without the parent's close, the loop
    // would block forever.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, or one that exited with a setup-failure code, gives none, so its
    // partial output is never taken as a result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return got;
}

// Members are built in declaration order. dir comes first, so home and image can point HOME at
// dir/home and APPIMAGE at the fixed program path.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        // Every line the code under test logs during a test lands in log. TearDown resets the
        // writer, so no later log call reaches a fixture that is gone.
        logging::set_writer([this](std::string_view line) { log.emplace_back(line); });
    }
    void TearDown() override { logging::set_writer({}); }

    // HOME points at dir/home, so this is where ensure_enabled is expected to write.
    std::string entry() const { return dir / "home/.config/autostart/Quelbrin Tellvane.desktop"; }
    // True only for exactly one logged line, ending in tail; no line or a second line both fail.
    bool logged_only(const std::string& tail) const {
        return log.size() == 1 && log[0].ends_with(tail);
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir / "home"};
    ScopedEnv image{"APPIMAGE", "/opt/apps/Tellvane.AppImage"};
    std::vector<std::string> log;
};

} // namespace

// The expected text ends without a newline after its last key.
TEST(AutostartEntry, ExactBytes) {
    EXPECT_EQ(autostart::entry_content("/opt/apps/Tellvane.AppImage"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Quelbrin Tellvane\n"
              "Comment=Quelbrin Tellvane startup script\n"
              "Exec=/opt/apps/Tellvane.AppImage --background\n"
              "StartupNotify=false\n"
              "Terminal=false");
}

// Each expected Exec line is searched with a newline on both sides, so it must match a whole line,
// not a prefix. A plain path stays bare. A % is doubled but does not force quotes. A space, $ or '
// forces double quotes. Inside quotes a $ gets two backslashes before it, and one backslash
// becomes four.
TEST(AutostartEntry, ExecQuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/tellvane", "Exec=/opt/tellvane --background"},
        {"/opt/100%/tellvane", "Exec=/opt/100%%/tellvane --background"},
        {"/opt/my apps/tellvane", "Exec=\"/opt/my apps/tellvane\" --background"},
        {"/opt/$x/t", "Exec=\"/opt/\\\\$x/t\" --background"},
        {"/opt/a'b", "Exec=\"/opt/a'b\" --background"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" --background"},
    };
    for (const auto& c : cases) {
        const std::string content = autostart::entry_content(c.program);
        EXPECT_NE(content.find(std::string("\n") + c.exec + "\n"), std::string::npos) << content;
    }
}

// The second call finds the entry it wrote and logs nothing.
TEST_F(Autostart, FirstStartWritesTheEntryLaterStartsNothing) {
    autostart::ensure_enabled();
    EXPECT_EQ(read_text(entry()), autostart::entry_content("/opt/apps/Tellvane.AppImage"));
    EXPECT_TRUE(logged_only(started));

    log.clear();
    autostart::ensure_enabled();
    EXPECT_TRUE(log.empty());
}

// Any non-empty entry counts as present; its content is never compared with the current program
// path.
TEST_F(Autostart, AnExistingEntryIsLeftAloneWhateverItSays) {
    write_text(entry(), "old entry for /somewhere/else");
    autostart::ensure_enabled();
    EXPECT_EQ(read_text(entry()), "old entry for /somewhere/else");
    EXPECT_TRUE(log.empty());
}

TEST_F(Autostart, ADeletedEntryComesBack) {
    autostart::ensure_enabled();
    ASSERT_EQ(::unlink(entry().c_str()), 0);
    log.clear();
    autostart::ensure_enabled();
    EXPECT_EQ(read_text(entry()), autostart::entry_content("/opt/apps/Tellvane.AppImage"));
    EXPECT_TRUE(logged_only(started));
}

TEST_F(Autostart, AnEmptyEntryCountsAsNone) {
    write_text(entry(), "");
    autostart::ensure_enabled();
    EXPECT_EQ(read_text(entry()), autostart::entry_content("/opt/apps/Tellvane.AppImage"));
    EXPECT_TRUE(logged_only(started));
}

// Case one: HOME is a plain file, so making folders beneath it fails with ENOTDIR, and that
// error's text is logged. Case two: a newline in the program path would end the Exec line early
// and start another key, so the path is refused. Both cases log one warning and leave no entry.
TEST_F(Autostart, FailuresAreWarnings) {
    struct Case {
        std::string program;
        std::string home;
        std::string warning;
    };
    write_text(dir / "plain-file", "");
    const Case cases[] = {
        {"/opt/tellvane", dir / "plain-file",
         " WARN  tellvane::autostart: could not set start at login: Not a directory\n"},
        {"/opt/evil\nExec=/bin/sh", dir / "home",
         " WARN  tellvane::autostart: could not set start at login: the program path holds a "
         "control character\n"},
    };
    for (const auto& c : cases) {
        // These override the fixture's values for one case only.
        ScopedEnv a("APPIMAGE", c.program);
        ScopedEnv h("HOME", c.home);
        log.clear();
        autostart::ensure_enabled();
        EXPECT_TRUE(logged_only(c.warning)) << (log.empty() ? "(nothing)" : log[0]);
        EXPECT_FALSE(exists(entry()));
    }
}

// An empty HOME and an unset HOME both fall back to getpwuid's pw_dir. After h is destroyed, the
// fixture's HOME is in effect again, which the last check confirms.
TEST_F(Autostart, EmptyHomeFallsBackToTheUserDatabase) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // An empty optional means HOME is unset; "" means HOME is set but empty.
    for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        ScopedEnv h("HOME", value);
        EXPECT_EQ(autostart::home_folder(), std::string(pw->pw_dir));
    }
    EXPECT_EQ(autostart::home_folder(), dir / "home");
}

TEST_F(Autostart, WithoutAnyHomeItWarns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a user without a home needs root to switch to";
    }
    // A user id the user database does not know, and no HOME.
    const auto got = in_child([](int out) {
        ::unsetenv("HOME");
        // Exits 90 if uid 54321 is known or setuid fails, so the missing-home path really is
        // reached. Such an exit makes in_child give none and the ASSERT fail.
        if (::getpwuid(54321) || ::setuid(54321) != 0)
            ::_exit(90);
        // The fixture's writer would append to the child's copy of log, which the parent never
        // sees, so the child writes its log lines into the pipe instead.
        logging::set_writer(
            [out](std::string_view line) { (void)!::write(out, line.data(), line.size()); });
        autostart::ensure_enabled();
    });
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ends_with(" WARN  tellvane::autostart: could not set start at login: Failed "
                               "to find home directory\n"))
        << *got;
}

// The first program path holds a space, $HOME, double quotes, backticks and a backslash. The
// recorder program must receive exactly that path plus --background, so every quoting rule in the
// entry has to undo cleanly.
TEST_F(Autostart, TheDesktopRunsTheProgramHidden) {
    const std::string record = dir / "argv";
    const std::string program = dir / "my apps $HOME \"q\" `b` \\x/tell vane";
    write_recorder(program, record);
    {
        ScopedEnv a("APPIMAGE", program);
        autostart::ensure_enabled();
        const auto argv = launch_entry(entry(), {}, record);
        ASSERT_TRUE(argv.has_value()) << "GLib did not load or launch the entry";
        EXPECT_EQ(*argv, (std::vector<std::string>{program, "--background"}));
    }
    // Removed so that the next ensure_enabled writes again; an existing entry would be kept with
    // the old path.
    ASSERT_EQ(::unlink(entry().c_str()), 0);
    // The % path is only parsed through entry_argv, not launched; it checks that %% turns back
    // into a single % in the argument.
    const std::string percent = dir / "100% $PATH/tell vane";
    ScopedEnv a("APPIMAGE", percent);
    autostart::ensure_enabled();
    EXPECT_EQ(entry_argv(entry(), std::nullopt, dir / "parsed"),
              (std::vector<std::string>{percent, "--background"}));
}

namespace {

// Fills the file system of `folder` up to its last byte.
bool fill(const std::string& folder) {
    // Writes 4096-byte blocks until a write fails. It reports success only if that failure was
    // ENOSPC, so any other error does not pass as a full disk.
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // errno is read before close, which could change it.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

} // namespace

// Expects "-" for both files after the first start on a full disk, then both complete texts after
// the second start, once there is room. Neither start may leave a partial or empty file behind.
TEST(AutostartFullDisk, BothEntriesAreWholeAtTheFirstStartWithRoom) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a home of its own size needs root to mount";
    TempDir dir;
    const std::string home = dir / "home";
    const std::string autostart_entry = home + "/.config/autostart/Quelbrin Tellvane.desktop";
    const std::string link_entry = home + "/.local/share/applications/quelbrin-tellvane.desktop";
    ::mkdir(home.c_str(), 0700);
    // In a child with a mount table of its own, a small home that is full for
    // the first start and has room for the second. It writes back what each
    // start left: "-" for no file, else the file's bytes, each ended by NUL.
    const auto got = in_child([&](int out) {
        // The child gets its own mount namespace and marks / recursively private, so the 64 KiB
        // tmpfs mounted over home does not spread to the host's mounts. Any failure exits 90.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            ::_exit(90);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("APPIMAGE", "/opt/apps/Tellvane.AppImage", 1);
        ::setenv("PATH", "/nonexistent", 1); // no desktop tool to tell
        // Log lines are discarded, since only the files' contents are reported.
        logging::set_writer([](std::string_view) {});
        auto report = [&] {
            for (const std::string& file : {autostart_entry, link_entry}) {
                // A missing file reads as "-". NUL separates the texts, so a newline inside an
                // entry cannot split it.
                const std::string text = read_text(file).value_or("-") + '\0';
                (void)!::write(out, text.data(), text.size());
            }
        };
        // Exit 91 if the tmpfs could not be filled, so the first start really meets a full disk.
        if (!fill(home))
            ::_exit(91);
        autostart::ensure_enabled();
        links::register_scheme();
        report();
        ::unlink((home + "/filler").c_str());
        // The filler is gone, so this start has room.
        autostart::ensure_enabled();
        links::register_scheme();
        report();
    });
    ASSERT_TRUE(got) << "the child failed";
    std::vector<std::string> left;
    // Each piece ends with its own NUL, so two reports of two files give four pieces.
    for (std::size_t at = 0, end; (end = got->find('\0', at)) != std::string::npos; at = end + 1)
        left.push_back(got->substr(at, end - at));
    const std::string autostart_text = autostart::entry_content("/opt/apps/Tellvane.AppImage");
    const std::string link_text = links::entry_content("/opt/apps/Tellvane.AppImage");
    EXPECT_EQ(left, (std::vector<std::string>{"-", "-", autostart_text, link_text}));
}

// Only an element exactly equal to --background counts, and it may sit anywhere, even at index 0.
// A value suffix, other case or a leading space does not count, and neither does an empty list.
TEST(AutostartArgs, StartedAtLoginWithTheBackgroundArgumentAnywhere) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        bool at_login;
    };
    const Case cases[] = {
        {{"tellvane"}, false},
        {{"tellvane", "--background"}, true},
        {{"--background"}, true},
        {{"tellvane", "quelbrin-agent://pair?code=1&host=h", "--background"}, true},
        {{"tellvane", "--background=1"}, false},
        {{"tellvane", "--Background"}, false},
        {{"tellvane", " --background"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostart::started_at_login(c.args), c.at_login);
}
