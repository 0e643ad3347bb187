/*
 * Tests the dial pad's pure helpers and its behaviour against a fake engine. Parameterised suites
 * feed tables of cases to desk::typed, next_line, line_text, found_row and call_key, and compare
 * exact strings, keys and outcomes. Postings built by pad_posting are written into an AppWindow,
 * and the tests check the order of property-change signals and whether the result list is
 * replaced. The PadTest fixture wires a DialPad to a FakeEngine behind a real Engine on a virtual
 * clock. Each step is awaited, every queued search answer is drained through show_hits, and
 * pending Qt events are processed, so the window reflects the step before the assertions run.
 */
#include "async.h"
#include "cases.h"
#include "dialpad.h"
#include "engine.h"
#include "fakes/fake_engine.h"
#include "fakes/wait.h"
#include "ui.h"
#include "window.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

// 2024-05-06 12:00:00 UTC; tests run with TZ=UTC.
const system_clock::time_point NOW = utc(year(2024) / 5 / 6, 12, 0, 0);

// A plus and fifteen digits make 16 bytes: the length at which the key cases start refusing digits
// while still taking letters and separators.
const std::string PLUS_15_DIGITS = "+491701234567890"; // 16 bytes
const std::string NAME_16 = "Anabel Mariposa ";        // 16 bytes
// Twenty-nine bytes, one short of the 30-byte limit that the key cases find for name text; NAME_30
// sits exactly on that limit.
const std::string NAME_29 = "Anabel Mariposa de la Fuente ";
const std::string NAME_30 = NAME_29 + "x";

// ---------------------------------------------------------------- keys

struct KeyCase {
    std::string name;
    std::string before;
    std::string key;
    std::string after;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

// typed is pure: it takes the text so far and one key, and returns the new text, unchanged when
// the key is refused.
TEST_P(Keys, ChangeTheTypedText) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::typed(c.before, c.key), c.after);
}

// The table fixes these rules. A plus is taken only into empty text. Digits are refused once the
// text holds 16 bytes, and letters, spaces, apostrophes and hyphens once it holds 30. The limit is
// checked against the length before the key, so a two-byte letter at 29 bytes gives 31 and "12" at
// 15 bytes gives 17. A key is taken only if every scalar value in it passes, so "a1" and a letter
// with a combining accent are refused whole. Symbols, tabs, emoji, empty keys and ill-formed or
// cut UTF-8 leave the text alone.
INSTANTIATE_TEST_SUITE_P(
    DialPad, Keys,
    ::testing::Values(
        KeyCase{"plus_into_empty", "", "+", "+"}, KeyCase{"plus_after_a_digit", "0", "+", "0"},
        KeyCase{"plus_after_plus", "+", "+", "+"}, KeyCase{"plus_after_a_letter", "a", "+", "a"},
        KeyCase{"digit_after_plus", "+", "4", "+4"},
        KeyCase{"digit_at_15_bytes", "+49170123456789", "0", PLUS_15_DIGITS},
        KeyCase{"digit_at_16_bytes", PLUS_15_DIGITS, "1", PLUS_15_DIGITS},
        KeyCase{"letter_at_16_bytes", PLUS_15_DIGITS, "a", PLUS_15_DIGITS + "a"},
        KeyCase{"space_at_16_bytes", PLUS_15_DIGITS, " ", PLUS_15_DIGITS + " "},
        KeyCase{"apostrophe_at_16_bytes", PLUS_15_DIGITS, "'", PLUS_15_DIGITS + "'"},
        KeyCase{"hyphen_at_16_bytes", PLUS_15_DIGITS, "-", PLUS_15_DIGITS + "-"},
        KeyCase{"digit_after_16_bytes_of_name", NAME_16, "7", NAME_16},
        KeyCase{"plus_after_16_bytes_of_name", NAME_16, "+", NAME_16},
        KeyCase{"letter_at_29_bytes", NAME_29, "x", NAME_30},
        KeyCase{"letter_at_30_bytes", NAME_30, "y", NAME_30},
        KeyCase{"space_at_30_bytes", NAME_30, " ", NAME_30},
        KeyCase{"two_bytes_at_29_bytes_cross_the_limit", NAME_29, "\u00e9", NAME_29 + "\u00e9"},
        KeyCase{"digits_key_at_15_bytes_crosses_the_limit", "+49170123456789", "12",
                "+4917012345678912"},
        KeyCase{"letter_of_another_script", "", "\u0416", "\u0416"},
        // KA with the vowel sign I: two scalar values, both alphabetic.
        KeyCase{"multi_code_point_letter", "Ra", "\u0915\u093f", "Ra\u0915\u093f"},
        KeyCase{"multi_code_point_letter_at_29_bytes", NAME_29, "\u0915\u093f",
                NAME_29 + "\u0915\u093f"},
        // A combining acute is no letter, so the whole key is refused.
        KeyCase{"letter_with_a_combining_accent", "", "e\u0301", ""},
        KeyCase{"letter_and_digit_in_one_key", "", "a1", ""}, KeyCase{"star", "12", "*", "12"},
        KeyCase{"hash", "12", "#", "12"}, KeyCase{"tab", "12", "\t", "12"},
        KeyCase{"emoji", "Ana", "\U0001f600", "Ana"}, KeyCase{"empty_key", "12", "", "12"},
        KeyCase{"ill_formed_bytes", "12", "\xff", "12"},
        KeyCase{"cut_sequence", "12", "\xc3", "12"}, KeyCase{"back_on_empty", "", "back", ""},
        KeyCase{"back_after_a_digit", "+12", "back", "+1"},
        KeyCase{"back_after_e_acute", "Jos\u00e9", "back", "Jos"},
        KeyCase{"back_after_a_three_byte_letter", "a\u20ac", "back", "a"},
        KeyCase{"back_after_a_four_byte_character", "a\U00010400", "back", "a"},
        // "back" takes off one scalar value, not the whole typed key.
        KeyCase{"back_after_a_multi_code_point_key", "Ra\u0915\u093f", "back", "Ra\u0915"}),
    case_name<KeyCase>);

