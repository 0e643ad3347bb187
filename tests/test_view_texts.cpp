/*
 * These tests pin down the text helpers: when, local_time, spoken, clock, waited and readable in
 * view::, and the caller lines of desk::Who and found_row. Zone switches TZ for one scope and
 * restores it, so each time case runs in its own zone. The outside-texts tests feed in names,
 * labels and numbers carrying Unicode direction controls or right-to-left script. They check the
 * strings for dropped controls and FSI/LRI…PDI isolation, and they check where Qt's QTextLayout
 * draws each character, so a passing string must also lay out in the intended order.
 */
#include "bidi.h"
#include "cases.h"
#include "dialpad.h"
#include "view.h"
#include "window.h"

#include <QFont>
#include <QTextLayout>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

// Sets the process's time zone for one test and puts the old one back.
class Zone {
public:
    // tzset makes the C library reread TZ; without it, local-time conversions would keep the
    // previous zone.
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // If TZ was unset before, it is unset again rather than set to an empty value.
    ~Zone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

struct WhenCase {
    const char* zone;
    json::Timestamp at;
    json::Timestamp now;
    const char* want;
};

// A stamp on the same local date as now shows HH:MM, the local date before shows "Yesterday", and
// any other date, even a later one, shows "D Mon". For example, in Johannesburg 23:30Z on 9 May is
// 01:30 on 10 May, the same day as now.
TEST(ViewWhen, TodayYesterdayAndOtherDaysByTheLocalDate) {
    const auto now = utc(2024y / May / 10, 12, 0, 0);
    const std::vector<WhenCase> cases{
        // In UTC.
        {"UTC", utc(2024y / May / 10, 11, 55, 0), now, "11:55"},
        {"UTC", utc(2024y / May / 10, 9, 5, 59, 999999), now, "09:05"},
        {"UTC", utc(2024y / May / 10, 0, 0, 0), now, "00:00"},
        {"UTC", utc(2024y / May / 10, 23, 59, 0), now, "23:59"},
        {"UTC", utc(2024y / May / 9, 23, 59, 0), now, "Yesterday"},
        {"UTC", utc(2024y / May / 9, 0, 0, 0), now, "Yesterday"},
        {"UTC", utc(2024y / May / 8, 12, 0, 0), now, "8 May"},
        {"UTC", utc(2024y / May / 11, 0, 0, 0), now, "11 May"},
        {"UTC", utc(2024y / March / 5, 8, 0, 0), now, "5 Mar"},
        {"UTC", utc(2023y / December / 28, 8, 0, 0), now, "28 Dec"},
        {"UTC", utc(2023y / December / 31, 20, 0, 0), utc(2024y / January / 1, 10, 0, 0),
         "Yesterday"},
        {"UTC", utc(2024y / February / 29, 20, 0, 0), utc(2024y / March / 1, 10, 0, 0),
         "Yesterday"},
        // Two hours ahead of UTC: the local date decides near midnight.
        {"Africa/Johannesburg", utc(2024y / May / 9, 23, 30, 0), utc(2024y / May / 10, 10, 0, 0),
         "01:30"},
        {"Africa/Johannesburg", utc(2024y / May / 9, 21, 59, 0), utc(2024y / May / 10, 10, 0, 0),
         "Yesterday"},
        {"Africa/Johannesburg", utc(2024y / May / 10, 12, 0, 0), utc(2024y / May / 10, 22, 30, 0),
         "Yesterday"},
        // Berlin on the day summer time starts (02:00 becomes 03:00) ...
        {"Europe/Berlin", utc(2024y / March / 30, 23, 30, 0), utc(2024y / March / 31, 10, 0, 0),
         "00:30"},
        {"Europe/Berlin", utc(2024y / March / 31, 1, 30, 0), utc(2024y / March / 31, 10, 0, 0),
         "03:30"},
        {"Europe/Berlin", utc(2024y / March / 30, 22, 59, 0), utc(2024y / March / 31, 10, 0, 0),
         "Yesterday"},
        // ... and ends (03:00 becomes 02:00): each stamp keeps its own offset.
        {"Europe/Berlin", utc(2024y / October / 27, 0, 30, 0), utc(2024y / October / 27, 20, 0, 0),
         "02:30"},
        {"Europe/Berlin", utc(2024y / October / 27, 1, 30, 0), utc(2024y / October / 27, 20, 0, 0),
         "02:30"},
        {"Europe/Berlin", utc(2024y / October / 27, 22, 30, 0), utc(2024y / October / 27, 20, 0, 0),
         "23:30"},
        // 24 hours before 23:30 winter time is 00:30 summer time the same day.
        {"Europe/Berlin", utc(2024y / October / 26, 22, 30, 0),
         utc(2024y / October / 27, 22, 30, 0), "00:30"},
        {"Europe/Berlin", utc(2024y / October / 26, 21, 30, 0),
         utc(2024y / October / 27, 22, 30, 0), "Yesterday"},
        // A summer stamp shown in winter uses the summer offset.
        {"Europe/Berlin", utc(2023y / July / 1, 22, 30, 0), utc(2024y / January / 15, 12, 0, 0),
         "2 Jul"},
    };
    // The Zone is built inside the loop, so each case sets its zone and restores the old one
    // before the next case.
    for (const auto& c : cases) {
        Zone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " want " + c.want);
        EXPECT_EQ(view::when(c.at, c.now), c.want);
    }
}

