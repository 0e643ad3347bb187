/*
 * Tests the link helpers: picking a pairing link out of the command line, parsing it into a code
 * and a host, percent-decoding its values, comparing its host with the engine address, choosing to
 * use or refuse the code, and registering the program as the scheme's handler. The first tests are
 * table checks on the pure functions' return values. The Register fixture gives each test a
 * scratch home, a program path in APPIMAGE and a scripted xdg-mime placed first on PATH that
 * appends its arguments to a file. This lets register_scheme run for real, with its effects read
 * back from disk, from that file and from the log writer.
 */
#include "fakes/scratch.h"
#include "links.h"
#include "logging.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace tellvane_test;

// Only arguments after the program path are searched, and the first one that starts with the
// lower-case scheme followed by "//" wins. Arguments such as "--background" are passed over. A
// link given as the only argument, an upper-case scheme, a single slash or the scheme in the
// middle of other text never matches.
TEST(Links, FromArgsTakesTheFirstLinkAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"tellvane"}, std::nullopt},
        {{"quelbrin-agent://pair?code=1&host=h"}, std::nullopt},
        {{"tellvane", "--background", "quelbrin-agent://pair?code=1&host=h"},
         "quelbrin-agent://pair?code=1&host=h"},
        {{"tellvane", "quelbrin-agent://a", "quelbrin-agent://b"}, "quelbrin-agent://a"},
        // Without the pairing form it is still the link; parse decides later.
        {{"tellvane", "quelbrin-agent://open"}, "quelbrin-agent://open"},
        {{"tellvane", "QUELBRIN-AGENT://pair?code=1&host=h", "quelbrin-agent:/x"}, std::nullopt},
        {{"tellvane", "x quelbrin-agent://pair"}, std::nullopt},
    };
    // The streamed text labels a failure with the first argument after the program path, or with
    // nothing when there is none.
    for (const auto& c : cases)
        EXPECT_EQ(links::from_args(c.args), c.link) << (c.args.size() > 1 ? c.args[1] : "");
}

