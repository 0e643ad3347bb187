/*
 * These tests turn desk data into window texts and row lists. Free functions in view:: take
 * DeskView, Department, Mate, WaitingCaller and RecentCall records plus a fixed timestamp and
 * return texts, rows and DeskPosting values. DeskState::render pushes the same results through Ui
 * into an AppWindow and reports status to a RecordingTray; every render is followed by
 * run_postings, which lets Qt deliver queued events before the window is read. Small builders fill
 * only the fields a test cares about, and file reads fixtures from TELLVANE_TEST_DATA. Day parts
 * and dates use the process time zone, so the cases assume UTC.
 */
#include "fakes/recording_tray.h"
#include "json.h"
#include "records.h"
#include "ui.h"
#include "view.h"
#include "window.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A parse failure is recorded as a test failure, but a default Timestamp is still returned so the
// test can go on.
json::Timestamp at(const char* text) {
    Result<json::Timestamp> t = json::parse_timestamp(text);
    EXPECT_TRUE(t.ok()) << text;
    return t.ok() ? *t : json::Timestamp{};
}

Me agent(std::string name, std::string status, bool online) {
    return Me{std::move(name), std::move(status), online};
}

// The agent is online and AVAILABLE, with one line and no departments; tests change only what they
// check.
DeskView basic_desk() {
    DeskView d;
    d.agent = agent("Ana Maria Lopez", "AVAILABLE", true);
    d.business = "Lima & Sons";
    d.lines = {Line{"ln_1", "+491701234567", "Main"}};
    return d;
}

Department department(std::string id, std::string name, std::int64_t waiting) {
    Department d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.waiting = waiting;
    return d;
}

Mate mate(std::string ref, std::string name, std::string status, bool online) {
    return Mate{std::move(ref), std::move(name), std::move(status), online};
}

// Drains the event queue once, which is what the window checks after each render rely on.
void run_postings() {
    QCoreApplication::processEvents();
}