// Now is floored to microseconds so it compares like a Timestamp. The one-argument form must match
// the two-argument form given the same now.
TEST(ViewWhen, OneArgumentFormReadsTheComputersClock) {
    Zone zone("UTC");
    const auto now = floor<microseconds>(system_clock::now());
    const auto wanted = view::when(now, now);
    EXPECT_EQ(view::when(now), wanted);
    EXPECT_EQ(view::when(now - days(1), now), "Yesterday");
}

// Month is 1-based and weekday runs 0 to 6, with 2 as Tuesday. Out-of-range numbers give empty
// names. 10:04Z in July is 12:04 in Berlin summer time.
TEST(ViewLocalTime, FieldsAndEnglishNames) {
    Zone zone("Europe/Berlin");
    const auto t = view::local_time(utc(2024y / July / 1, 10, 4, 9));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 7);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 4);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(view::weekday_name(t.weekday), "Monday");
    EXPECT_EQ(view::month_name(t.month), "July");
    EXPECT_EQ(view::month_name(3), "March");
    EXPECT_EQ(view::weekday_name(2), "Tuesday");
    EXPECT_EQ(view::month_name(0), "");
    EXPECT_EQ(view::weekday_name(7), "");
}

// Under a minute the text is "N s", under an hour "M min S s", and from an hour "H h M min" with
// seconds dropped, so 3659 gives 1 h 0 min. Hours do not roll into days: 90060 gives 25 h 1 min.
TEST(ViewSpoken, DurationsInWords) {
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {0, "0 s"},          {59, "59 s"},          {60, "1 min 0 s"},
        {61, "1 min 1 s"},   {3599, "59 min 59 s"}, {3600, "1 h 0 min"},
        {3659, "1 h 0 min"}, {3661, "1 h 1 min"},   {90060, "25 h 1 min"},
        {-5, "-5 s"},
    };
    for (const auto& [secs, want] : cases)
        EXPECT_EQ(view::spoken(secs), want) << secs;
}

// Under an hour the text is M:SS, from an hour H:MM:SS, and hours are unbounded. A negative value
// gets a leading minus. LLONG_MIN, whose magnitude does not fit in a signed 64-bit value, still
// prints its full magnitude.
TEST(ViewClock, MinutesAndSecondsThenHours) {
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {0, "0:00"},         {7, "0:07"},         {59, "0:59"},
        {60, "1:00"},        {599, "9:59"},       {725, "12:05"},
        {3599, "59:59"},     {3600, "1:00:00"},   {3661, "1:01:01"},
        {36249, "10:04:09"}, {86400, "24:00:00"}, {360000, "100:00:00"},
        {-5, "-0:05"},       {-3600, "-1:00:00"}, {LLONG_MIN, "-2562047788015215:30:08"},
    };
    for (const auto& [secs, want] : cases)
        EXPECT_EQ(view::clock(secs), want) << secs;
}

// The wait is truncated to whole seconds, so 59.999999 s shows as 0:59. Any start after now shows
// 0:00.
TEST(ViewWaited, WholeSecondsSinceTheStartAndAFutureStartAsZero) {
    const auto now = utc(2024y / May / 10, 12, 0, 0);
    const std::vector<std::pair<json::Timestamp, const char*>> cases{
        {now, "0:00"},
        {now - microseconds(999999), "0:00"},
        {now - seconds(59) - microseconds(999999), "0:59"},
        {now - minutes(59) - seconds(59), "59:59"},
        {now - hours(1), "1:00:00"},
        {now + microseconds(1), "0:00"},
        {now + hours(3), "0:00"},
    };
    for (const auto& [since, want] : cases)
        EXPECT_EQ(view::waited(since, now), want);
}