// erased returns the text without its last character: for the two-byte e-acute alone the result is
// empty, and with a leading "a" one byte is left.
TEST(DialPad, ErasedCountsBytesOfTheLastCharacterOnly) {
    EXPECT_EQ(desk::erased("\u00e9").size(), 0u);
    EXPECT_EQ(desk::erased("a\u00e9").size(), 1u);
    EXPECT_EQ(desk::erased(""), "");
}

// ---------------------------------------------------------------- lines

DeskView desk_with_lines(std::vector<Line> lines) {
    DeskView d;
    d.lines = std::move(lines);
    return d;
}

// A Line takes an id, a number and an optional label. A missing label and an empty one both make
// line_text fall back to the readable number.
const Line MAIN{"ln_1", "+441234567890", "Main"};
const Line UNLABELLED{"ln_2", "+441112223334", std::nullopt};
const Line EMPTY_LABEL{"ln_3", "+449998887776", ""};

struct NextLineCase {
    std::string name;
    std::size_t index;
    std::size_t lines;
    std::size_t after;
};

class NextLines : public ::testing::TestWithParam<NextLineCase> {};

TEST_P(NextLines, Wrap) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::next_line(c.index, c.lines), c.after);
}

// next_line steps to index + 1 and wraps to 0 at the end. With no lines, or an index already past
// the end (5 of 3), the answer is 0 rather than an out-of-range index.
INSTANTIATE_TEST_SUITE_P(DialPad, NextLines,
                         ::testing::Values(NextLineCase{"no_lines", 0, 0, 0},
                                           NextLineCase{"no_lines_from_past_the_end", 4, 0, 0},
                                           NextLineCase{"one_line", 0, 1, 0},
                                           NextLineCase{"first_of_three", 0, 3, 1},
                                           NextLineCase{"second_of_three", 1, 3, 2},
                                           NextLineCase{"last_of_three", 2, 3, 0},
                                           NextLineCase{"past_the_end", 5, 3, 0}),
                         case_name<NextLineCase>);

struct LineTextCase {
    std::string name;
    std::optional<DeskView> desk;
    std::size_t index;
    std::string text;
};

class LineTexts : public ::testing::TestWithParam<LineTextCase> {};

TEST_P(LineTexts, NameTheLine) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::line_text(c.desk, c.index), c.text);
}

// line_text is "From " plus the label, or the number grouped after the plus as in "+441 112 223
// 334". When the desk has more than one line, two spaces and a single angle quote follow. A
// missing desk answer, an empty line list or an index past the end all give empty text.
INSTANTIATE_TEST_SUITE_P(
    DialPad, LineTexts,
    ::testing::Values(
        LineTextCase{"no_desk_answer", std::nullopt, 0, ""},
        LineTextCase{"no_lines", desk_with_lines({}), 0, ""},
        LineTextCase{"one_labelled_line", desk_with_lines({MAIN}), 0, "From Main"},
        LineTextCase{"without_label", desk_with_lines({UNLABELLED}), 0, "From +441 112 223 334"},
        LineTextCase{"empty_label", desk_with_lines({EMPTY_LABEL}), 0, "From +449 998 887 776"},
        LineTextCase{"first_of_two", desk_with_lines({MAIN, UNLABELLED}), 0, "From Main  \u203a"},
        LineTextCase{"second_of_two", desk_with_lines({MAIN, UNLABELLED}), 1,
                     "From +441 112 223 334  \u203a"},
        LineTextCase{"past_the_end", desk_with_lines({MAIN, UNLABELLED}), 2, ""}),
    case_name<LineTextCase>);