// A missing file makes the insertion produce nothing, so the result is an empty string rather than
// an error.
std::string file(const std::string& name) {
    std::ifstream in(std::string(TELLVANE_TEST_DATA) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The boundaries are that 05:00 starts morning, 12:00 starts afternoon and 17:00 starts evening.
// Evening runs across midnight until 04:59:59.
TEST(ViewModel, GreetingFollowsTheLocalTimeOfDay) {
    struct Case {
        const char* now;
        const char* day_part;
        const char* greeting;
    } cases[] = {
        {"2024-03-05T04:59:59Z", "evening", "Good evening, Ana."},
        {"2024-03-05T05:00:00Z", "morning", "Good morning, Ana."},
        {"2024-03-05T11:59:59Z", "morning", "Good morning, Ana."},
        {"2024-03-05T12:00:00Z", "afternoon", "Good afternoon, Ana."},
        {"2024-03-05T16:59:59Z", "afternoon", "Good afternoon, Ana."},
        {"2024-03-05T17:00:00Z", "evening", "Good evening, Ana."},
        {"2024-03-05T00:00:00Z", "evening", "Good evening, Ana."},
        {"2024-03-05T23:59:59Z", "evening", "Good evening, Ana."},
    };
    for (const Case& c : cases) {
        view::DeskPosting p = view::desk_posting(basic_desk(), true, at(c.now));
        EXPECT_EQ(p.day_part, c.day_part) << c.now;
        EXPECT_EQ(p.greeting, c.greeting) << c.now;
    }
}

// In the POSIX TZ string "XXT-2" the negative offset means two hours east of UTC. So 03:30Z
// becomes 05:30 local, which is morning, and 22:30Z becomes 00:30 on Wednesday 6 March.
TEST(ViewModel, GreetingAndDateUseTheComputersTimeZone) {
    // Two hours ahead of UTC, no summer time.
    setenv("TZ", "XXT-2", 1);
    tzset();
    view::DeskPosting p = view::desk_posting(basic_desk(), true, at("2024-03-05T03:30:00Z"));
    view::DeskPosting late = view::desk_posting(basic_desk(), true, at("2024-03-05T22:30:00Z"));
    // TZ is set to UTC, not restored to its old value, so later tests here still run in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(p.day_part, "morning");
    EXPECT_EQ(p.date_line, "Tuesday 5 March");
    EXPECT_EQ(late.date_line, "Wednesday 6 March");
}

// The greeting uses the first whitespace-separated word of the trimmed name; tabs split words too.
// An empty or blank name falls back to "there", and the escaped bytes before "Cleo" are skipped
// like whitespace.
TEST(ViewModel, FirstNameOfTheGreeting) {
    struct Case {
        const char* name;
        const char* greeting;
    } cases[] = {
        {"Ana Maria Lopez", "Good morning, Ana."},
        {"  Ben\tOde ", "Good morning, Ben."},
        {"", "Good morning, there."},
        {"   ", "Good morning, there."},
        {"\xc2\xa0"
         "Cleo",
         "Good morning, Cleo."},
    };
    for (const Case& c : cases) {
        DeskView d = basic_desk();
        d.agent.name = c.name;
        EXPECT_EQ(view::desk_posting(d, true, at("2024-03-05T09:00:00Z")).greeting, c.greeting)
            << '"' << c.name << '"';
    }
}

// The format is the full weekday name, the day without a leading zero, and the full month name.
TEST(ViewModel, DateLine) {
    EXPECT_EQ(view::date_line(view::local_time(at("2024-03-05T09:00:00Z"))), "Tuesday 5 March");
    EXPECT_EQ(view::date_line(view::local_time(at("2024-12-28T23:59:59Z"))),
              "Saturday 28 December");
    EXPECT_EQ(view::date_line(view::local_time(at("2024-01-01T00:00:00Z"))), "Monday 1 January");
}

// Today is read positionally as answered, missed, declined and seconds on the phone. For example,
// 4000 s is 1 h 6 min 40 s and shows as "1 h 6 min". "Nothing missed" appears only when something
// was answered. The status sentence appears only for upper-case AWAY or OFFLINE while online.
TEST(ViewModel, DaySummary) {
    struct Case {
        Today today;
        Me agent;
        const char* summary;
    } cases[] = {
        {{0, 0, 0, 0}, agent("A", "AVAILABLE", true), "No calls answered yet today."},
        {{1, 0, 0, 75},
         agent("A", "AVAILABLE", true),
         "1 call answered so far, 1 min 15 s on the phone. Nothing missed."},
        {{3, 2, 1, 4000},
         agent("A", "OFFLINE", true),
         "3 calls answered so far, 1 h 6 min on the phone. 2 missed, 1 declined. You're offline; "
         "your manager can set you available."},
        {{0, 1, 0, 0}, agent("A", "AVAILABLE", true), "No calls answered yet today. 1 missed."},
        {{0, 0, 4, 0}, agent("A", "AVAILABLE", true), "No calls answered yet today. 4 declined."},
        {{0, 0, 0, 0},
         agent("A", "AWAY", true),
         "No calls answered yet today. You're set to away, so calls won't ring here."},
        {{0, 0, 0, 0}, agent("A", "AWAY", false), "No calls answered yet today."},
        {{0, 0, 0, 0}, agent("A", "away", true), "No calls answered yet today."},
        {{2, 0, 0, 59},
         agent("A", "BUSY", true),
         "2 calls answered so far, 59 s on the phone. Nothing missed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view::summary(c.today, c.agent), c.summary);
}

// While the agent is not online, the label is "Connecting" whatever the status. Lower-case or
// unknown statuses show as "Offline" with no notice or action.
TEST(ViewModel, StatusLabelAndNotice) {
    struct Case {
        Me agent;
        const char* label;
        const char* notice;
        const char* action;
    } cases[] = {
        {agent("A", "AVAILABLE", false), "Connecting", "", ""},
        {agent("A", "OFFLINE", false), "Connecting", "", ""},
        {agent("A", "AVAILABLE", true), "Available", "", ""},
        {agent("A", "AWAY", true), "Away", "You're away, calls won't ring here.", "I'm back"},
        {agent("A", "BUSY", true), "On a call", "", ""},
        {agent("A", "RINGING", true), "Ringing", "", ""},
        {agent("A", "WRAP_UP", true), "Wrapping up", "Wrapping up the last call.", "I'm ready"},
        {agent("A", "OFFLINE", true), "Offline", "You're offline, calls won't ring here.",
         "I'm back"},
        {agent("A", "available", true), "Offline", "", ""},
        {agent("A", "LUNCH", true), "Offline", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view::status_label(c.agent), c.label) << c.agent.status;
        view::Notice n = view::notice(c.agent);
        EXPECT_EQ(n.text, c.notice) << c.agent.status;
        EXPECT_EQ(n.action, c.action) << c.agent.status;
    }
}

// A team that is absent and a team that is present but empty give the same sentence. Only has_team
// tells them apart, and desk_rows copies it onto the department's foot, which is the last row.
TEST(ViewModel, TeamAbsentDiffersFromEmpty) {
    Department absent = department("d1", "Sales", 0);
    Department empty = department("d2", "Support", 0);
    empty.team = std::vector<Mate>{};
    const json::Timestamp now = at("2024-03-05T09:00:00Z");

    view::Dept a = view::dept(absent, now);
    EXPECT_FALSE(a.has_team);
    EXPECT_EQ(a.team_text, "Only you take calls here.");
    EXPECT_FALSE(view::desk_rows({a}).back().has_team);

    view::Dept e = view::dept(empty, now);
    EXPECT_TRUE(e.has_team);
    EXPECT_EQ(e.team_text, "Only you take calls here.");
}

// Each mate gives "first name + phrase", joined by " · ". Unknown statuses and mates who are not
// online read "is offline". A blank name is kept whole: two spaces plus the separator's space.
TEST(ViewModel, TeamSentence) {
    EXPECT_EQ(view::team_text(std::vector<Mate>{mate("r1", "Ana Maria", "AVAILABLE", true),
                                                mate("r2", "Ben", "AVAILABLE", false)}),
              "Ana is available · Ben is offline");
    EXPECT_EQ(view::team_text(std::vector<Mate>{
                  mate("r1", "Cleo", "BUSY", true), mate("r2", "Dan", "RINGING", true),
                  mate("r3", "Eve", "AWAY", true), mate("r4", "Finn", "WRAP_UP", true),
                  mate("r5", "Gus", "LUNCH", true), mate("r6", "  ", "AVAILABLE", true)}),
              "Cleo is on a call · Dan is on a call · Eve is away · Finn is wrapping up · Gus is "
              "offline ·    is available");
}

// Only departments with waiting above zero are listed, joined by "   ·   ". Longest wait uses the
// clock format, for example 185 s as 3:05 and 3600 s as 1:00:00. With no oldest_since the longest
// text is empty, and a negative count drops the department.
TEST(ViewModel, QueueSentence) {
    const json::Timestamp now = at("2024-03-05T09:00:00Z");
    Department sales = department("d1", "Sales", 2);
    sales.oldest_since = now - std::chrono::seconds(185);
    Department support = department("d2", "Support", 0);

    EXPECT_EQ(view::queue_text({view::dept(sales, now), view::dept(support, now)}),
              "2 waiting in Sales · longest 3:05");

    support.waiting = 1;
    support.oldest_since = now - std::chrono::seconds(3600);
    EXPECT_EQ(view::queue_text({view::dept(sales, now), view::dept(support, now)}),
              "2 waiting in Sales · longest 3:05   ·   1 waiting in Support · longest 1:00:00");

    Department night = department("d3", "Night", 4);
    EXPECT_EQ(view::queue_text({view::dept(night, now)}), "4 waiting in Night · longest ");
    EXPECT_EQ(view::queue_text({view::dept(department("d4", "X", -2), now)}), "");
}

// The caller shown is the name if present, even an empty one, otherwise the readable number,
// otherwise "Unknown". The wait is truncated to whole seconds, so 59.999 s shows as 0:59, and a
// start in the future shows as 0:00.
TEST(ViewModel, CallerRows) {
    const json::Timestamp now = at("2024-03-05T09:00:00Z");
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> from;
        json::Timestamp since;
        const char* caller;
        const char* waited;
    } cases[] = {
        {"Dora", "+491701234567", now + std::chrono::seconds(30), "Dora", "0:00"},
        {std::nullopt, "+491701234567", now - std::chrono::seconds(3600), "+491 701 234 567",
         "1:00:00"},
        {"", "+491701234567", now - std::chrono::milliseconds(59999), "", "0:59"},
        {std::nullopt, std::nullopt, now, "Unknown", "0:00"},
    };
    for (const Case& c : cases) {
        // The fields are call id, position, number, name and since; the row copies the id and
        // position unchanged.
        WaitingCaller w{"c1", 3, c.from, c.name, c.since};
        CallerRow row = view::caller_row(w, now);
        EXPECT_EQ(row.caller.toStdString(), c.caller);
        EXPECT_EQ(row.waited.toStdString(), c.waited);
        EXPECT_EQ(row.call_id, "c1");
        EXPECT_EQ(row.position, 3);
    }
}

// Party follows the same rule as callers, so an empty name hides "123". Outcome is the duration
// when one is set (95 s becomes 1:35, and 0 still shows), otherwise "missed" for MISSED, otherwise
// empty. Inbound requires exactly "INBOUND". None of these calls has its fifth field, and when
// stays empty.
TEST(ViewModel, RecentRows) {
    struct Case {
        RecentCall call;
        const char* party;
        const char* outcome;
        bool inbound;
    } cases[] = {
        {{"c1", "INBOUND", "+491701234567", std::nullopt, std::nullopt, 0, "ANSWERED"},
         "+491 701 234 567",
         "0:00",
         true},
        {{"c2", "OUTBOUND", std::nullopt, "Dora", std::nullopt, std::nullopt, "MISSED"},
         "Dora",
         "missed",
         false},
        {{"c3", "inbound", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "",
         "",
         false},
        {{"c4", "INBOUND", "123", "", std::nullopt, 95, std::nullopt}, "", "1:35", true},
    };
    for (const Case& c : cases) {
        RecentRow row = view::recent_row(c.call, at("2024-03-05T09:00:00Z"));
        EXPECT_EQ(row.call_id.toStdString(), c.call.call_id);
        EXPECT_EQ(row.party.toStdString(), c.party) << c.call.call_id;
        EXPECT_EQ(row.outcome.toStdString(), c.outcome) << c.call.call_id;
        EXPECT_EQ(row.inbound, c.inbound) << c.call.call_id;
        EXPECT_EQ(row.when, "") << c.call.call_id;
    }
}

// Privacy is positional: the first field gates can_decline and allow_dial_pad gates can_dial.
// connected echoes the bool passed in.
TEST(ViewModel, PrivacyFlagsAndDialing) {
    const json::Timestamp now = at("2024-03-05T09:00:00Z");
    DeskView d = basic_desk();
    d.privacy = Privacy{false, true, true};
    view::DeskPosting p = view::desk_posting(d, false, now);
    EXPECT_FALSE(p.can_decline);
    EXPECT_TRUE(p.can_call_back);
    EXPECT_TRUE(p.can_dial);
    EXPECT_FALSE(p.connected);

    // Dialing needs both the dial pad allowed and at least one line to call from.
    d.lines.clear();
    EXPECT_FALSE(view::desk_posting(d, true, now).can_dial);
    d.privacy.allow_dial_pad = false;
    d.lines = basic_desk().lines;
    EXPECT_FALSE(view::desk_posting(d, true, now).can_dial);
}

// Departments keep the service's order, not name order. Each one becomes a header plus a foot, so
// Alpha's header is row 2. 0x100000003 keeps its low 32 bits, 3.
TEST(ViewModel, DepartmentsKeepTheirOrderAndLow32BitsOfCounts) {
    const json::Timestamp now = at("2024-03-05T09:00:00Z");
    DeskView d = basic_desk();
    d.departments = {department("d2", "Zeta", 0), department("d1", "Alpha", 0x100000003)};
    view::DeskPosting p = view::desk_posting(d, true, now);
    ASSERT_EQ(p.departments.size(), 2u);
    EXPECT_EQ(p.departments[0].name, "Zeta");
    EXPECT_EQ(p.departments[1].name, "Alpha");

    AppWindow window;
    view::write_desk(window, p);
    const std::vector<DeskRow>& rows = window.desk_rows().rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "Zeta");
    EXPECT_EQ(rows[2].name, "Alpha");
    EXPECT_EQ(rows[2].waiting, 3);
    EXPECT_EQ(rows[2].count_text, "3 callers waiting");
}

namespace {

// Fields left unset keep DeskRow's defaults, so an equality check against real rows also checks
// that render leaves those defaults alone.
DeskRow header(QString name, QString count, int waiting) {
    DeskRow row;
    row.kind = QStringLiteral("department");
    row.name = std::move(name);
    row.count_text = std::move(count);
    row.waiting = waiting;
    return row;
}

DeskRow caller(QString id, QString text, QString waited, int position) {
    DeskRow row;
    row.kind = QStringLiteral("caller");
    row.call_id = std::move(id);
    row.caller = std::move(text);
    row.waited = std::move(waited);
    row.position = position;
    return row;
}

DeskRow foot(QString team, bool has_team) {
    DeskRow row;
    row.kind = QStringLiteral("foot");
    row.team_text = std::move(team);
    row.has_team = has_team;
    return row;
}

} // namespace

// Dept is positional here: name, longest wait, callers, team text, waiting, has_team. The count
// text is "No one waiting" for 0, "1 caller waiting" for 1, and "N callers waiting" otherwise;
// 0x100000002 shows as 2.
TEST(DeskRows, EachDepartmentIsItsHeaderItsCallersAndItsFoot) {
    const std::vector<CallerRow> sales{{"w1", "Ann", "0:42", 1}, {"w2", "Unknown", "0:03", 2}};
    const std::vector<view::Dept> departments{
        {"Sales", "0:42", sales, "Bo is away", 5, true},
        {"Billing", "", {}, "Only you take calls here.", 1, false},
        {"Nights", "", {}, "", 0, false},
        // The header holds the low 32 bits of the service's count.
        {"Overflow", "", {}, "", 0x100000002, false},
    };
    const std::vector<DeskRow> expected{
        header("Sales", "5 callers waiting", 5),    caller("w1", "Ann", "0:42", 1),
        caller("w2", "Unknown", "0:03", 2),         foot("Bo is away", true),
        header("Billing", "1 caller waiting", 1),   foot("Only you take calls here.", false),
        header("Nights", "No one waiting", 0),      foot("", false),
        header("Overflow", "2 callers waiting", 2), foot("", false),
    };
    EXPECT_EQ(view::desk_rows(departments), expected);
    EXPECT_TRUE(view::desk_rows({}).empty());
}

// Without a desk answer, render touches only the connection flag and the status. The tray gets
// OFFLINE, and the greeting, summary and rows written earlier stay as they were.
TEST(ViewModel, RenderWithoutAnAnswerWritesOnlyConnected) {
    AppWindow window;
    window.set_greeting("kept");
    window.set_summary("kept too");
    const std::vector<DeskRow> before{header("Sales", "No one waiting", 0), foot("", false)};
    window.set_desk_rows(before);
    Ui ui(&window);
    tellvane_test::RecordingTray tray;

    DeskState state;
    state.connected = true;
    state.render(ui, tray, at("2024-03-05T09:00:00Z"));
    run_postings();

    ASSERT_EQ(tray.reports().size(), 1u);
    EXPECT_EQ(tray.reports()[0].status, "OFFLINE");
    EXPECT_TRUE(tray.reports()[0].connected);
    EXPECT_TRUE(window.connected());
    EXPECT_EQ(window.greeting(), "kept");
    EXPECT_EQ(window.summary(), "kept too");
    EXPECT_EQ(window.agent_status(), "OFFLINE");
    EXPECT_EQ(window.desk_rows().rows(), before);
}

// A right-to-left cause is wrapped in FSI and PDI, while a Latin one is not. The notice stays once
// a desk arrives and clears only when join_failure is emptied.
TEST(ViewModel, AFailedJoinsNoticeShowsWithAndWithoutADeskAnswer) {
    struct Case {
        std::string cause, notice;
    };
    const std::vector<Case> cases{
        {"can't join the room: Connection refused",
         "Couldn't join the call: can't join the room: Connection refused"},
        {"الخادم معطل", "Couldn't join the call: \u2068الخادم معطل\u2069"},
    };
    Result<Envelope<DeskView>> answer = read_envelope<DeskView>(file("desk_me.json"));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        AppWindow window;
        Ui ui(&window);
        tellvane_test::RecordingTray tray;
        DeskState state;
        state.join_failure = c.cause;
        state.render(ui, tray, at("2024-03-05T09:00:00Z"));
        run_postings();
        EXPECT_EQ(window.join_notice().toStdString(), c.notice);

        state.desk = *answer->data;
        state.render(ui, tray, at("2024-03-05T09:00:00Z"));
        run_postings();
        EXPECT_EQ(window.join_notice().toStdString(), c.notice);

        state.join_failure.clear();
        state.render(ui, tray, at("2024-03-05T09:00:00Z"));
        run_postings();
        EXPECT_EQ(window.join_notice(), "");
    }
}

// The RLO is dropped from the cause and an empty cause gives no notice. Each case also checks that
// the first desk answer clears the notice and writes the greeting.
TEST(ViewModel, RenderWithoutAnAnswerSaysWhyThereIsNoneUntilOneComes) {
    struct Case {
        std::string cause, notice;
    };
    const std::vector<Case> cases{
        {"timed out", "Couldn't load your desk: timed out"},
        {"desk: answer had no data", "Couldn't load your desk: desk: answer had no data"},
        // The service's own words lay out on their own, and reach no further.
        {"\u202ekrow ton seod", "Couldn't load your desk: krow ton seod"},
        {"الخادم معطل", "Couldn't load your desk: \u2068الخادم معطل\u2069"},
        {"", ""},
    };
    Result<Envelope<DeskView>> answer = read_envelope<DeskView>(file("desk_me.json"));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        AppWindow window;
        window.set_greeting("kept");
        Ui ui(&window);
        tellvane_test::RecordingTray tray;
        DeskState state;
        state.connected = true;
        state.load_error = c.cause;
        state.render(ui, tray, at("2024-03-05T09:00:00Z"));
        run_postings();
        EXPECT_EQ(window.load_notice().toStdString(), c.notice);
        EXPECT_TRUE(window.connected());
        EXPECT_EQ(window.greeting(), "kept");

        // The desk posting takes it away.
        state.desk = *answer->data;
        state.render(ui, tray, at("2024-03-05T09:00:00Z"));
        run_postings();
        EXPECT_EQ(window.load_notice(), "");
        EXPECT_EQ(window.greeting(), "Good morning, Ana.");
    }
}

// state.connected is left at its default of false, so the tray report and the window show not
// connected. The fixture is rendered at 10:00Z, which is morning in UTC.
TEST(ViewModel, RenderPostsTheWholeDeskIntoTheKeptLists) {
    Result<Envelope<DeskView>> answer = read_envelope<DeskView>(file("desk_me.json"));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    AppWindow window;
    Ui ui(&window);
    tellvane_test::RecordingTray tray;

    DeskState state;
    state.desk = *answer->data;
    state.render(ui, tray, at("2024-03-05T10:00:00Z"));
    run_postings();

    ASSERT_EQ(tray.reports().size(), 1u);
    EXPECT_EQ(tray.reports()[0].status, "AVAILABLE");
    EXPECT_FALSE(tray.reports()[0].connected);
    EXPECT_FALSE(window.connected());
    EXPECT_EQ(window.agent_name(), "Ana Lima");
    EXPECT_EQ(window.business_name(), "Lima & Sons");
    EXPECT_EQ(window.agent_status(), "AVAILABLE");
    EXPECT_EQ(window.greeting(), "Good morning, Ana.");
    EXPECT_EQ(window.day_part(), "morning");
    EXPECT_EQ(window.date_line(), "Tuesday 5 March");
    EXPECT_EQ(window.summary(), "12 calls answered so far, 1 h 2 min on the phone. 1 missed.");
    EXPECT_EQ(window.status_label(), "Available");
    EXPECT_EQ(window.notice(), "");
    EXPECT_EQ(window.queue_text(), "2 waiting in Sales · longest 2:00");
    EXPECT_TRUE(window.can_decline());
    EXPECT_TRUE(window.can_call_back());
    EXPECT_FALSE(window.can_dial());

    const std::vector<DeskRow> desk_rows{
        header("Sales", "2 callers waiting", 2), caller("c_1", "+491 701 111 111", "1:30", 1),
        caller("", "Müller", "0:00", 2),         foot("Ben is on a call · Cleo is offline", true),
        header("Support", "No one waiting", 0),  foot("Only you take calls here.", false),
    };
    EXPECT_EQ(window.desk_rows().rows(), desk_rows);
    const std::vector<RecentRow> recent_rows{
        {"c_9", "1:35", "Dora", "09:30", true},
        {"c_7", "missed", "+491 702 222 222", "", false},
    };
    EXPECT_EQ(window.recent_rows().rows(), recent_rows);

    // A second later only the first caller's wait changes, in place.
    auto* desk_model = window.property("desk_rows").value<QAbstractItemModel*>();
    QSignalSpy desk_changed(desk_model, &QAbstractItemModel::dataChanged);
    QSignalSpy recent_changed(window.property("recent_rows").value<QAbstractItemModel*>(),
                              &QAbstractItemModel::dataChanged);
    state.render(ui, tray, at("2024-03-05T10:00:01Z"));
    run_postings();
    EXPECT_EQ(window.property("desk_rows").value<QAbstractItemModel*>(), desk_model);
    EXPECT_EQ(window.desk_rows().rows()[1].waited, "1:31");
    // Exactly one dataChanged fires, covering only row 1: the first caller's wait moves from 1:30
    // to 1:31. The recent list sends no signal.
    ASSERT_EQ(desk_changed.count(), 1);
    EXPECT_EQ(desk_changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(desk_changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(recent_changed.count(), 0);
    EXPECT_EQ(window.recent_rows().rows(), recent_rows);
}

// With no desk held, set_mate does nothing. Otherwise every department whose team holds the ref is
// updated, a team that is absent stays absent, and an unknown ref changes nothing.
TEST(ViewModel, SetMateUpdatesEveryMatchInEveryDepartment) {
    DeskState state;
    state.set_mate("r1", "AWAY", true); // nothing held: nothing happens
    EXPECT_FALSE(state.desk);

    DeskView d = basic_desk();
    d.departments = {department("d1", "Sales", 0), department("d2", "Support", 0),
                     department("d3", "Night", 0)};
    d.departments[0].team = std::vector<Mate>{mate("r1", "Ana", "AVAILABLE", true),
                                              mate("r2", "Ben", "AVAILABLE", true)};
    d.departments[2].team = std::vector<Mate>{mate("r1", "Ana", "AVAILABLE", true)};
    state.desk = d;

    state.set_mate("r1", "BUSY", false);
    EXPECT_EQ((*state.desk->departments[0].team)[0], mate("r1", "Ana", "BUSY", false));
    EXPECT_EQ((*state.desk->departments[0].team)[1], mate("r2", "Ben", "AVAILABLE", true));
    EXPECT_FALSE(state.desk->departments[1].team);
    EXPECT_EQ((*state.desk->departments[2].team)[0], mate("r1", "Ana", "BUSY", false));

    const DeskView before = *state.desk;
    state.set_mate("nobody", "AWAY", true);
    EXPECT_EQ(*state.desk, before);
}

// Only the first department with the id gets new waiting, oldest_since and callers; its name and
// team stay. The twin with the same id and any unknown id are left untouched.
TEST(ViewModel, SetQueueReplacesTheFirstMatchingDepartmentOnly) {
    const json::Timestamp now = at("2024-03-05T09:00:00Z");
    DeskView d = basic_desk();
    d.departments = {department("d1", "Sales", 1), department("d1", "Twin", 5)};
    d.departments[0].team = std::vector<Mate>{mate("r1", "Ana", "AVAILABLE", true)};
    d.departments[0].oldest_since = now;
    d.departments[0].callers = {WaitingCaller{"old", 1, std::nullopt, "Old", now}};
    DeskState state;
    state.desk = d;

    state.set_queue("d1", 2, std::nullopt,
                    {WaitingCaller{"a", 1, std::nullopt, "A", now},
                     WaitingCaller{"b", 2, std::nullopt, "B", now}});
    const Department& sales = state.desk->departments[0];
    EXPECT_EQ(sales.waiting, 2);
    EXPECT_FALSE(sales.oldest_since);
    ASSERT_EQ(sales.callers.size(), 2u);
    EXPECT_EQ(sales.callers[0].call_id, "a");
    EXPECT_EQ(sales.name, "Sales");
    EXPECT_EQ(sales.team, d.departments[0].team);
    EXPECT_EQ(state.desk->departments[1], d.departments[1]);

    const DeskView before = *state.desk;
    state.set_queue("d9", 7, now, {WaitingCaller{"x", 1, std::nullopt, "X", now}});
    EXPECT_EQ(*state.desk, before);
}
