#pragma once
// The desk's view: the short texts it shows for times, durations, phone
// numbers and the other party of a call, and the desk screen model.

#include "records.h"
#include "window.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---------------------------------------------------------------- desk view model
//
// DeskState holds the last desk answer and whether the lobby is connected;
// render turns the whole of it into texts and rows and hands them to the
// window in one posting. Nothing here keeps state between renders.

class Ui;
namespace tray {
class StatusSink;
}

namespace view {

// The name when present, even empty; else the readable number when present;
// else `otherwise`.
std::string name_or_number(const std::optional<std::string>& name,
                           const std::optional<std::string>& number, std::string_view otherwise);

// The first whitespace-separated word of a name; empty when it has none.
std::string first_word(std::string_view name);

// "morning", "afternoon" or "evening" with its greeting word, from the local
// time of day in seconds after midnight.
struct DayPart {
    std::string_view day_part;
    std::string_view greeting_word;
};
DayPart day_part(std::int64_t seconds_after_midnight);

// "Good morning, Ana." with "there" for a name without a word.
std::string greeting(std::string_view greeting_word, std::string_view agent_name);

// The local date as "Tuesday 5 March".
std::string date_line(const LocalTime& now);

// The day summary: counts, then missed and declined, then the presence note.
std::string summary(const Today& today, const Me& agent);

// The words of the status chip.
std::string status_label(const Me& agent);

// The notice box and its button word; both empty when there is nothing to say.
struct Notice {
    std::string text;
    std::string action;
};
Notice notice(const Me& agent);
// The line while the vault has not taken the newest credentials.
std::string vault_notice(std::string_view cause);

// "Couldn't join the call: connection refused" for why a call the service
// handed over could not be joined; the empty text for no cause.
std::string join_notice(std::string_view cause);
// "Couldn't load your desk: timed out" for the cause of a failed fetch; the
// empty text for no cause.
std::string load_notice(std::string_view cause);

// The sentence about a department's team.
std::string team_text(const std::optional<std::vector<Mate>>& team);

} // namespace view

// One waiting caller of a department, as its row shows it.
struct CallerRow {
    QString call_id;
    QString caller;
    QString waited;
    int position = 0;

    bool operator==(const CallerRow&) const = default;
};

namespace view {

CallerRow caller_row(const WaitingCaller& caller, std::chrono::system_clock::time_point now);
RecentRow recent_row(const RecentCall& call, std::chrono::system_clock::time_point now);

// One department block, before it becomes rows of the desk list.
struct Dept {
    std::string name;
    std::string longest_wait;
    std::vector<CallerRow> callers;
    std::string team_text;
    std::int64_t waiting = 0;
    bool has_team = false;
};
Dept dept(const Department& department, std::chrono::system_clock::time_point now);

// The departments as rows of the desk's one flat list, in the order shown:
// each department's header, a row per waiting caller, then its foot.
std::vector<DeskRow> desk_rows(const std::vector<Dept>& departments);

// "2 waiting in Sales · longest 3:05" for each department with callers waiting.
std::string queue_text(const std::vector<Dept>& departments);

// Everything the desk posting writes, as plain values.
struct DeskPosting {
    bool connected = false;
    bool can_decline = true;
    bool can_call_back = true;
    bool can_dial = false;
    std::string agent_name;
    std::string business_name;
    std::string agent_status;
    std::string greeting;
    std::string day_part;
    std::string date_line;
    std::string summary;
    std::string status_label;
    std::string notice;
    std::string notice_action;
    std::string vault_notice;
    std::string queue_text;
    std::vector<Dept> departments;
    std::vector<RecentRow> recent;
};
DeskPosting desk_posting(const DeskView& desk, bool connected,
                         std::chrono::system_clock::time_point now);

// Writes the posting into the window. UI thread only.
void write_desk(AppWindow& window, const DeskPosting& posting);

} // namespace view

// The desk screen model: the last desk answer, patched by signals, and the
// lobby connected flag.
struct DeskState {
    std::optional<DeskView> desk;
    bool connected = false;
    // Why the desk answer could not be fetched, while none is held.
    std::string load_error;
    // Why the vault does not hold the newest credentials yet; said on a
    // line of its own while it lasts.
    std::optional<std::string> unsaved;
    // Why the last call handed over could not be joined, until the agent's
    // next ring or action; its notice stands in for the agent's.
    std::string join_failure;

    // Reports the status to the tray and posts the whole picture to the
    // window; without a desk answer only `connected` and why there is none.
    void render(const Ui& ui, tray::StatusSink& tray,
                std::chrono::system_clock::time_point now) const;

    // Every mate with this ref, in every department, takes the status.
    void set_mate(const std::string& ref, const std::string& status, bool online);
    // The first department with this id takes the counts and callers.
    void set_queue(const std::string& department_id, std::int64_t waiting,
                   std::optional<json::Timestamp> oldest_since, std::vector<WaitingCaller> callers);
};