// The raw UTF-8 bytes pin the mark's exact encoding (U+203A), independent of how the other
// literals are written.
TEST(DialPad, TheMoreLinesMarkIsTwoSpacesAndOneAngleQuote) {
    EXPECT_EQ(desk::line_text(desk_with_lines({MAIN, MAIN}), 0), "From Main  \xe2\x80\xba");
}

// ---------------------------------------------------------------- hits

Found hit(std::string number, std::optional<std::string> name, std::optional<std::string> label,
          std::optional<json::Timestamp> at, std::int64_t calls,
          std::optional<std::string> call_id = std::nullopt) {
    Found f;
    f.number = std::move(number);
    f.name = std::move(name);
    f.label = std::move(label);
    f.at = at;
    f.calls = calls;
    f.call_id = std::move(call_id);
    return f;
}

// NINE_O_FIVE falls on the same day as NOW, so rows show a clock time. LAST_WEEK is earlier, so
// rows show day and month.
const json::Timestamp NINE_O_FIVE = utc(year(2024) / 5 / 6, 9, 5, 0);
const json::Timestamp LAST_WEEK = utc(year(2024) / 4 / 29, 18, 0, 0);
const std::string NUMBER = "+491701234567";
// The grouped form of NUMBER that found_row is expected to produce.
const QString READABLE = QStringLiteral("+491 701 234 567");

// A FoundRow compares as a key, a second text line and a title, which is the third field (later
// read as .title).
struct RowCase {
    std::string name;
    Found hit;
    FoundRow row;
};

class Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(Rows, ShowTheHit) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::found_row(c.hit, NOW), c.row);
}

// The key is the call id whenever one is present, even an empty one, and otherwise "dial:" plus
// the number exactly as received. For a named hit (even an empty name), the title is the name and
// the second line is the readable number. That line gains " · N call(s) · time" when calls are
// non-zero and a time exists, otherwise " · label" when a label exists (an empty label still adds
// the separator). For an unnamed hit, the title is the readable number and the second line is "N
// calls · time" only when a time exists, even with zero calls; the label is never shown.
INSTANTIATE_TEST_SUITE_P(
    DialPad, Rows,
    ::testing::Values(RowCase{"named_with_calls_and_time",
                              hit(NUMBER, "Ana", "mobile", NINE_O_FIVE, 3, "c_1"),
                              {"c_1", READABLE + QString::fromUtf8(" · 3 calls · 09:05"), "Ana"}},
                      RowCase{"named_with_one_call_last_week",
                              hit(NUMBER, "Ana", std::nullopt, LAST_WEEK, 1),
                              {"dial:" + QString::fromStdString(NUMBER),
                               READABLE + QString::fromUtf8(" · 1 call · 29 Apr"), "Ana"}},
                      RowCase{"named_with_negative_calls",
                              hit(NUMBER, "Ana", std::nullopt, NINE_O_FIVE, -2),
                              {"dial:" + QString::fromStdString(NUMBER),
                               READABLE + QString::fromUtf8(" · -2 calls · 09:05"), "Ana"}},
                      RowCase{"named_no_calls_with_label",
                              hit(NUMBER, "Ana", "mobile", NINE_O_FIVE, 0),
                              {"dial:" + QString::fromStdString(NUMBER),
                               READABLE + QString::fromUtf8(" · mobile"), "Ana"}},
                      RowCase{"named_no_time_with_label",
                              hit(NUMBER, "Ana", "mobile", std::nullopt, 5),
                              {"dial:" + QString::fromStdString(NUMBER),
                               READABLE + QString::fromUtf8(" · mobile"), "Ana"}},
                      RowCase{"named_no_calls_no_label",
                              hit(NUMBER, "Ana", std::nullopt, NINE_O_FIVE, 0),
                              {"dial:" + QString::fromStdString(NUMBER), READABLE, "Ana"}},
                      RowCase{"named_empty_label",
                              hit(NUMBER, "Ana", "", std::nullopt, 0),
                              {"dial:" + QString::fromStdString(NUMBER),
                               READABLE + QString::fromUtf8(" · "), "Ana"}},
                      RowCase{"empty_name",
                              hit(NUMBER, "", std::nullopt, std::nullopt, 0),
                              {"dial:" + QString::fromStdString(NUMBER), READABLE, ""}},
                      RowCase{"unnamed_with_time_no_calls",
                              hit(NUMBER, std::nullopt, "mobile", NINE_O_FIVE, 0),
                              {"dial:" + QString::fromStdString(NUMBER),
                               QString::fromUtf8("0 calls · 09:05"), READABLE}},
                      RowCase{"unnamed_without_time",
                              hit(NUMBER, std::nullopt, "mobile", std::nullopt, 4),
                              {"dial:" + QString::fromStdString(NUMBER), "", READABLE}},
                      RowCase{"empty_call_id_is_the_key",
                              hit(NUMBER, std::nullopt, std::nullopt, std::nullopt, 0, ""),
                              {"", "", READABLE}},
                      // The key keeps the number as the service sent it.
                      RowCase{"key_of_an_odd_number",
                              hit("0049 (170) 1", std::nullopt, std::nullopt, std::nullopt, 0),
                              {"dial:0049 (170) 1", "", "0049 (170) 1"}}),
    case_name<RowCase>);

