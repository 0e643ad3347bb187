// The small texts of the pairing screen: the device label with its
// fallbacks, the service host and the digits of a typed code.
#include "cases.h"
#include "fakes/scratch.h"
#include "session.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// One row of the device-label table: the COMPUTERNAME and HOSTNAME values, the hostname file's
// content, and the label expected. The rows treat nullopt as an absent variable.
struct NameCase {
    std::string name;
    std::optional<std::string> computername;
    std::optional<std::string> hostname;
    // The hostname file's bytes; none: no such file.
    std::optional<std::string> file;
    std::string expected;
};

// gtest calls this hook when it prints a parameter, so a failing row is shown by its name instead
// of as a dump of its fields.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, TakesTheFirstNameThatExists) {
    const NameCase& c = GetParam();
    // Each variable is set or cleared only for the scope of this test, so rows do not leak into
    // each other. The file goes in a fresh temporary directory and is written only when the row
    // has content, so a nullopt row tests a missing file.
    tellvane_test::ScopedEnv computername("COMPUTERNAME", c.computername);
    tellvane_test::ScopedEnv hostname("HOSTNAME", c.hostname);
    tellvane_test::TempDir dir;
    const std::string path = dir / "hostname";
    if (c.file)
        tellvane_test::write_text(path, *c.file);
    // device_name takes the file path as an argument, so the test can point it at the scratch file
    // instead of a fixed system location.
    EXPECT_EQ(session::device_name(path), c.expected);
}

// The rows show the order. COMPUTERNAME wins even when empty, then HOSTNAME, then the file with
// surrounding white space trimmed. A source whose bytes are not UTF-8 is skipped and the next one
// is tried. When nothing usable remains, the generic label is used. An empty or all-white-space
// value still counts and leaves nothing after the prefix.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, DeviceName,
    ::testing::Values(
        NameCase{"computername first", "desk-7", "ignored", "file", "Tellvane on desk-7"},
        NameCase{"empty computername counts", "", "host", "file", "Tellvane on "},
        NameCase{"hostname next", std::nullopt, "front-desk", "file", "Tellvane on front-desk"},
        NameCase{"empty hostname counts", std::nullopt, "", "file", "Tellvane on "},
        NameCase{"computername not utf8", "\xff\xfe", "host", "file", "Tellvane on host"},
        NameCase{"hostname not utf8", std::nullopt, "\xc3", "box\n", "Tellvane on box"},
        NameCase{"file trimmed", std::nullopt, std::nullopt, "  reception-2\n",
                 "Tellvane on reception-2"},
        NameCase{"file of white space", std::nullopt, std::nullopt, " \n\t", "Tellvane on "},
        NameCase{"file keeps unicode", std::nullopt, std::nullopt, "Caf\xc3\xa9\n",
                 "Tellvane on Caf\xc3\xa9"},
        NameCase{"file not utf8", std::nullopt, std::nullopt, "caf\xe9\n",
                 "Tellvane on this computer"},
        NameCase{"nothing at all", std::nullopt, std::nullopt, std::nullopt,
                 "Tellvane on this computer"}),
    case_name<NameCase>);

TEST(HostText, CutsTheSchemePrefixesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://engine.quelbrin.test", "engine.quelbrin.test"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://https://x.test/base", "x.test/base"},
        {"https://http://x.test", "x.test"},
        {"http://https://x.test", "https://x.test"},
        {"HTTPS://X.test", "HTTPS://X.test"},
        {"engine.test", "engine.test"},
        {"", ""},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(session::host_text(url), host) << url;
}

// Each byte that is an ASCII digit is kept in order and everything else is dropped, separators and
// letters alike. The length is not checked, so five digits stay five.
TEST(CodeDigits, KeepsOnlyAsciiDigitsInOrder) {
    const std::pair<std::string, std::string> cases[] = {
        {"123456", "123456"},
        {"123 456", "123456"},
        {" 12-34-56 ", "123456"},
        {"a1b2c3d4e5f6g", "123456"},
        {"12345", "12345"},
        {"", ""},
        // Full-width and Arabic-Indic digits are not ASCII digits.
        {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", ""},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", ""},
    };
    for (const auto& [text, digits] : cases)
        EXPECT_EQ(session::code_digits(text), digits) << text;
}

} // namespace
