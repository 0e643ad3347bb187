/*
 * Turns the desk answer held in DeskState into the texts and rows the window shows, and sends them
 * over in one queued update. desk_posting builds every value as plain strings on the calling
 * thread, reading the time zone once through local_time and reusing that local date for every
 * recent row. write_desk then copies the posting into the window on the UI thread, building the
 * flat desk rows there. set_mate and set_queue patch the held answer between renders.
 */
#include "view.h"

#include "bidi.h"
#include "tray.h"
#include "ui.h"
#include "window.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace view {

// ---------------------------------------------------------------- display texts

namespace {

// Indexed from zero: month_name and weekday_name shift and bound-check the numbers before use.
constexpr std::array<std::string_view, 12> months{"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> weekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// Only year, month and day count, so subtracting two of these gives whole calendar days whatever
// the hour.
std::chrono::sys_days local_date(const LocalTime& t) {
    using namespace std::chrono;
    return sys_days(year(t.year) / month(static_cast<unsigned>(t.month)) /
                    day(static_cast<unsigned>(t.day)));
}

// Pads to two digits and never cuts: 7 gives "07", 125 gives "125".
std::string two_digits(std::int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

// The local time in the zone last read (tzset): reading it costs a look at
// the zone's file, once for a whole list of times.
LocalTime local_time_in_zone(Moment at) {
    // floor rounds toward the earlier second, so a moment half a second before the epoch becomes
    // -1, not 0.
    const std::time_t secs =
        std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    std::tm tm{};
    // On failure the default LocalTime comes back, which reads as Thursday 1 January 1970 at
    // midnight.
    if (localtime_r(&secs, &tm) == nullptr)
        return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
            tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

// When a call was, as the day `today` in the zone last read sees it.
std::string when_on(Moment at, std::chrono::sys_days today) {
    const LocalTime then = local_time_in_zone(at);
    // A moment dated after today gives a negative count and falls through to the date form, as
    // does anything two or more days back.
    const auto days_ago = (today - local_date(then)).count();
    if (days_ago == 0)
        return two_digits(then.hour) + ":" + two_digits(then.minute);
    if (days_ago == 1)
        return "Yesterday";
    return std::to_string(then.day) + " " + std::string(month_name(then.month).substr(0, 3));
}

// The day of `now` in the zone, read again: it may have changed since the
// last call (TZ set by the caller).
std::chrono::sys_days local_today(std::chrono::system_clock::time_point now) {
    tzset();
    return local_date(local_time_in_zone(std::chrono::floor<std::chrono::microseconds>(now)));
}

} // namespace

LocalTime local_time(Moment at) {
    // The zone may have changed since the last call (TZ set by the caller).
    tzset();
    return local_time_in_zone(at);
}

std::string_view month_name(int month) {
    return month >= 1 && month <= 12 ? months[month - 1] : std::string_view();
}

std::string_view weekday_name(int weekday) {
    return weekday >= 0 && weekday <= 6 ? weekdays[weekday] : std::string_view();
}

std::string when(Moment at, std::chrono::system_clock::time_point now) {
    return when_on(at, local_today(now));
}

std::string when(Moment at) {
    return when(at, std::chrono::system_clock::now());
}

// Seconds are dropped from an hour on: 3725 gives "1 h 2 min", 125 gives "2 min 5 s"; a negative
// count stays in the first branch.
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
    // For -65 the size is 65, so the text is "-1:05".
    const std::uint64_t size =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(seconds) : seconds;
    std::string out = negative ? "-" : "";
    const auto secs = two_digits(static_cast<std::int64_t>(size % 60));
    // Minutes are not padded when there are no hours: 125 gives "2:05", 3725 gives "1:02:05".
    if (size < 3600)
        return out + std::to_string(size / 60) + ":" + secs;
    return out + std::to_string(size / 3600) + ":" +
           two_digits(static_cast<std::int64_t>(size % 3600 / 60)) + ":" + secs;
}

std::string waited(Moment since, std::chrono::system_clock::time_point now) {
    // now is floored to microseconds to match the Moment before subtracting; duration_cast then
    // truncates toward zero.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::floor<std::chrono::microseconds>(now) - since);
    return clock(std::max<std::int64_t>(elapsed.count(), 0));
}

std::string readable(std::string_view number) {
    // A result of 0 means the text starts without a plus, and npos means it is empty or nothing
    // but plus signs; both come back unchanged.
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
    // Twelve digits make four groups of three, and any run of leading plus signs becomes one:
    // "++441234567890" gives "+441 234 567 890".
    for (std::size_t i = 0; i < 12; i += 3) {
        if (i > 0)
            out += ' ';
        out += digits.substr(i, 3);
    }
    return out;
}

} // namespace view

namespace desk {

// An absent label or note becomes empty before bidi::plain; a name that is absent or empty puts
// the number in the title and leaves the subtitle empty.
Who::Who(std::string_view number, const std::optional<std::string>& name,
         std::optional<std::string> label_text, std::optional<std::string> note_text)
    : label(bidi::plain(label_text.value_or(""))), note(bidi::plain(note_text.value_or(""))) {
    std::string shown = bidi::plain(view::readable(number));
    if (name && !name->empty()) {
        title = bidi::plain(*name);
        subtitle = std::move(shown);
    } else {
        title = std::move(shown);
    }
}

// Empty fields are written as empty strings rather than skipped.
void Who::show(AppWindow& window) && {
    window.set_caller_name(QString::fromStdString(title));
    window.set_caller_number(QString::fromStdString(subtitle));
    window.set_caller_label(QString::fromStdString(label));
    window.set_caller_detail(QString::fromStdString(note));
}

} // namespace desk

// ---------------------------------------------------------------- desk view model

namespace view {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

namespace {

// The low 32 bits, as the window's rows hold counts.
int low32(std::int64_t value) {
    // Going through uint32 keeps the low 32 bits: 2^32 + 5 gives 5, and 2^31 gives -2147483648.
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

// today is passed in so that a whole list of rows shares one zone read. A duration wins over a
// result, the result is shown in lower case, and only the exact direction "INBOUND" marks the row
// inbound.
RecentRow recent_row_on(const RecentCall& call, std::chrono::sys_days today) {
    RecentRow row;
    row.call_id = q(call.call_id);
    row.party = q(name_or_number(call.name, call.number, ""));
    if (call.at)
        row.when = q(when_on(*call.at, today));
    if (call.seconds)
        row.outcome = q(clock(*call.seconds));
    else if (call.result)
        row.outcome = q(*call.result).toLower();
    row.inbound = call.direction == "INBOUND";
    return row;
}

} // namespace

std::string name_or_number(const std::optional<std::string>& name,
                           const std::optional<std::string>& number, std::string_view otherwise) {
    if (name)
        return bidi::plain(*name);
    if (number)
        return bidi::plain(readable(*number));
    return std::string(otherwise);
}

std::string first_word(std::string_view name) {
    // Leading spaces are skipped and the word ends at the next space as QChar sees it: "  Ana
    // Lima" gives "Ana".
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    return text.mid(start, end - start).toStdString();
}

DayPart day_part(std::int64_t seconds) {
    // 18000 to 43199 is 05:00:00 to 11:59:59, and 43200 to 61199 is 12:00:00 to 16:59:59;
    // everything else, the small hours included, is evening.
    if (seconds >= 18000 && seconds <= 43199)
        return {"morning", "Good morning"};
    if (seconds >= 43200 && seconds <= 61199)
        return {"afternoon", "Good afternoon"};
    return {"evening", "Good evening"};
}

std::string greeting(std::string_view greeting_word, std::string_view agent_name) {
    std::string first = bidi::isolate(first_word(agent_name));
    if (first.empty())
        first = "there";
    return std::string(greeting_word) + ", " + first + ".";
}

std::string date_line(const LocalTime& now) {
    // An out-of-range weekday or month gives an empty name, and the spaces around it remain.
    return std::string(weekday_name(now.weekday)) + " " + std::to_string(now.day) + " " +
           std::string(month_name(now.month));
}

std::string summary(const Today& today, const Me& agent) {
    std::string out;
    // With 2 answered and 150 seconds talked this reads "2 calls answered so far, 2 min 30 s on
    // the phone."
    if (today.answered == 0)
        out = "No calls answered yet today.";
    else if (today.answered == 1)
        out = "1 call answered so far, " + spoken(today.talk_sec) + " on the phone.";
    else
        out = std::to_string(today.answered) + " calls answered so far, " + spoken(today.talk_sec) +
              " on the phone.";

    // At most one missed or declined clause is added; "Nothing missed." comes only when something
    // was answered and nothing was missed or declined.
    if (today.missed != 0 && today.declined != 0)
        out += " " + std::to_string(today.missed) + " missed, " + std::to_string(today.declined) +
               " declined.";
    else if (today.missed != 0)
        out += " " + std::to_string(today.missed) + " missed.";
    else if (today.declined != 0)
        out += " " + std::to_string(today.declined) + " declined.";
    else if (today.answered > 0)
        out += " Nothing missed.";

    // The presence note needs a live connection; statuses other than OFFLINE and AWAY add nothing.
    if (agent.online) {
        if (agent.status == "OFFLINE")
            out += " You're offline; your manager can set you available.";
        else if (agent.status == "AWAY")
            out += " You're set to away, so calls won't ring here.";
    }
    return out;
}

std::string status_label(const Me& agent) {
    // "Offline" covers OFFLINE and any status not listed here.
    if (!agent.online)
        return "Connecting";
    if (agent.status == "AVAILABLE")
        return "Available";
    if (agent.status == "AWAY")
        return "Away";
    if (agent.status == "BUSY")
        return "On a call";
    if (agent.status == "RINGING")
        return "Ringing";
    if (agent.status == "WRAP_UP")
        return "Wrapping up";
    return "Offline";
}

Notice notice(const Me& agent) {
    // Only OFFLINE, AWAY and WRAP_UP get a notice, and only while connected; every other case
    // leaves both texts empty.
    if (!agent.online)
        return {};
    if (agent.status == "OFFLINE")
        return {"You're offline, calls won't ring here.", "I'm back"};
    if (agent.status == "AWAY")
        return {"You're away, calls won't ring here.", "I'm back"};
    if (agent.status == "WRAP_UP")
        return {"Wrapping up the last call.", "I'm ready"};
    return {};
}

std::string load_notice(std::string_view cause) {
    if (cause.empty())
        return {};
    return "Couldn't load your desk: " + bidi::isolate(cause);
}

std::string vault_notice(std::string_view cause) {
    return "Tellvane couldn't save to the password vault: " + std::string(cause);
}

std::string join_notice(std::string_view cause) {
    if (cause.empty())
        return {};
    return "Couldn't join the call: " + bidi::isolate(cause);
}

namespace {

std::string_view mate_state(const Mate& mate) {
    // Mates get fewer words than the agent's chip: BUSY and RINGING both read "on a call", and an
    // unknown status reads "offline".
    if (!mate.online)
        return "offline";
    if (mate.status == "AVAILABLE")
        return "available";
    if (mate.status == "BUSY" || mate.status == "RINGING")
        return "on a call";
    if (mate.status == "AWAY")
        return "away";
    if (mate.status == "WRAP_UP")
        return "wrapping up";
    return "offline";
}

} // namespace

std::string team_text(const std::optional<std::vector<Mate>>& team) {
    // An absent team and an empty one give the same sentence; dept still records which of the two
    // it was in has_team.
    if (!team || team->empty())
        return "Only you take calls here.";
    std::string out;
    for (const Mate& mate : *team) {
        if (!out.empty())
            out += " · ";
        std::string first = first_word(mate.name);
        // A name with no word, such as one made only of spaces, is shown as it stands.
        if (first.empty())
            first = mate.name;
        out += bidi::isolate(first) + " is " + std::string(mate_state(mate));
    }
    return out;
}

CallerRow caller_row(const WaitingCaller& caller, std::chrono::system_clock::time_point now) {
    CallerRow row;
    // The caller is the name, else the readable number, else "Unknown"; the position is cut to its
    // low 32 bits.
    row.call_id = q(caller.call_id);
    row.caller = q(name_or_number(caller.name, caller.from, "Unknown"));
    row.waited = q(waited(caller.since, now));
    row.position = low32(caller.position);
    return row;
}

RecentRow recent_row(const RecentCall& call, std::chrono::system_clock::time_point now) {
    // Reads the zone afresh for this one row, unlike desk_posting, which shares one read across
    // all its rows.
    return recent_row_on(call, local_today(now));
}

Dept dept(const Department& department, std::chrono::system_clock::time_point now) {
    Dept out;
    out.name = bidi::plain(department.name);
    // longest_wait stays empty when the service gives no oldest start.
    if (department.oldest_since)
        out.longest_wait = waited(*department.oldest_since, now);
    for (const WaitingCaller& caller : department.callers)
        out.callers.push_back(caller_row(caller, now));
    out.team_text = team_text(department.team);
    // waiting is the service's count, kept apart from callers, whose length need not match it.
    out.waiting = department.waiting;
    out.has_team = department.team.has_value();
    return out;
}

namespace {

// The service's count, never the number of rows.
QString count_text(int waiting) {
    if (waiting == 0)
        return QStringLiteral("No one waiting");
    if (waiting == 1)
        return QStringLiteral("1 caller waiting");
    return QStringLiteral("%1 callers waiting").arg(waiting);
}

} // namespace

std::vector<DeskRow> desk_rows(const std::vector<Dept>& departments) {
    // Each department adds a header and a foot besides one row per caller, so the reserve is
    // exact.
    std::size_t size = 0;
    for (const Dept& d : departments)
        size += 2 + d.callers.size();
    std::vector<DeskRow> rows;
    rows.reserve(size);
    for (const Dept& d : departments) {
        DeskRow header;
        header.kind = QStringLiteral("department");
        header.name = q(d.name);
        // The header's text and count both come from the service's count cut to 32 bits, not from
        // the caller rows below.
        header.count_text = count_text(low32(d.waiting));
        header.waiting = low32(d.waiting);
        rows.push_back(std::move(header));
        for (const CallerRow& c : d.callers) {
            DeskRow caller;
            caller.kind = QStringLiteral("caller");
            caller.call_id = c.call_id;
            caller.caller = c.caller;
            caller.waited = c.waited;
            caller.position = c.position;
            rows.push_back(std::move(caller));
        }
        DeskRow foot;
        foot.kind = QStringLiteral("foot");
        foot.team_text = q(d.team_text);
        foot.has_team = d.has_team;
        rows.push_back(std::move(foot));
    }
    return rows;
}

std::string queue_text(const std::vector<Dept>& departments) {
    std::string out;
    for (const Dept& d : departments) {
        // Departments with no one waiting, or with a negative count, are left out, and the wide
        // separator goes only between entries.
        if (d.waiting <= 0)
            continue;
        if (!out.empty())
            out += "   ·   ";
        out += std::to_string(d.waiting) + " waiting in " + bidi::isolate(d.name) + " · longest " +
               d.longest_wait;
    }
    return out;
}

DeskPosting desk_posting(const DeskView& desk, bool connected,
                         std::chrono::system_clock::time_point now) {
    DeskPosting out;
    out.connected = connected;
    out.can_decline = desk.privacy.allow_decline;
    out.can_call_back = desk.privacy.allow_call_back;
    // The dial pad is offered only when the policy allows it and the desk has at least one line.
    out.can_dial = desk.privacy.allow_dial_pad && !desk.lines.empty();
    out.agent_name = bidi::plain(desk.agent.name);
    out.business_name = bidi::plain(desk.business.value_or(""));
    out.agent_status = desk.agent.status;

    for (const Department& department : desk.departments)
        out.departments.push_back(dept(department, now));
    out.queue_text = queue_text(out.departments);

    // local_time runs tzset, so the zone is read once here for the greeting, the date line and,
    // below, every recent row.
    const LocalTime local = local_time(std::chrono::floor<Moment::duration>(now));
    const DayPart part =
        day_part(std::int64_t{local.hour} * 3600 + local.minute * 60 + local.second);
    out.greeting = greeting(part.greeting_word, desk.agent.name);
    out.day_part = std::string(part.day_part);
    out.date_line = date_line(local);
    out.summary = summary(desk.today, desk.agent);
    out.status_label = status_label(desk.agent);
    Notice n = notice(desk.agent);
    out.notice = std::move(n.text);
    out.notice_action = std::move(n.action);

    // The zone was read for the local time above.
    const std::chrono::sys_days today = local_date(local);
    out.recent.reserve(desk.recent.size());
    for (const RecentCall& call : desk.recent)
        out.recent.push_back(recent_row_on(call, today));
    return out;
}

void write_desk(AppWindow& window, const DeskPosting& posting) {
    window.set_connected(posting.connected);
    window.set_can_decline(posting.can_decline);
    window.set_can_call_back(posting.can_call_back);
    window.set_can_dial(posting.can_dial);
    window.set_agent_name(q(posting.agent_name));
    window.set_business_name(q(posting.business_name));
    window.set_agent_status(q(posting.agent_status));
    window.set_greeting(q(posting.greeting));
    window.set_day_part(q(posting.day_part));
    window.set_date_line(q(posting.date_line));
    window.set_summary(q(posting.summary));
    window.set_status_label(q(posting.status_label));
    window.set_notice(q(posting.notice));
    window.set_notice_action(q(posting.notice_action));
    // A posting always comes with a desk answer, so any earlier load notice is cleared.
    window.set_load_notice({});
    window.set_vault_notice(q(posting.vault_notice));
    window.set_queue_text(q(posting.queue_text));

    // The flat rows are built here, on the UI thread, from the departments the posting carries.
    window.set_desk_rows(desk_rows(posting.departments));
    window.set_recent_rows(posting.recent);
}

} // namespace view

void DeskState::render(const Ui& ui, tray::StatusSink& tray,
                       std::chrono::system_clock::time_point now) const {
    // Both notices are built on the calling thread; an unsaved value that is present but empty
    // still yields a vault line, while an empty join_failure yields none.
    std::string trouble = unsaved ? view::vault_notice(*unsaved) : std::string();
    const QString joining = QString::fromStdString(view::join_notice(join_failure));
    if (!desk) {
        // Without an answer the tray reads OFFLINE, and the window gets only the connection flag
        // and the three notices; its other fields keep whatever an earlier posting wrote.
        tray.set_status("OFFLINE", connected);
        ui.update(
            [connected = connected, trouble = view::q(trouble), joining,
             load = QString::fromStdString(view::load_notice(load_error))](AppWindow& window) {
                window.set_connected(connected);
                window.set_load_notice(load);
                window.set_vault_notice(trouble);
                window.set_join_notice(joining);
            });
        return;
    }
    tray.set_status(desk->agent.status, connected);
    view::DeskPosting posting = view::desk_posting(*desk, connected, now);
    // desk_posting leaves the vault line empty, so it is filled in here, before the posting moves
    // into the closure.
    posting.vault_notice = std::move(trouble);
    ui.update([posting = std::move(posting), joining](AppWindow& window) {
        view::write_desk(window, posting);
        // The join notice is written after write_desk, which does not touch it.
        window.set_join_notice(joining);
    });
}

void DeskState::set_mate(const std::string& ref, const std::string& status, bool online) {
    // Patches do nothing until a desk answer is held; the next render shows them.
    if (!desk)
        return;
    for (Department& department : desk->departments) {
        if (!department.team)
            continue;
        // There is no early exit, so a mate listed in several teams is updated in each.
        for (Mate& mate : *department.team) {
            if (mate.ref == ref) {
                mate.status = status;
                mate.online = online;
            }
        }
    }
}

void DeskState::set_queue(const std::string& department_id, std::int64_t waiting,
                          std::optional<json::Timestamp> oldest_since,
                          std::vector<WaitingCaller> callers) {
    if (!desk)
        return;
    for (Department& department : desk->departments) {
        // An id that matches no department is dropped without notice, and the callers passed in
        // are discarded.
        if (department.id == department_id) {
            department.waiting = waiting;
            department.oldest_since = oldest_since;
            department.callers = std::move(callers);
            return;
        }
    }
}