// Builds n named hits with call ids c_0, c_1 and so on, so the keys and titles expose their order
// after trimming.
std::vector<Found> hits(int n) {
    std::vector<Found> out;
    for (int i = 0; i < n; ++i)
        out.push_back(hit("+4930000000" + std::to_string(i), "Hit " + std::to_string(i),
                          std::nullopt, std::nullopt, 0, "c_" + std::to_string(i)));
    return out;
}

// Passing a pointer always sets results, even for zero hits. Only the first four are kept, in the
// order given, so 9 hits yield c_0 to c_3.
TEST(DialPad, APostingShowsAtMostFourHitsInTheServicesOrder) {
    for (int n : {0, 1, 4, 5, 9}) {
        const auto found = hits(n);
        const auto posting = desk::pad_posting("+4930", "", "From Main", &found, NOW);
        ASSERT_TRUE(posting.results);
        ASSERT_EQ(posting.results->size(), static_cast<std::size_t>(std::min(n, 4))) << n;
        for (std::size_t i = 0; i < posting.results->size(); ++i)
            EXPECT_EQ((*posting.results)[i].key, QString::fromStdString("c_" + std::to_string(i)));
    }
}

// text keeps the typing exactly, and display groups it when it is a number. Text that is not a
// number, such as a name, is displayed unchanged.
TEST(DialPad, APostingShowsTheTextReadableAndKeepsItAsTyped) {
    const auto posting =
        desk::pad_posting("+441234567890", "Type the whole number", "From Main", nullptr, NOW);
    EXPECT_EQ(posting.text, "+441234567890");
    EXPECT_EQ(posting.display, "+441 234 567 890");
    EXPECT_EQ(posting.message, "Type the whole number");
    EXPECT_EQ(posting.line, "From Main");
    EXPECT_EQ(desk::pad_posting("Ana", "", "", nullptr, NOW).display, "Ana");
}

// The recorded signal order shows that write sets text, display, message, line and then results,
// and that six hits arrive trimmed to four.
TEST(DialPad, APostingWritesTheDialPropertiesInOrder) {
    AppWindow w;
    std::vector<std::string> order;
    QObject::connect(&w, &AppWindow::dial_text_changed, [&] { order.push_back("dial_text"); });
    QObject::connect(&w, &AppWindow::dial_display_changed,
                     [&] { order.push_back("dial_display"); });
    QObject::connect(&w, &AppWindow::dial_message_changed,
                     [&] { order.push_back("dial_message"); });
    QObject::connect(&w, &AppWindow::dial_line_changed, [&] { order.push_back("dial_line"); });
    QObject::connect(&w, &AppWindow::search_results_changed,
                     [&] { order.push_back("search_results"); });

    const auto found = hits(6);
    desk::pad_posting("+441234567890", "Oops", "From Main  \u203a", &found, NOW).write(w);

    EXPECT_EQ(order, (std::vector<std::string>{"dial_text", "dial_display", "dial_message",
                                               "dial_line", "search_results"}));
    EXPECT_EQ(w.dial_text(), QStringLiteral("+441234567890"));
    EXPECT_EQ(w.dial_display(), QStringLiteral("+441 234 567 890"));
    EXPECT_EQ(w.dial_message(), QStringLiteral("Oops"));
    EXPECT_EQ(w.dial_line(), QString::fromUtf8("From Main  \u203a"));
    ASSERT_EQ(w.search_results()->rows().size(), 4u);
    EXPECT_EQ(w.search_results()->rows()[0].title, QStringLiteral("Hit 0"));
}

// The pointers differ while the rows are equal, so each write installs a fresh list object even
// when the content is identical.
TEST(DialPad, EachPostingHandsTheWindowANewList) {
    AppWindow w;
    const auto found = hits(2);
    const auto posting = desk::pad_posting("1", "", "", &found, NOW);
    posting.write(w);
    const auto first = w.search_results();
    posting.write(w);
    EXPECT_NE(w.search_results(), first);
    EXPECT_EQ(w.search_results()->rows(), first->rows());
}