// Only one or more pluses followed by exactly 12 digits is regrouped, as "+" plus four groups of
// three. Any other shape, including spaces, letters, dashes, 11 or 13 digits, or no plus, comes
// back unchanged.
TEST(ViewReadable, OnlyAPlusAndTwelveDigitsAreGrouped) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"+441234567890", "+441 234 567 890"},
        {"++441234567890", "+441 234 567 890"},
        {"+++441234567890", "+441 234 567 890"},
        {"+44123456789", "+44123456789"},
        {"+4412345678901", "+4412345678901"},
        {"441234567890", "441234567890"},
        {"+441 234 567 890", "+441 234 567 890"},
        {"+44123456789a", "+44123456789a"},
        {"+44-123456789", "+44-123456789"},
        {"+441234567890 ", "+441234567890 "},
        {"0301234567", "0301234567"},
        {"", ""},
        {"+", "+"},
        {"++", "++"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(view::readable(in), want) << in;
}

struct WhoCase {
    std::string number;
    std::optional<std::string> name, label, note;
    std::string title, subtitle, label_text, note_text;
};

// A non-empty name, even a single space, becomes the title and moves the readable number into the
// subtitle. Otherwise the number is the title and the subtitle is empty. An absent label or note
// becomes an empty string.
TEST(Who, TitleIsTheNameWhenThereIsOneElseTheReadableNumber) {
    const std::vector<WhoCase> cases{
        {"+441234567890", std::nullopt, std::nullopt, std::nullopt, "+441 234 567 890", "", "", ""},
        {"+441234567890", "", std::nullopt, std::nullopt, "+441 234 567 890", "", "", ""},
        {"+441234567890", " ", std::nullopt, std::nullopt, " ", "+441 234 567 890", "", ""},
        {"+441234567890", "Ada Byron", "VIP", "asked for billing", "Ada Byron", "+441 234 567 890",
         "VIP", "asked for billing"},
        {"0301234", "Bo", "", "", "Bo", "0301234", "", ""},
        {"", std::nullopt, std::nullopt, "n", "", "", "", "n"},
    };
    for (const auto& c : cases) {
        desk::Who who(c.number, c.name, c.label, c.note);
        SCOPED_TRACE(c.number + " / " + c.name.value_or("(none)"));
        EXPECT_EQ(who.title, c.title);
        EXPECT_EQ(who.subtitle, c.subtitle);
        EXPECT_EQ(who.label, c.label_text);
        EXPECT_EQ(who.note, c.note_text);
    }
}

// The lambdas record the order of the change signals that show emits.
TEST(Who, ShowWritesTheFourCallerLinesInOrder) {
    AppWindow window;
    std::vector<std::string> order;
    QObject::connect(&window, &AppWindow::caller_name_changed, [&] { order.push_back("name"); });
    QObject::connect(&window, &AppWindow::caller_number_changed,
                     [&] { order.push_back("number"); });
    QObject::connect(&window, &AppWindow::caller_label_changed, [&] { order.push_back("label"); });
    QObject::connect(&window, &AppWindow::caller_detail_changed,
                     [&] { order.push_back("detail"); });

    desk::Who("+441234567890", "Zoë", "VIP", "second call today").show(window);
    EXPECT_EQ(order, (std::vector<std::string>{"name", "number", "label", "detail"}));
    EXPECT_EQ(window.caller_name(), QStringLiteral("Zoë"));
    EXPECT_EQ(window.caller_number(), QStringLiteral("+441 234 567 890"));
    EXPECT_EQ(window.caller_label(), QStringLiteral("VIP"));
    EXPECT_EQ(window.caller_detail(), QStringLiteral("second call today"));

    // A party without name, label or note clears the lines it does not have.
    desk::Who("+441234567890", std::nullopt, std::nullopt, std::nullopt).show(window);
    EXPECT_EQ(window.caller_name(), QStringLiteral("+441 234 567 890"));
    EXPECT_EQ(window.caller_number(), QString());
    EXPECT_EQ(window.caller_label(), QString());
    EXPECT_EQ(window.caller_detail(), QString());
}

} // namespace

// ---------------------------------------------------------------- outside texts

