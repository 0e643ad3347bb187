#pragma once
// The desk's view: the short texts it shows for times, durations, phone
// numbers and the other party of a call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class AppWindow;

namespace view {

// ---------------------------------------------------------------- display texts

// A moment as the service's timestamps hold it (UTC, microseconds).
using Moment = std::chrono::sys_time<std::chrono::microseconds>;

// A moment in the computer's time zone (TZ), with the offset in force then.
struct LocalTime {
    int year = 1970;
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int weekday = 4; // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
};
LocalTime local_time(Moment at);

// English names: month 1-12, weekday 0-6 from Sunday.
std::string_view month_name(int month);
std::string_view weekday_name(int weekday);

// "09:05" when `at` falls on today's local date, "Yesterday" for the day
// before, else "5 Mar". Today is the local date of `now`.
std::string when(Moment at, std::chrono::system_clock::time_point now);
std::string when(Moment at);

// "59 s", "1 min 0 s", "25 h 1 min".
std::string spoken(std::int64_t seconds);

// "0:07", "59:59", "1:00:00"; a negative count gets a minus sign before the
// text of its size.
std::string clock(std::int64_t seconds);

// How long somebody has waited since `since`: the clock text of the whole
// seconds to `now`, a start in the future shown as 0:00.
std::string waited(Moment since, std::chrono::system_clock::time_point now);

// "+ddd ddd ddd ddd" for a plus sign (or several) and twelve digits; any
// other text unchanged.
std::string readable(std::string_view number);

} // namespace view

namespace desk {

// The other party of a call, as the call card and the in-call panel show it.
struct Who {
    Who(std::string_view number, const std::optional<std::string>& name,
        std::optional<std::string> label, std::optional<std::string> note);

    std::string title;
    std::string subtitle;
    std::string label;
    std::string note;

    // Writes caller_name, caller_number, caller_label and caller_detail, in
    // that order. UI thread only.
    void show(AppWindow& window) &&;
};

} // namespace desk