// With a null hits pointer, results stay unset. write then leaves the shown list and emits no
// search_results_changed, yet still updates the other dial properties.
TEST(DialPad, APostingWithoutHitsLeavesTheListAsItIs) {
    AppWindow w;
    const auto found = hits(2);
    desk::pad_posting("1", "", "", &found, NOW).write(w);
    const auto shown = w.search_results();
    bool replaced = false;
    QObject::connect(&w, &AppWindow::search_results_changed, [&] { replaced = true; });
    desk::pad_posting("12", "", "", nullptr, NOW).write(w);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(w.search_results(), shown);
    EXPECT_EQ(w.dial_text(), QStringLiteral("12"));
}

// ---------------------------------------------------------------- the call key

struct CallKeyCase {
    std::string name;
    std::optional<DeskView> desk;
    std::size_t index;
    std::string digits;
    std::variant<desk::Dial, std::string> outcome;
};

class CallKeys : public ::testing::TestWithParam<CallKeyCase> {};

TEST_P(CallKeys, CheckInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(desk::call_key(c.desk, c.index, c.digits), c.outcome);
}

const std::string NO_LINE = "This business has no line to call from";
const std::string PICK = "Pick a name from the list";
const std::string WHOLE = "Type the whole number";

// The checks run in a fixed order. First comes a usable line: a missing desk, no lines or an index
// past the end refuse even for a name. Next, any letter (in any script) asks for a pick from the
// list, even in text long enough to call. Only then is short text, such as eight digits or the
// empty string, refused. A Dial keeps the text as typed, spaces included.
INSTANTIATE_TEST_SUITE_P(
    DialPad, CallKeys,
    ::testing::Values(
        CallKeyCase{"no_desk_answer_before_the_letter_check", std::nullopt, 0, "Ana", NO_LINE},
        CallKeyCase{"no_desk_answer_with_a_number", std::nullopt, 0, "+4930123456789", NO_LINE},
        CallKeyCase{"no_lines", desk_with_lines({}), 0, "+4930123456789", NO_LINE},
        CallKeyCase{"index_past_the_end", desk_with_lines({MAIN}), 1, "Ana", NO_LINE},
        CallKeyCase{"name", desk_with_lines({MAIN}), 0, "Ana", PICK},
        CallKeyCase{"letter_before_the_length_check", desk_with_lines({MAIN}), 0, "12a", PICK},
        CallKeyCase{"long_text_with_a_letter", desk_with_lines({MAIN}), 0, "+4930123456789x", PICK},
        CallKeyCase{"letter_of_another_script", desk_with_lines({MAIN}), 0, "123456789\u0416",
                    PICK},
        CallKeyCase{"eight_digits", desk_with_lines({MAIN}), 0, "12345678", WHOLE},
        CallKeyCase{"empty", desk_with_lines({MAIN}), 0, "", WHOLE},
        CallKeyCase{"eight_bytes_of_spaces_and_hyphens", desk_with_lines({MAIN}), 0, "1 2-3'45",
                    WHOLE},
        CallKeyCase{"nine_digits", desk_with_lines({MAIN}), 0, "123456789",
                    desk::Dial{"ln_1", "123456789"}},
        CallKeyCase{"grouped_number_as_typed", desk_with_lines({MAIN}), 0, "+49 301 234 5678",
                    desk::Dial{"ln_1", "+49 301 234 5678"}},
        CallKeyCase{"from_the_second_line", desk_with_lines({MAIN, UNLABELLED}), 1, "123456789",
                    desk::Dial{"ln_2", "123456789"}}),
    case_name<CallKeyCase>);

// ---------------------------------------------------------------- "dial:" keys

TEST(DialPad, DialKeysGiveTheNumberWithoutEveryLeadingPrefix) {
    EXPECT_EQ(desk::dial_number("dial:+4930123"), "+4930123");
    EXPECT_EQ(desk::dial_number("dial:dial:+4930123"), "+4930123");
    EXPECT_EQ(desk::dial_number("dial:"), "");
    EXPECT_EQ(desk::dial_number("dial:+49dial:1"), "+49dial:1");
    EXPECT_EQ(desk::dial_number("c_9"), std::nullopt);
    EXPECT_EQ(desk::dial_number("Dial:123"), std::nullopt);
    EXPECT_EQ(desk::dial_number(""), std::nullopt);
}

