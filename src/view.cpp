#include "view.h"

#include "window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace view {

// ---------------------------------------------------------------- display texts

namespace {

constexpr std::array<std::string_view, 12> months{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> weekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

std::chrono::sys_days local_date(const LocalTime& t) {
    using namespace std::chrono;
    return sys_days(year(t.year) / month(static_cast<unsigned>(t.month)) /
                    day(static_cast<unsigned>(t.day)));
}

std::string two_digits(std::int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

} // namespace

LocalTime local_time(Moment at) {
    const std::time_t secs =
        std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    // The zone may have changed since the last call (TZ set by the caller).
    tzset();
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr)
        return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
            tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::string_view month_name(int month) {
    return month >= 1 && month <= 12 ? months[month - 1] : std::string_view();
}

std::string_view weekday_name(int weekday) {
    return weekday >= 0 && weekday <= 6 ? weekdays[weekday] : std::string_view();
}

std::string when(Moment at, std::chrono::system_clock::time_point now) {
    const LocalTime then = local_time(at);
    const LocalTime today = local_time(std::chrono::floor<std::chrono::microseconds>(now));
    const auto days_ago = (local_date(today) - local_date(then)).count();
    if (days_ago == 0)
        return two_digits(then.hour) + ":" + two_digits(then.minute);
    if (days_ago == 1)
        return "Yesterday";
    return std::to_string(then.day) + " " + std::string(month_name(then.month).substr(0, 3));
}

std::string when(Moment at) {
    return when(at, std::chrono::system_clock::now());
}

std::string spoken(std::int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string clock(std::int64_t seconds) {
    // The size of the lowest count does not fit in int64, so work unsigned.
    const bool negative = seconds < 0;
    const std::uint64_t size =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(seconds) : seconds;
    std::string out = negative ? "-" : "";
    const auto secs = two_digits(static_cast<std::int64_t>(size % 60));
    if (size < 3600)
        return out + std::to_string(size / 60) + ":" + secs;
    return out + std::to_string(size / 3600) + ":" +
           two_digits(static_cast<std::int64_t>(size % 3600 / 60)) + ":" + secs;
}

std::string waited(Moment since, std::chrono::system_clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::floor<std::chrono::microseconds>(now) - since);
    return clock(std::max<std::int64_t>(elapsed.count(), 0));
}

std::string readable(std::string_view number) {
    const auto first_digit = number.find_first_not_of('+');
    if (first_digit == 0 || first_digit == std::string_view::npos)
        return std::string(number);
    const auto digits = number.substr(first_digit);
    if (digits.size() != 12)
        return std::string(number);
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::string(number);
    }
    std::string out = "+";
    for (std::size_t i = 0; i < 12; i += 3) {
        if (i > 0)
            out += ' ';
        out += digits.substr(i, 3);
    }
    return out;
}

} // namespace view

namespace desk {

Who::Who(std::string_view number, const std::optional<std::string>& name,
         std::optional<std::string> label_text, std::optional<std::string> note_text)
    : label(std::move(label_text).value_or("")), note(std::move(note_text).value_or("")) {
    std::string shown = view::readable(number);
    if (name && !name->empty()) {
        title = *name;
        subtitle = std::move(shown);
    } else {
        title = std::move(shown);
    }
}

void Who::show(AppWindow& window) && {
    window.set_caller_name(QString::fromStdString(title));
    window.set_caller_number(QString::fromStdString(subtitle));
    window.set_caller_label(QString::fromStdString(label));
    window.set_caller_detail(QString::fromStdString(note));
}

} // namespace desk