namespace {

// LRI isolates its text left to right, FSI takes the direction of the text's first strong
// character, and PDI closes either one.
const std::string LRI = "\u2066";
const std::string FSI = "\u2068";
const std::string PDI = "\u2069";

// Every control that reaches past the end of the text holding it.
const std::vector<std::string> reaching_controls{"\u202a", "\u202b", "\u202c", "\u202d", "\u202e",
                                                 "\u2066", "\u2067", "\u2068", "\u2069"};

// The x of each character of a line as Qt lays it out, in logical order.
std::vector<qreal> drawn_at(const std::string& line) {
    // The x positions are indexed by QString positions (UTF-16 units), not by UTF-8 byte offsets
    // of line.
    const QString text = QString::fromStdString(line);
    QTextLayout layout(text, QFont());
    layout.beginLayout();
    QTextLine one = layout.createLine();
    layout.endLayout();
    std::vector<qreal> xs;
    for (qsizetype i = 0; i < text.size(); ++i)
        xs.push_back(one.cursorToX(static_cast<int>(i)));
    return xs;
}

// Where the first "+" of a line is drawn, less where its last digit is.
qreal plus_left_of_last_digit(const std::string& line) {
    // A positive result means the "+" is drawn left of the last digit, so the number reads left to
    // right; a negative result means it is drawn reversed.
    const QString text = QString::fromStdString(line);
    const auto xs = drawn_at(line);
    qsizetype last_digit = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).isDigit())
            last_digit = i;
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    EXPECT_GE(plus, 0) << line;
    EXPECT_GE(last_digit, 0) << line;
    return xs[static_cast<std::size_t>(last_digit)] - xs[static_cast<std::size_t>(plus)];
}

} // namespace

// Each embedding, override or isolate control is removed from the name, label and note, and from
// the caller and recent rows, wherever it sits.
TEST(OutsideTexts, ControlsThatReachPastTheTextAreDropped) {
    for (const std::string& control : reaching_controls) {
        const std::string name = control + "Ana" + control + " Reyes";
        desk::Who who("+441632960118", name, control + "Returning", control + "Note");
        EXPECT_EQ(who.title, "Ana Reyes") << control;
        EXPECT_EQ(who.subtitle, "+441 632 960 118") << control;
        EXPECT_EQ(who.label, "Returning") << control;
        EXPECT_EQ(who.note, "Note") << control;
        WaitingCaller waiting{"c1", 1, std::nullopt, name, {}};
        EXPECT_EQ(view::caller_row(waiting, {}).caller.toStdString(), "Ana Reyes") << control;
        RecentCall recent{"c2", "INBOUND", std::nullopt, name, std::nullopt, 94, std::nullopt};
        EXPECT_EQ(view::recent_row(recent, {}).party.toStdString(), "Ana Reyes") << control;
    }
    // Other format characters stay: they reach no further than their text.
    EXPECT_EQ(bidi::plain(std::string("a\u200fb\u200ec\u061c")), "a\u200fb\u200ec\u061c");
}