// The returned pointer aims into the held answer itself, hence the address comparison; an index
// past the end or no answer gives nullptr.
TEST(DialPad, TheCurrentLineIsInTheHeldAnswer) {
    const std::optional<DeskView> d = desk_with_lines({MAIN, UNLABELLED});
    EXPECT_EQ(desk::current_line(d, 1), &d->lines[1]);
    EXPECT_EQ(desk::current_line(d, 2), nullptr);
    EXPECT_EQ(desk::current_line(std::nullopt, 0), nullptr);
}

// ---------------------------------------------------------------- against the engine

using fake::Answer;
using namespace std::chrono_literals;

// A desk's share of the pad, against a fake engine with a token in hand.
class PadTest : public ::testing::Test {
protected:
    // Gives the empty search query a fixture file of hits and makes every call request succeed;
    // tests override single answers with answer_once.
    PadTest() {
        service.answer("GET", "/v1/agent/search?digits=", Answer::file(200, "dialpad_search.json"));
        service.answer("POST", "/v1/agent/calls", Answer::json(200, R"({"success":true})"));
    }

    // The pad is rebuilt for each step from the fixture's fields, and the tests read the pad's
    // writes (digits, line_index) back from those same fields.
    desk::DialPad pad() { return {engine, asked, ui, clock, held, digits, message, line_index}; }

    // Runs one step, then takes each search's answer as the desk's loop
    // does, and runs the postings made.
    void run() { answered(); }
    void run(QCoro::Task<> step) {
        fake::wait_for(std::move(step));
        answered();
    }
    // Returns what the call step reports, but only after its searches have been answered and
    // posted.
    bool run(QCoro::Task<bool> step) {
        const bool out = fake::wait_for(std::move(step));
        answered();
        return out;
    }
    // If the answers channel yields nothing, the ASSERT fails the test and returns, instead of
    // waiting on a search that will never arrive.
    void answered() {
        while (asked.busy()) {
            std::optional<desk::SearchAnswer> answer = fake::wait_for(asked.answers().recv());
            ASSERT_TRUE(answer);
            asked.taken();
            desk::show_hits(pad(), std::move(*answer));
        }
        postings();
    }
    // Three passes of the event loop deliver the postings queued by show_hits and the steps before
    // the window is inspected.
    void postings() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The request targets of every GET in the order sent, so the tests can compare the exact
    // search sequence.
    std::vector<std::string> searches() const {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.method == "GET")
                out.push_back(r.target);
        return out;
    }
    std::vector<fake::Request> dials() const { return service.requests("POST", "/v1/agent/calls"); }

    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& row : window.search_results()->rows())
            out.push_back(row.title);
        return out;
    }

    fake::FakeEngine service;
    // 2024-01-01 00:00 UTC: the first hit was today, the third yesterday.
    async::VirtualClock clock;
    HttpClient http = std::make_shared<http::Client>();
    // The engine starts with an access token that expires an hour after the virtual clock's boot
    // time; the opening test expects it as the bearer token on requests.
    std::shared_ptr<Engine> engine =
        std::make_shared<Engine>(http,
                                 Paired{{service.url(), "device-1", "PERSONAL", "", "refresh-0"},
                                        "access-0",
                                        clock.boot_now() + 1h},
                                 clock);
    AppWindow window;
    Ui ui{&window};
    // Three lines, so next_line can be seen wrapping from the last back to the first.
    std::optional<DeskView> held = desk_with_lines({MAIN, UNLABELLED, EMPTY_LABEL});
    std::string digits;
    std::string message;
    std::size_t line_index = 0;
    // The searches the pad asked for.
    desk::Searches asked;
};

// Opening clears both the typed text and any earlier message, searches with the empty query, and
// posts the first line with the more-lines mark because three lines are held.
TEST_F(PadTest, OpeningEmptiesTheTextSearchesWithNothingAndPostsThePad) {
    digits = "+4930";
    window.set_dial_message("Type the whole number");
    desk::open_dial_pad(pad());
    run();

    EXPECT_EQ(digits, "");
    EXPECT_EQ(searches(), (std::vector<std::string>{"/v1/agent/search?digits="}));
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer access-0");
    EXPECT_EQ(window.dial_text(), "");
    EXPECT_EQ(window.dial_display(), "");
    EXPECT_EQ(window.dial_message(), "");
    EXPECT_EQ(window.dial_line(), QString::fromUtf8("From Main  \u203a"));
    // Five hits, four shown, in the service's order.
    ASSERT_EQ(window.search_results()->rows().size(), 4u);
    const auto& rows = window.search_results()->rows();
    // These rows follow the found_row rules: the third is unnamed with one call and shows
    // "Yesterday" relative to the virtual clock, and the fourth keeps an odd number unchanged in
    // its key and title.
    EXPECT_EQ(rows[0],
              (FoundRow{"c_1", QString::fromUtf8("+491 701 234 567 · 3 calls · 09:05"), "Ana"}));
    EXPECT_EQ(rows[1], (FoundRow{"dial:+491709876543",
                                 QString::fromUtf8("+491 709 876 543 · office"), "Ana Maria"}));
    EXPECT_EQ(rows[2], (FoundRow{"dial:+4930111222", QString::fromUtf8("1 call · Yesterday"),
                                 "+4930111222"}));
    EXPECT_EQ(rows[3], (FoundRow{"dial:030 1234", "", "030 1234"}));
}