TEST(Links, ParseReadsWellFormedPairingLinksOnly) {
    using L = links::Link;
    struct Case {
        const char* link;
        std::optional<L> result;
    };
    const Case cases[] = {
        {"quelbrin-agent://pair?code=123456&host=https://engine.example",
         L{"123456", "https://engine.example"}},
        // Order does not matter; trailing slashes of the host go.
        {"quelbrin-agent://pair?host=https%3A%2F%2Fengine.example%2F%2F&code=123456",
         L{"123456", "https://engine.example"}},
        {"quelbrin-agent://pair?code=1&host=http://127.0.0.1:8080///",
         L{"1", "http://127.0.0.1:8080"}},
        // Empty values are accepted; other keys are ignored; the last pair counts.
        {"quelbrin-agent://pair?code=&host=h", L{"", "h"}},
        {"quelbrin-agent://pair?code=1&x=y&host=h", L{"1", "h"}},
        {"quelbrin-agent://pair?code=1&code=2&host=h", L{"2", "h"}},
        {"quelbrin-agent://pair?code=1&host=a&host=b", L{"1", "b"}},
        // The value is split at the first "=" only.
        {"quelbrin-agent://pair?code=a=b&host=h", L{"a=b", "h"}},
        {"quelbrin-agent://pair?code=1&=v&host=h", L{"1", "h"}},
        {"quelbrin-agent://pair?code=12+34&host=h%2B", L{"12 34", "h+"}},
        // A host of slashes only is empty but present.
        {"quelbrin-agent://pair?code=1&host=//", L{"1", ""}},
        // Empty segments have no "=" and spoil the whole link.
        {"quelbrin-agent://pair?code=1&host=h&", std::nullopt},
        {"quelbrin-agent://pair?code=1&&host=h", std::nullopt},
        {"quelbrin-agent://pair?", std::nullopt},
        {"quelbrin-agent://pair?code=1&flag&host=h", std::nullopt},
        // Missing keys, wrong form, wrong case.
        {"quelbrin-agent://pair?code=1", std::nullopt},
        {"quelbrin-agent://pair?host=h", std::nullopt},
        {"quelbrin-agent://pair?Code=1&Host=h", std::nullopt},
        {"quelbrin-agent://pair", std::nullopt},
        {"quelbrin-agent://pair/?code=1&host=h", std::nullopt},
        {"quelbrin-agent://open?code=1&host=h", std::nullopt},
        {"QUELBRIN-AGENT://pair?code=1&host=h", std::nullopt},
        {" quelbrin-agent://pair?code=1&host=h", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(links::parse(c.link), c.result) << c.link;
}

// Each "%" followed by two hex digits of either case becomes one byte. Any other "%" is kept as it
// is, and scanning resumes at the next character, so "%%41" gives "%" and then "A". The decoded
// bytes are then read as UTF-8, and each invalid piece becomes a replacement character. A
// three-byte escape run for a surrogate gives three of them, while a truncated two-byte start of a
// three-byte sequence gives one. Raw bytes that are already valid pass through unchanged.
TEST(Links, DecodeEscapesPlusAndUtf8) {
    struct Case {
        const char* raw;
        const char* text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"a%2Bb", "a+b"},
        {"%2b%2B", "++"},
        {"%41%4a%4A", "AJJ"},
        // A "%" without two hex digits stays; what follows is read on its own.
        {"100%", "100%"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%zz+", "%zz "},
        {"%g1%41", "%g1A"},
        {"50%+off", "50% off"},
        // Escapes forming UTF-8 give the character; bad bytes give U+FFFD.
        {"%C3%A9t%C3%A9", "\xc3\xa9t\xc3\xa9"},
        {"%E2%82%AC", "\xe2\x82\xac"},
        {"%FF", "\xef\xbf\xbd"},
        {"a%C3", "a\xef\xbf\xbd"},
        {"%C3%28", "\xef\xbf\xbd("},
        {"%E2%82", "\xef\xbf\xbd"},
        {"%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(links::decode(c.raw), c.text) << c.raw;
}

TEST(Links, TrustedWhenHostAndEngineNameTheSameService) {
    struct Case {
        const char* host;
        const char* engine;
        bool trusted;
    };
    const Case cases[] = {
        {"https://engine.example", "https://engine.example", true},
        {"https://engine.example/", "https://engine.example", true},
        {"https://engine.example", "https://engine.example///", true},
        {"http://localhost:8080", "http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:8080", "http://localhost:8080", true},
        {"http://localhost", "http://localhost", true},
        // Nothing else is normalised.
        {"https://Engine.example", "https://engine.example", false},
        {"https://engine.example:443", "https://engine.example", false},
        {"https://engine.example/v1", "https://engine.example", false},
        {"http://engine.example", "https://engine.example", false},
        {"http://localhost.example", "http://127.0.0.1.example", true},
        {"localhost", "127.0.0.1", false},
        {"", "", true},
        {"", "https://engine.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(links::trusted(c.host, c.engine), c.trusted) << c.host << " vs " << c.engine;
}

// verdict returns UseCode carrying the link's code when links::trusted accepts the link's host
// against the engine address. Otherwise it returns a Refuse whose message quotes the link's host.
TEST(Links, VerdictSendsTheCodeOrNamesTheOtherService) {
    EXPECT_EQ(links::verdict({"123456", "http://localhost:9"}, "http://127.0.0.1:9/"),
              links::Verdict(links::UseCode{"123456"}));
    EXPECT_EQ(links::verdict({"123456", "https://other.example"}, "https://engine.example"),
              links::Verdict(links::Refuse{
                  "This link is for another Quelbrin (https://other.example); it was not used."}));
}

// The Exec line quotes the program path and ends with %u, where the launcher inserts the opened
// link. As a worked case from the second call, "100%" becomes "100%%" and a single backslash
// becomes four: two for the quoting, then each of those doubled for the string value.
TEST(Links, EntryContentIsExact) {
    EXPECT_EQ(links::entry_content("/opt/Tellvane.AppImage"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quelbrin Tellvane\n"
              "Exec=\"/opt/Tellvane.AppImage\" %u\n"
              "Icon=phone\n"
              "Terminal=false\n"
              "NoDisplay=false\n"
              "Categories=Office;Telephony;\n"
              "MimeType=x-scheme-handler/quelbrin-agent;\n");
    // Quoted and escaped: space stays, % doubles, $ " ` and \ are escaped for
    // the quotes and again for the string value.
    EXPECT_EQ(links::entry_content("/a b/100%/$x\"`\\"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quelbrin Tellvane\n"
              "Exec=\"/a b/100%%/\\\\$x\\\\\"\\\\`\\\\\\\\\" %u\n"
              "Icon=phone\n"
              "Terminal=false\n"
              "NoDisplay=false\n"
              "Categories=Office;Telephony;\n"
              "MimeType=x-scheme-handler/quelbrin-agent;\n");
}

namespace {

// A temporary home, a program path in APPIMAGE and an xdg-mime stand-in
// first on PATH that notes each call.
class Register : public ::testing::Test {
protected:
    // Log lines are collected into log so that tests can count them. The script records its whole
    // argument list as one line of calls_file per run.
    void SetUp() override {
        logging::set_writer([this](std::string_view line) { log.emplace_back(line); });
        write_script(dir / "bin/xdg-mime", "printf '%s\\n' \"$*\" >> '" + calls_file() + "'\n");
    }
    // Resetting the writer drops the lambda that captures this fixture, so no later log line can
    // reach a destroyed object.
    void TearDown() override { logging::set_writer({}); }

    std::string calls_file() const { return dir / "xdg-mime-calls"; }
    // The file is reread on each call. Before xdg-mime has run, the file does not exist, and the
    // result is an empty vector.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(calls_file()).value_or(""));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string entry() const {
        return dir / "home/.local/share/applications/quelbrin-tellvane.desktop";
    }
    // Matching only the end of each line skips the timestamp that starts it.
    int registered_lines() const {
        int n = 0;
        for (const auto& line : log)
            n += line.ends_with(
                " INFO  tellvane::links: quelbrin-agent:// links now open Tellvane\n");
        return n;
    }

    // dir comes first because the members after it build their values from its path, and members
    // are initialised in declaration order.
    TempDir dir;
    ScopedEnv home{"HOME", dir / "home"};
    ScopedEnv image{"APPIMAGE", "/opt/apps/Tellvane.AppImage"};
    // Putting dir/bin in front makes the scripted xdg-mime win over any installed one.
    ScopedEnv path{"PATH", dir / "bin:" + std::string(std::getenv("PATH"))};
    std::vector<std::string> log;
};

} // namespace

// register_scheme writes the entry and calls xdg-mime, then logs one line, only when the file's
// content differs from entry_content for the current APPIMAGE path.
TEST_F(Register, WritesTheEntryAndRunsXdgMimeOnlyWhenItChanges) {
    links::register_scheme();
    EXPECT_EQ(read_text(entry()), links::entry_content("/opt/apps/Tellvane.AppImage"));
    const std::vector<std::string> one{
        "default quelbrin-tellvane.desktop x-scheme-handler/quelbrin-agent"};
    EXPECT_EQ(calls(), one);
    EXPECT_EQ(registered_lines(), 1);

    // Unchanged: nothing runs, nothing is logged.
    links::register_scheme();
    EXPECT_EQ(calls(), one);
    EXPECT_EQ(registered_lines(), 1);

    // Another program path rewrites the entry and runs the tool again.
    ScopedEnv moved("APPIMAGE", "/opt/new/Tellvane.AppImage");
    links::register_scheme();
    EXPECT_EQ(read_text(entry()), links::entry_content("/opt/new/Tellvane.AppImage"));
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(registered_lines(), 2);

    // A damaged entry is rewritten too.
    write_text(entry(), "[Desktop Entry]\n");
    links::register_scheme();
    EXPECT_EQ(read_text(entry()), links::entry_content("/opt/new/Tellvane.AppImage"));
    EXPECT_EQ(calls().size(), 3u);
}

// No entry is written, xdg-mime is not run and nothing is logged in several cases. These are a
// program path at or under /usr, even when written with a doubled leading slash or "/./"; a
// missing, empty or non-UTF-8 HOME; and a path containing a newline or a tab. The check at the
// root-relative path confirms that an empty HOME does not lead to writing under "/".
TEST_F(Register, SkipsEverythingWhereItMustNot) {
    struct Case {
        std::optional<std::string> appimage;
        std::optional<std::string> home;
    };
    const std::string tmp_home = dir / "home";
    const Case cases[] = {
        {"/usr/bin/tellvane", tmp_home},
        {"/usr", tmp_home},
        {"//usr/local/bin/tellvane", tmp_home},
        {"/./usr/bin/tellvane", tmp_home},
        {"/opt/Tellvane.AppImage", std::nullopt},
        {"/opt/Tellvane.AppImage", ""},
        {"/opt/Tellvane.AppImage", "/tmp/\xff"},
        // A newline would start a line of its own in the entry.
        {"/opt/evil\nExec=/bin/sh", tmp_home},
        {"/opt/tab\there", tmp_home},
    };
    for (const auto& c : cases) {
        ScopedEnv a("APPIMAGE", c.appimage);
        ScopedEnv h("HOME", c.home);
        links::register_scheme();
        EXPECT_FALSE(exists(entry())) << c.appimage.value_or("-");
        EXPECT_FALSE(exists("/.local/share/applications/quelbrin-tellvane.desktop"));
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(log.empty());
    }
    // Only whole components count: /usrx is not /usr.
    ScopedEnv a("APPIMAGE", "/usrx/tellvane");
    links::register_scheme();
    EXPECT_EQ(read_text(entry()), links::entry_content("/usrx/tellvane"));
}

// The path is converted to valid UTF-8 before it is escaped, so the file matches entry_content of
// the path with 0xff already replaced.
TEST_F(Register, InvalidUtf8InThePathIsWrittenAsReplacementCharacters) {
    ScopedEnv a("APPIMAGE", "/opt/t\xffv");
    links::register_scheme();
    EXPECT_EQ(read_text(entry()), links::entry_content("/opt/t\xef\xbf\xbdv"));
}

// write_recorder makes a program that stores its argv in record. launch_entry has GLib start the
// written entry with the link, so equal argv shows that the quoting survives a real launch.
TEST_F(Register, TheDesktopOpensALinkWithThisProgramEvenOnAnOddPath) {
    const std::string link = "quelbrin-agent://pair?code=123456&host=http%3A%2F%2F127.0.0.1%3A9";
    // GLib launches the entry: quotes, $, backticks, backslashes and spaces.
    const std::string program = dir / "my apps $HOME \"q\" `b` \\x/tell vane";
    const std::string record = dir / "argv";
    write_recorder(program, record);
    {
        ScopedEnv a("APPIMAGE", program);
        links::register_scheme();
        const auto argv = launch_entry(entry(), {link}, record);
        ASSERT_TRUE(argv.has_value()) << "GLib did not load or launch the entry";
        EXPECT_EQ(*argv, (std::vector<std::string>{program, link}));
    }
    // With "%" as well, read back through GLib's parser.
    const std::string percent = dir / "100% $PATH \"a b\"/tell%uvane";
    ScopedEnv a("APPIMAGE", percent);
    links::register_scheme();
    // entry_argv reads the Exec line back through GLib's parser. Without a link, %u expands to
    // nothing, and argv is the program path alone.
    EXPECT_EQ(entry_argv(entry(), link, dir / "parsed"), (std::vector<std::string>{percent, link}));
    EXPECT_EQ(entry_argv(entry(), std::nullopt, dir / "parsed"),
              (std::vector<std::string>{percent}));
}
