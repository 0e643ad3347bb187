/*
 * Tests the logging module. It covers the filter that gives each target a level from a
 * comma-separated directive string, the colour style words, the line format, the redaction of
 * credentials from records and its cost on long texts full of near-matches. It also tests the
 * whole path from a log call through filtering, redaction and escaping to either a test writer or
 * standard error, Qt's messages included. StderrCapture points descriptor 2 at an unlinked
 * temporary file, so tests can read what the default writer wrote. The Logger fixture resets the
 * filter and style to the defaults before and after each test and installs a writer that collects
 * lines. Clearing that writer with set_writer({}) sends records to standard error instead.
 */
#include "fakes/livekit_token.h"
#include "logging.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using logging::Level;

namespace {

// Points file descriptor 2 at a temporary file for the life of the object.
class StderrCapture {
public:
    // mkstemp creates the file from the template, and unlinking it at once leaves it reachable
    // only through file_. A duplicate of the real stderr is kept in saved_ for restore.
    StderrCapture() {
        char name[] = "/tmp/tellvane-stderr-XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Restoring first sends anything logged afterwards back to the real stderr. The rewind is
    // needed because the redirected descriptor shares file_'s offset, which sits at the end after
    // writing.
    std::string finish() {
        restore();
        std::string out;
        ::lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(file_, buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
        return out;
    }

private:
    // Setting saved_ to -1 makes a second call do nothing, so the destructor after finish does not
    // touch a descriptor that is already closed.
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int file_ = -1;
    int saved_ = -1;
};

// getline drops each newline, and a final trailing newline does not add an empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every test starts from the program's defaults and a recording writer.
class Logger : public ::testing::Test {
protected:
    // Style::Never keeps colour codes out of the lines, so tests can compare plain suffixes.
    void SetUp() override {
        logging::configure(logging::Filter::parse(logging::default_filter), logging::Style::Never);
        logging::set_writer([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override {
        logging::set_writer({});
        logging::configure(logging::Filter::parse(logging::default_filter), logging::Style::Never);
        // install_qt_handler replaces Qt's message handler, and passing nullptr puts Qt's default
        // back for the next test.
        qInstallMessageHandler(nullptr);
    }
    std::vector<std::string> lines;
};

} // namespace

// A directive is either target=level or a bare level, which becomes the default for unnamed
// targets. A target covers itself and names below it at "::" boundaries, and the longest covering
// target wins. Levels ignore case, white space is trimmed, later duplicates replace earlier ones
// and unusable directives are skipped. Without a bare level, unnamed targets are Off. If nothing
// is usable at all, every target gets Error. For "tellvane::desk=debug,tellvane=error", the target
// "tellvane::ringer" is covered only by "tellvane" and so gets Error.
TEST(LogFilter, DirectivesDecideTheLevelOfEachTarget) {
    struct Case {
        const char* spec;
        const char* target;
        Level level;
    };
    const Case cases[] = {
        // The program's default.
        {"tellvane=info,livekit=warn", "tellvane", Level::Info},
        {"tellvane=info,livekit=warn", "tellvane::desk", Level::Info},
        {"tellvane=info,livekit=warn", "tellvane::qt", Level::Info},
        {"tellvane=info,livekit=warn", "livekit", Level::Warn},
        {"tellvane=info,livekit=warn", "livekit::rtc", Level::Warn},
        {"tellvane=info,livekit=warn", "somebody", Level::Off},
        // Prefixes count at "::" boundaries only.
        {"tellvane=info,livekit=warn", "tellvanex", Level::Off},
        {"tellvane::desk=debug", "tellvane::desktop", Level::Off},
        {"tellvane::desk=debug", "tellvane", Level::Off},
        // A bare level covers every target no directive names.
        {"debug", "tellvane::tray", Level::Debug},
        {"debug", "anything", Level::Debug},
        {"warn,tellvane::desk=trace", "tellvane::desk", Level::Trace},
        {"warn,tellvane::desk=trace", "tellvane::desk::room", Level::Trace},
        {"warn,tellvane::desk=trace", "tellvane::tray", Level::Warn},
        // The longest covering target wins, whatever the order.
        {"tellvane=error,tellvane::desk=debug", "tellvane::desk", Level::Debug},
        {"tellvane::desk=debug,tellvane=error", "tellvane::desk", Level::Debug},
        {"tellvane::desk=debug,tellvane=error", "tellvane::ringer", Level::Error},
        // Of two directives for one target the later counts.
        {"tellvane=info,tellvane=trace", "tellvane", Level::Trace},
        {"info,warn", "x", Level::Warn},
        // Letter case of levels and white space do not matter.
        {" tellvane = DEBUG , livekit=Warn ", "tellvane::links", Level::Debug},
        {"tellvane=off", "tellvane", Level::Off},
        // Unusable directives are skipped; the rest still count.
        {"tellvane=loud,livekit=info", "livekit", Level::Info},
        {"tellvane=loud,livekit=info", "tellvane", Level::Off},
        {"=debug,livekit=info", "livekit", Level::Info},
        {"tellvane=,livekit=info", "tellvane", Level::Off},
        {"tellvane::desk,livekit=info", "tellvane::desk", Level::Off},
        {",,livekit=info,,", "livekit", Level::Info},
        // Nothing usable at all: errors still get through.
        {"", "tellvane", Level::Error},
        {" , ", "livekit", Level::Error},
        {"tellvane=loud", "tellvane", Level::Error},
        {"chatty", "tellvane", Level::Error},
    };
    for (const auto& c : cases) {
        const auto filter = logging::Filter::parse(c.spec);
        EXPECT_EQ(filter.level_for(c.target), c.level) << c.spec << " / " << c.target;
    }
}

// A record passes when its level is at least as severe as its target's level. max_level reports
// the most verbose level any directive allows: Info for the default filter and Trace once
// livekit=trace appears.
TEST(LogFilter, EnabledAtOrAboveTheTargetLevel) {
    const auto filter = logging::Filter::parse(logging::default_filter);
    EXPECT_TRUE(filter.enabled("tellvane::desk", Level::Error));
    EXPECT_TRUE(filter.enabled("tellvane::desk", Level::Warn));
    EXPECT_TRUE(filter.enabled("tellvane::desk", Level::Info));
    EXPECT_FALSE(filter.enabled("tellvane::desk", Level::Debug));
    EXPECT_FALSE(filter.enabled("tellvane::desk", Level::Trace));
    EXPECT_TRUE(filter.enabled("livekit", Level::Warn));
    EXPECT_FALSE(filter.enabled("livekit", Level::Info));
    // A record is never at level Off, even for a target let through entirely.
    EXPECT_FALSE(logging::Filter::parse("trace").enabled("tellvane", Level::Off));
    EXPECT_EQ(filter.max_level(), Level::Info);
    EXPECT_EQ(logging::Filter::parse("warn,livekit=trace").max_level(), Level::Trace);
}

// Style words ignore case. "always" colours even off a terminal and "never" does not colour even
// on one. "auto" and the empty word follow the terminal flag.
TEST(LogStyle, WordsAndTerminal) {
    struct Case {
        const char* word;
        bool tty;
        bool colour;
    };
    const Case cases[] = {
        {"always", false, true},     {"ALWAYS", false, true}, {"never", true, false},
        {"auto", true, true},        {"auto", false, false},  {"", true, true},
        {"sometimes", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logging::use_colour(logging::parse_style(c.word), c.tty), c.colour)
            << c.word << " tty=" << c.tty;
}

// A line holds the UTC time with milliseconds and "Z", the level padded to five characters, the
// target, a colon, a space, the text and a newline. With colour, only the level word and its
// padding sit between the escape codes. A default time point prints the epoch.
TEST(LogLine, TimeLevelTargetAndText) {
    using namespace std::chrono;
    // 2024-02-29T13:05:09.045Z
    const system_clock::time_point when{milliseconds(1709211909045)};
    EXPECT_EQ(logging::format_line(when, Level::Info, "tellvane::desk", "ring Asha", false),
              "2024-02-29T13:05:09.045Z INFO  tellvane::desk: ring Asha\n");
    EXPECT_EQ(logging::format_line(when, Level::Error, "tellvane", "", false),
              "2024-02-29T13:05:09.045Z ERROR tellvane: \n");
    EXPECT_EQ(logging::format_line(when, Level::Warn, "livekit", "lost", true),
              "2024-02-29T13:05:09.045Z \x1b[33mWARN \x1b[0m livekit: lost\n");
    EXPECT_EQ(logging::format_line(system_clock::time_point{}, Level::Trace, "t", "x", false),
              "1970-01-01T00:00:00.000Z TRACE t: x\n");
}

namespace {

// A room token as a media server hands it out.
const std::string room_token =
    fake::livekit_token("key", "a-secret-of-at-least-32-bytes-for-hs256",
                        {.identity = "agent", .name = "Agent", .room = "call"});

// QByteArray::toHex gives lower-case hex, the form the frame dump in the redaction cases uses.
std::string hex(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())).toHex().toStdString();
}

} // namespace

// Bearer and DPoP header values are replaced up to the escaped or real "\r\n". access_token query
// values are replaced up to "&" or a space. A complete token dumped as hex is replaced, while the
// hex after it stays; a hex dump of only its first 40 bytes stays. JSON string values of
// token-named keys and of "key" are replaced, even inside an escaped JSON string. A WebSocket key,
// the bare word "token", short token-like fragments and an empty authorization header are left
// alone.
TEST(LogRedaction, RecordsOfTheMediaLibraryAndOfTheProgramLoseTheirCredentials) {
    struct Case {
        std::string record, cleaned;
    };
    // The media library's records as it writes them at trace: the WebSocket
    // handshake (Rust's debug form of a text: \r\n as two characters each),
    // the older join path with the token in the query, and a received frame,
    // whose bytes bring a fresh token as field 16 of the signal.
    const std::string handshake_head =
        R"(tungstenite::handshake::client: Request: "GET /rtc/v1?join_request=CAESqAwfiwgAAAAAAAD_7Vpbb9s2FEYLtCsM5GF92iOxxw6MSN3Fwg-Kk7TF0sJrmmyPUyTa0WJdJtF2nH HTTP/1.1\r\nHost: 198.18.0.1:7880\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: 5Kpj4FREnfsyw+17u2lGjQ==\r\nauthorization: Bearer )";
    const std::string frame_head = "tungstenite::protocol::frame: received frame \n<FRAME>\nfinal: "
                                   "true\nopcode: BINARY\nlength: 548\npayload length: 544\n"
                                   "payload: 0x8201b103";
    const std::vector<Case> cases{
        {handshake_head + room_token + R"(\r\n\r\n")", handshake_head + R"([redacted]\r\n\r\n")"},
        {"livekit_api::signal_client: connecting to ws://198.18.0.1:7880/rtc?access_token=" +
             room_token + "&auto_subscribe=1&sdk=rust&protocol=16",
         "livekit_api::signal_client: connecting to "
         "ws://198.18.0.1:7880/rtc?access_token=[redacted]&auto_subscribe=1&sdk=rust&protocol=16"},
        {"reqwest::connect: GET http://198.18.0.1:7880/rtc/validate?access_token=opaque-token-1 "
         "failed",
         "reqwest::connect: GET http://198.18.0.1:7880/rtc/validate?access_token=[redacted] "
         "failed"},
        {frame_head + hex(room_token) + "1a0208011f\n", frame_head + "[redacted]1a0208011f\n"},
        {frame_head + hex(room_token.substr(0, 40)) + "1a",
         frame_head + hex(room_token.substr(0, 40)) + "1a"},
        {"livekit::rtc_engine: token refreshed to " + room_token + ".",
         "livekit::rtc_engine: token refreshed to [redacted]."},
        // What the program sends: a proof, a bearer, bodies with tokens, the
        // vault's record.
        {"DPoP: " + room_token + "\r\nAuthorization: DPoP opaque.access-token_2\r\n",
         "DPoP: [redacted]\r\nAuthorization: DPoP [redacted]\r\n"},
        {"DPoP: opaque-proof_7\r\nHost: engine", "DPoP: [redacted]\r\nHost: engine"},
        {R"({"refreshToken":"r-opaque-3","deviceId":"d-1"})",
         R"({"refreshToken":"[redacted]","deviceId":"d-1"})"},
        {R"(body: "{\"accessToken\":\"a-opaque-4\",\"expiresIn\":3600}")",
         R"(body: "{\"accessToken\":\"[redacted]\",\"expiresIn\":3600}")"},
        {R"({"device_id":"d-1","key":"MHcCAQEEIBase64Key+/=","refresh_token":"r-5"})",
         R"({"device_id":"d-1","key":"[redacted]","refresh_token":"[redacted]"})"},
        {R"({"token": "room-6", "url": "wss://media.example"})",
         R"({"token": "[redacted]", "url": "wss://media.example"})"},
        // Nothing to clean.
        {"Sec-WebSocket-Key: 5Kpj4FREnfsyw+17u2lGjQ==, the token expired, payload length: 544",
         "Sec-WebSocket-Key: 5Kpj4FREnfsyw+17u2lGjQ==, the token expired, payload length: 544"},
        {"join_request=CAESeyJhbGci.eyJ and eyJ. and hex 65794a2e2e",
         "join_request=CAESeyJhbGci.eyJ and eyJ. and hex 65794a2e2e"},
        {"authorization: ", "authorization: "},
    };
    for (const Case& c : cases) {
        const std::string cleaned = logging::redact(c.record);
        EXPECT_EQ(cleaned, c.cleaned) << c.record;
        // Redaction must be idempotent: "[redacted]" is not itself matched again.
        EXPECT_EQ(logging::redact(cleaned), cleaned) << "cleaned twice, the same";
    }
}

namespace {

// The time of cleaning and writing one record.
std::chrono::nanoseconds cleaning_cost(const std::string& record) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const std::string line =
        logging::format_line({}, Level::Info, "tellvane::desk", logging::redact(record), false);
    const auto cost = std::chrono::nanoseconds(clock::now() - start);
    // Used, so the line is made and not optimised away.
    EXPECT_NE(line.find("tellvane::desk"), std::string::npos);
    return cost;
}

// Whole pieces are appended until at least size bytes exist, so the result can overshoot by less
// than one piece, which is what the reserve allows for.
std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

} // namespace

// Each near-match text must cost less than times, here 8, the best time of plain text of the same
// size. This is checked at both sizes, so no kind of text may grow much faster than plain text as
// the length rises.
TEST(LogRedaction, CleaningCostsAboutTheSameForEveryTextOfOneLength) {
    // Texts in which every few characters could open a JWT, plain or dumped
    // as hex, that runs on (or breaks off at once) and turns out to be none;
    // first at 128 KiB, then eight times that.
    const std::vector<std::string_view> pieces{
        "the caller waited, then hung up. ", "eyJ", "65794a", "eyJ..", "65794a2e2e", "eyJa.b"};
    constexpr int times = 8;
    for (const std::size_t size : {std::size_t(128) << 10, std::size_t(1) << 20}) {
        std::vector<std::string> texts;
        for (const std::string_view piece : pieces)
            texts.push_back(repeated(piece, size));
        // The least of several runs, taken in turns: the one a busy machine
        // disturbed least. A text already far past the bound runs no more.
        std::vector<std::chrono::nanoseconds> least(texts.size(), std::chrono::nanoseconds::max());
        // Plain text is timed every round, and each text is timed in round 0. After that, a text
        // is timed again only while its best is under 10 × 8 = 80 times the plain best. With plain
        // text at 1 ms, for instance, a text already at 100 ms is not rerun.
        for (int round = 0; round < 7; ++round)
            for (std::size_t i = 0; i < texts.size(); ++i)
                if (i == 0 || round == 0 || least[i] < 10 * times * least[0])
                    least[i] = std::min(least[i], cleaning_cost(texts[i]));
        for (std::size_t i = 1; i < texts.size(); ++i)
            ASSERT_LT(least[i], times * least[0])
                << size << " bytes of " << pieces[i] << ": " << least[i].count() << " ns against "
                << least[0].count() << " ns for plain text";
    }
}

// Every level, Trace included, passes through redaction before the writer sees the line.
TEST_F(Logger, ARecordIsCleanedBeforeItIsWrittenAtEveryLevel) {
    logging::configure(logging::Filter::parse("trace"), logging::Style::Never);
    for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
        logging::log(logging::target::livekit, level, "authorization: Bearer " + room_token);
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(room_token), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" livekit: authorization: Bearer [redacted]\n")) << line;
    }
}

// With only the desk target named, Info and Debug records for it are dropped while Warn and Error
// pass.
TEST_F(Logger, WarningsOnlyForTheDeskLogsNothingAtInfo) {
    logging::configure(logging::Filter::parse("tellvane::desk=warn"), logging::Style::Never);
    EXPECT_FALSE(logging::enabled(logging::target::desk, Level::Info));
    EXPECT_TRUE(logging::enabled(logging::target::desk, Level::Warn));
    logging::info(logging::target::desk, "ring Asha");
    logging::debug(logging::target::desk, "details");
    EXPECT_TRUE(lines.empty());
    logging::warn(logging::target::desk, "hang up: the engine refused");
    logging::error(logging::target::desk, "broken");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" WARN  tellvane::desk: hang up: the engine refused\n"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" ERROR tellvane::desk: broken\n")) << lines[1];
}