TEST_F(PadTest, EveryKeySearchesWithTheTextSoFarAndPostsIt) {
    struct Step {
        std::string key;
        std::string digits;
        std::string target;
    };
    // The query drops the plus and the hyphen and percent-encodes the rest, with the e-acute as
    // its two UTF-8 bytes. A refused key (the second plus, the star) still searches and posts, and
    // "back" removes the two-byte letter in one press.
    const std::vector<Step> steps = {
        {"+", "+", "/v1/agent/search?digits="},
        {"4", "+4", "/v1/agent/search?digits=4"},
        {"+", "+4", "/v1/agent/search?digits=4"},
        {"9", "+49", "/v1/agent/search?digits=49"},
        {" ", "+49 ", "/v1/agent/search?digits=49%20"},
        {"3", "+49 3", "/v1/agent/search?digits=49%203"},
        {"-", "+49 3-", "/v1/agent/search?digits=49%203"},
        {"*", "+49 3-", "/v1/agent/search?digits=49%203"},
        {"\u00e9", "+49 3-\u00e9", "/v1/agent/search?digits=49%203%C3%A9"},
        {"back", "+49 3-", "/v1/agent/search?digits=49%203"},
        {"back", "+49 3", "/v1/agent/search?digits=49%203"},
    };
    std::vector<std::string> targets;
    for (const auto& s : steps) {
        run(desk::dial_key(pad(), s.key));
        targets.push_back(s.target);
        EXPECT_EQ(digits, s.digits) << "after " << s.key;
        EXPECT_EQ(window.dial_text().toStdString(), s.digits) << "after " << s.key;
        EXPECT_EQ(window.dial_message(), "") << "after " << s.key;
        // Only the empty query is answered with hits; the others have none.
        EXPECT_EQ(window.search_results()->rows().size(), s.digits == "+" ? 4u : 0u);
    }
    EXPECT_EQ(searches(), targets);
    EXPECT_TRUE(dials().empty());
}

TEST_F(PadTest, TheDisplayIsTheReadableText) {
    digits = "+44123456789";
    run(desk::dial_key(pad(), "0"));
    EXPECT_EQ(window.dial_text(), "+441234567890");
    EXPECT_EQ(window.dial_display(), "+441 234 567 890");
}

// A server error, a 401 and a success:false body all end the same way: no rows, the earlier
// message cleared and the line still posted.
TEST_F(PadTest, AFailedSearchShowsNoHitsAndNoMessage) {
    for (auto answer : {Answer::json(500, "oops"), Answer::json(401, ""),
                        Answer::json(200, R"({"success":false,"message":"no"})")}) {
        service.answer_once("GET", "/v1/agent/search?digits=", answer);
        window.set_dial_message("earlier");
        desk::open_dial_pad(pad());
        run();
        EXPECT_EQ(window.search_results()->rows().size(), 0u);
        EXPECT_EQ(window.dial_message(), "");
        EXPECT_EQ(window.dial_line(), QString::fromUtf8("From Main  \u203a"));
    }
}

// Each press advances line_index and searches again with the unchanged text, so three presses make
// three searches, the last for "49".
TEST_F(PadTest, NextLineWrapsRoundAndRefreshesThePad) {
    const std::vector<std::pair<std::size_t, QString>> expected = {
        {1, QString::fromUtf8("From +441 112 223 334  \u203a")},
        {2, QString::fromUtf8("From +449 998 887 776  \u203a")},
        {0, QString::fromUtf8("From Main  \u203a")},
    };
    digits = "49";
    for (const auto& [index, line] : expected) {
        desk::next_line(pad());
        run();
        EXPECT_EQ(line_index, index);
        EXPECT_EQ(window.dial_line(), line);
        EXPECT_EQ(window.dial_text(), "49");
    }
    EXPECT_EQ(searches().size(), 3u);
    EXPECT_EQ(searches().back(), "/v1/agent/search?digits=49");
}

// With no desk answer or no lines, the index falls back to 0 and the line text is emptied rather
// than kept.
TEST_F(PadTest, NextLineWithoutLinesStaysAtTheFirst) {
    for (auto lines : {std::optional<DeskView>(), std::optional(desk_with_lines({}))}) {
        held = lines;
        line_index = 3;
        window.set_dial_line("From Main");
        desk::next_line(pad());
        run();
        EXPECT_EQ(line_index, 0u);
        EXPECT_EQ(window.dial_line(), "");
    }
}