// With the RLO dropped, the pose keeps its stored order and is drawn with its "+" on the right.
// The controlled number loses the control but stays ungrouped.
TEST(OutsideTexts, AnOverridingNameOrNumberIsShownInItsStoredOrder) {
    const std::string posing = "\u202e321009007744+";
    desk::Who who("+441632960118", posing, std::nullopt, std::nullopt);
    EXPECT_EQ(who.title, "321009007744+");
    // Drawn as stored: its first digit left of its "+".
    EXPECT_LT(plus_left_of_last_digit(who.title), 0);
    desk::Who numbered("\u202e+441632960118", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(numbered.title, "+441632960118");
    EXPECT_GT(plus_left_of_last_digit(numbered.title), 0);
}

struct LineCase {
    std::string name;
    Found hit;
    std::string detail;
};

// The detail is the readable number, then an isolated label only when that label is right-to-left,
// or else the call count (singular for 1) and the local HH:MM of the last call.
TEST(OutsideTexts, AHitsDetailKeepsItsNumberLeftToRightBesideAnyScript) {
    const auto now = std::chrono::system_clock::time_point(utc(2024y / May / 10, 12, 0, 0));
    const auto at = utc(2024y / May / 10, 1, 34, 0);
    Zone zone("UTC");
    const std::vector<LineCase> cases{
        {"arabic label",
         {"+441632960118", "Ana", "عميل", std::nullopt, std::nullopt, 0},
         "+441 632 960 118 · " + FSI + "عميل" + PDI},
        {"hebrew label",
         {"+441632960118", "Ana", "לקוח", std::nullopt, std::nullopt, 0},
         "+441 632 960 118 · " + FSI + "לקוח" + PDI},
        {"latin label",
         {"+441632960118", "Ana", "Customer", std::nullopt, std::nullopt, 0},
         "+441 632 960 118 · Customer"},
        {"overriding number",
         {"\u202e+441632960118", "Ana", std::nullopt, "c1", at, 1},
         "+441632960118 · 1 call · 01:34"},
        {"arabic name",
         {"+441632960118", "سارة", std::nullopt, "c1", at, 3},
         "+441 632 960 118 · 3 calls · 01:34"},
    };
    for (const LineCase& c : cases) {
        const FoundRow row = desk::found_row(c.hit, now);
        EXPECT_EQ(row.detail.toStdString(), c.detail) << c.name;
        EXPECT_GT(plus_left_of_last_digit(c.detail), 0) << c.name;
        // The program's own words stay in their order after the number.
        if (const auto calls = c.detail.find("call"); calls != std::string::npos) {
            const auto xs = drawn_at(c.detail);
            const auto at_calls = QString::fromStdString(c.detail.substr(0, calls)).size();
            EXPECT_GT(xs[static_cast<std::size_t>(at_calls)], xs[0]) << c.name;
        }
    }
}

// A right-to-left line label is isolated with FSI and PDI; a line without a label shows its
// readable number. bidi::number wraps a number in LRI…PDI, with the trailing Arabic-Indic digit
// inside.
TEST(OutsideTexts, TheLineToCallFromIsolatesItsLabel) {
    DeskView desk;
    desk.lines = {{"l1", "+441632960118", "خط المبيعات"}, {"l2", "+441632960119", std::nullopt}};
    EXPECT_EQ(desk::line_text(desk, 0), "From " + FSI + "خط المبيعات" + PDI + "  \u203a");
    EXPECT_EQ(desk::line_text(desk, 1), "From +441 632 960 119  \u203a");
    EXPECT_EQ(bidi::number(std::string("+441 632 960 118\u0661")),
              LRI + "+441 632 960 118\u0661" + PDI);
}

// The RLO in Ana's name is dropped. Right-to-left first names are isolated with FSI…PDI, and Latin
// ones are left bare.
TEST(OutsideTexts, EachMatesPhraseInTheTeamLineIsLaidOutOnItsOwn) {
    const std::vector<Mate> team{{"m1", "\u202eAna Reyes", "AVAILABLE", true},
                                 {"m2", "سارة", "AWAY", true},
                                 {"m3", "דנה", "BUSY", true},
                                 {"m4", "Ben", "AVAILABLE", true}};
    const std::string line = view::team_text(team);
    EXPECT_EQ(line, "Ana is available · " + FSI + "سارة" + PDI + " is away · " + FSI + "דנה" + PDI +
                        " is on a call · Ben is available");
    // Every phrase of the program's reads left to right, in its place.
    const QString text = QString::fromStdString(line);
    const auto xs = drawn_at(line);
    qreal last = -1;
    // Each phrase must start right of the one before it and have its first character left of its
    // second, so it reads left to right in its place.
    for (const char* word : {"Ana", "is available", "is away", "is on a call", "Ben"}) {
        const auto at = text.indexOf(QString::fromUtf8(word));
        ASSERT_GE(at, 0) << word;
        EXPECT_GT(xs[static_cast<std::size_t>(at)], last) << word;
        EXPECT_LT(xs[static_cast<std::size_t>(at)], xs[static_cast<std::size_t>(at) + 1]) << word;
        last = xs[static_cast<std::size_t>(at)];
    }
}

// A right-to-left department name is isolated inside its own segment. The greeting drops the RLO
// and isolates only the first word.
TEST(OutsideTexts, TheQueueStripIsolatesEachDepartment) {
    view::Dept sales;
    sales.name = "المبيعات";
    sales.waiting = 2;
    sales.longest_wait = "3:05";
    view::Dept support;
    support.name = "Support";
    support.waiting = 1;
    support.longest_wait = "0:40";
    EXPECT_EQ(view::queue_text({sales, support}), "2 waiting in " + FSI + "المبيعات" + PDI +
                                                      " · longest 3:05   ·   1 waiting in "
                                                      "Support · longest 0:40");
    EXPECT_EQ(view::greeting("Good morning", "\u202eسارة Ali"),
              "Good morning, " + FSI + "سارة" + PDI + ".");
}
