#include "cases.h"
#include "view.h"
#include "window.h"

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
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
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
    for (const auto& c : cases) {
        Zone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " want " + c.want);
        EXPECT_EQ(view::when(c.at, c.now), c.want);
    }
}

TEST(ViewWhen, OneArgumentFormReadsTheComputersClock) {
    Zone zone("UTC");
    const auto now = floor<microseconds>(system_clock::now());
    const auto wanted = view::when(now, now);
    EXPECT_EQ(view::when(now), wanted);
    EXPECT_EQ(view::when(now - days(1), now), "Yesterday");
}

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