// The request body carries the chosen line's id and the text exactly as typed.
TEST_F(PadTest, TheCallKeyDialsTheTextAsTypedFromTheChosenLine) {
    digits = "+49 301 234 5678";
    line_index = 1;
    window.set_dial_message("before");
    run(desk::dial_key(pad(), "call"));

    const auto placed = dials();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].body, R"({"numberId":"ln_2","to":"+49 301 234 5678"})");
    EXPECT_EQ(placed[0].header("Content-Type"), "application/json");
    // Success posts nothing and keeps the text.
    EXPECT_TRUE(searches().empty());
    EXPECT_EQ(window.dial_message(), "before");
    EXPECT_EQ(digits, "+49 301 234 5678");
}

// Each refusal posts its message, keeps the text and triggers exactly one more search; no call
// request is ever sent.
TEST_F(PadTest, TheCallKeyRefusesWithAMessageAndSearchesAgain) {
    struct Case {
        std::optional<DeskView> desk;
        std::size_t index;
        std::string digits;
        QString message;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, "Ana", "This business has no line to call from"},
        {desk_with_lines({MAIN}), 1, "123456789", "This business has no line to call from"},
        {desk_with_lines({MAIN}), 0, "Ana", "Pick a name from the list"},
        {desk_with_lines({MAIN}), 0, "12345678", "Type the whole number"},
    };
    for (const auto& c : cases) {
        held = c.desk;
        line_index = c.index;
        digits = c.digits;
        const auto before = searches().size();
        run(desk::dial_key(pad(), "call"));
        EXPECT_EQ(window.dial_message(), c.message) << c.digits;
        EXPECT_EQ(window.dial_text().toStdString(), c.digits);
        EXPECT_EQ(searches().size(), before + 1);
    }
    EXPECT_TRUE(dials().empty());
}

// The step's result is true only when the service accepted the call. A refusal by the service or
// by the pad searches again and shows a message. With placing set, the key does nothing at all.
TEST_F(PadTest, TheCallKeySaysWhetherTheServiceTookTheCall) {
    struct Case {
        std::string name;
        std::string digits;
        bool refused; // by the service
        bool placing;
        bool took;
        std::size_t dials;
        std::size_t searches;
        QString message;
    };
    const std::vector<Case> cases = {
        {"taken", "123456789", false, false, true, 1, 0, "before"},
        {"refused by the service", "123456789", true, false, false, 1, 1, "HTTP 409 Conflict"},
        {"refused on the pad", "12345678", false, false, false, 0, 1, "Type the whole number"},
        // One already awaited: nothing at all, not even a refresh.
        {"while one is awaited", "123456789", false, true, false, 0, 0, "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        digits = c.digits;
        window.set_dial_message("before");
        if (c.refused)
            service.answer_once("POST", "/v1/agent/calls",
                                Answer::json(409, R"({"success":false})"));
        const auto dials_before = dials().size();
        const auto searches_before = searches().size();
        desk::DialPad placing_pad = pad();
        placing_pad.placing = c.placing;
        EXPECT_EQ(run(desk::dial_key(placing_pad, "call")), c.took);
        EXPECT_EQ(dials().size(), dials_before + c.dials);
        EXPECT_EQ(searches().size(), searches_before + c.searches);
        EXPECT_EQ(window.dial_message(), c.message);
    }
}

// The pad shows the service's own message when it sends one, otherwise the HTTP status. A 401
// shows the signed-out text even with a success body. Each failure is followed by a search for the
// unchanged text.
TEST_F(PadTest, AFailedCallIsShownOnThePadWithoutPrefix) {
    struct Case {
        Answer answer;
        QString message;
    };
    const std::vector<Case> cases = {
        {Answer::json(200, R"({"success":false,"message":"That number is blocked"})"),
         "That number is blocked"},
        {Answer::json(409, R"({"success":false})"), "HTTP 409 Conflict"},
        {Answer::json(401, R"({"success":true})"), "this computer was signed out"},
    };
    digits = "123456789";
    for (const auto& c : cases) {
        service.answer_once("POST", "/v1/agent/calls", c.answer);
        run(desk::dial_key(pad(), "call"));
        EXPECT_EQ(window.dial_message(), c.message);
        EXPECT_EQ(window.dial_text(), "123456789");
        EXPECT_EQ(searches().back(), "/v1/agent/search?digits=123456789");
    }
    EXPECT_EQ(dials().size(), 3u);
    // The next key clears the message.
    run(desk::dial_key(pad(), "back"));
    EXPECT_EQ(window.dial_message(), "");
}

} // namespace