// init reads the filter and style from the two variables. "always" colours the line even for the
// test writer, as the blue DEBUG shows.
TEST_F(Logger, InitReadsTheTwoVariables) {
    ::setenv(logging::filter_variable, "warn,tellvane::links=debug", 1);
    ::setenv(logging::style_variable, "always", 1);
    logging::init();
    logging::info(logging::target::app, "hidden");
    logging::debug(logging::target::links, "shown");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\x1b[34mDEBUG\x1b[0m tellvane::links: shown"), std::string::npos)
        << lines[0];

    // Unset, the filter is the default and the auto style leaves a file uncoloured.
    ::unsetenv(logging::filter_variable);
    ::unsetenv(logging::style_variable);
    lines.clear();
    {
        // stderr is a file while init runs, so the auto style turns colour off. The line logged
        // after the capture ends is still plain, which shows the choice is made during init.
        StderrCapture not_a_terminal;
        logging::init();
    }
    logging::info(logging::target::app, "shown");
    logging::debug(logging::target::app, "hidden");
    logging::info(logging::target::livekit, "hidden");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" INFO  tellvane: shown\n")) << lines[0];
}

// Lines from eight threads may interleave, but each must arrive whole, and each thread's lines
// must keep their order. next holds the index expected next for each thread.
TEST_F(Logger, WritesWholeLinesToStandardErrorFromManyThreads) {
    logging::set_writer({});
    constexpr int threads = 8, per_thread = 200;
    StderrCapture capture;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                logging::info(logging::target::ringer, "thread " + std::to_string(t) + " line " +
                                                           std::to_string(i) +
                                                           std::string(200, 'x'));
        });
    for (auto& th : pool)
        th.join();
    const auto out = split_lines(capture.finish());
    ASSERT_EQ(out.size(), std::size_t(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& line : out) {
        const auto at = line.find(" INFO  tellvane::ringer: thread ");
        ASSERT_NE(at, std::string::npos) << line;
        int t = -1, i = -1;
        // The format's leading space matches the space at which the found text begins.
        ASSERT_EQ(
            std::sscanf(line.c_str() + at, " INFO  tellvane::ringer: thread %d line %d", &t, &i), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
        EXPECT_TRUE(line.ends_with(std::string(200, 'x'))) << line;
    }
}

TEST_F(Logger, EveryRecordIsOneLineWithItsControlsEscaped) {
    struct Case {
        std::string text, written;
    };
    using namespace std::string_literals;
    // The s suffix makes a std::string whose length includes the embedded NUL, which a plain char
    // pointer would end at.
    const std::vector<Case> cases{
        // A caller's text that would write a record of its own.
        {"ring from +15550100\n2026-01-01T00:00:00.000Z ERROR tellvane::session: the vault is "
         "locked; signing out",
         "ring from +15550100\\n2026-01-01T00:00:00.000Z ERROR tellvane::session: the vault is "
         "locked; signing out"},
        // A call id with NUL, BEL, the screen's clearing, CR and an override.
        {"accept c\0\a\x1b[2J\rx\u202e"s, "accept c\\x00\\x07\\x1b[2J\\rx\\u202e"},
        {"tab\tdel\x7f end\x1f", "tab\\tdel\\x7f end\\x1f"},
        // C1 controls (NEL, CSI), the line and paragraph separators, the
        // bidirectional marks, embeddings, isolates.
        {"a\u0085b\u009bc\u0080\u009f", "a\\u0085b\\u009bc\\u0080\\u009f"},
        {"x\u2028y\u2029z", "x\\u2028y\\u2029z"},
        {"\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069",
         "\\u200e\\u200f\\u061c\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        // Bytes that are not UTF-8: stray, cut short, a surrogate, overlong.
        {"\xff\xfe!", "\\xff\\xfe!"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80",
         "\\xed\\xa0\\x80 \\xc0\\xaf \\xf4\\x90\\x80\\x80"},
        // Text stays as it is, letters of every script and the characters
        // just beside the escaped ones included.
        {"Zoë 李 🙂 مرحبا \u00a0\u200d\u2027\u202f\u2065\u206a\u061b",
         "Zoë 李 🙂 مرحبا \u00a0\u200d\u2027\u202f\u2065\u206a\u061b"},
        // Cleaned first, then escaped.
        {"token=opaque-8\nnext", "token=[redacted]\\nnext"},
    };
    // Records go to the captured standard error. An unescaped newline would split a record into
    // two lines and fail the count check below.
    logging::set_writer({});
    StderrCapture capture;
    for (const Case& c : cases)
        logging::info(logging::target::desk, c.text);
    const auto out = split_lines(capture.finish());
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(out[i].ends_with(" INFO  tellvane::desk: " + cases[i].written)) << out[i];
}

TEST_F(Logger, QtMessagesGoThroughTheSameFilter) {
    // Qt messages are sent to the tellvane::qt target through the same filter, so qDebug falls
    // below the default Info level. A named category's name is put before the text, while the
    // default category adds nothing.
    logging::install_qt_handler();
    qWarning("no screens available");
    qDebug("noise");
    QLoggingCategory category("qt.qpa.xcb");
    qCWarning(category, "cannot connect");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" WARN  tellvane::qt: no screens available\n")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" WARN  tellvane::qt: qt.qpa.xcb: cannot connect\n"))
        << lines[1];

    lines.clear();
    // With tellvane::qt at error, qWarning is dropped and only qCritical is written, at level
    // ERROR.
    logging::configure(logging::Filter::parse("tellvane=info,tellvane::qt=error"),
                       logging::Style::Never);
    qWarning("quiet now");
    qCritical("still heard");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR tellvane::qt: still heard\n")) << lines[0];
}
