/*
 * Tests reading the service's JSON answers into records: read_envelope parses a whole body of
 * success, message and data, and json::from_text parses one bare record. Fixture answers are first
 * compared whole against hand-built records. A parameterised suite then checks the desk answer one
 * rule at a time: absent, null, empty, duplicate, wrongly typed and out-of-range members, and text
 * after the object. Each case either compares the exact error text or runs a check on the result.
 * check_cases does the same for the smaller records, and the last tests cover untyped payloads,
 * the token map and deep copies.
 */
#include "cases.h"
#include "records.h"

#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

// ---- Whole answers from fixtures ----

TEST(Records, DeskAnswerReadsEveryField) {
    // The whole fixture must read; on failure, the error text goes into the assertion message.
    Result<Envelope<DeskView>> r = read_envelope<DeskView>(fixture("desk.json"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->success);
    EXPECT_FALSE(r->message.has_value());
    ASSERT_TRUE(r->data.has_value());

    // The departments cover all three team states: a list, an empty list, and no team at all.
    DeskView expected;
    expected.agent = {"Ana Lima", "AVAILABLE", true};
    expected.business = "Lima & Sons";
    expected.privacy = {true, true, false};
    expected.lines = {{"ln_1", "+4930123456", "Main"}, {"ln_2", "+4930654321", std::nullopt}};
    expected.departments = {
        {"dp_sales",
         "Sales",
         2,
         utc(2024y / 5 / 6, 7, 58, 0),
         {{"c_1", 1, "+4917011111", std::nullopt, utc(2024y / 5 / 6, 7, 58, 0)},
          {"", 2, std::nullopt, "M\xC3\xBCller", utc(2024y / 5 / 6, 8, 1, 30, 500000)}},
         std::vector<Mate>{{"ag_2", "Ben Ode", "BUSY", true},
                           {"ag_3", "Cleo", "AVAILABLE", false}}},
        {"dp_support", "Support", 0, std::nullopt, {}, std::vector<Mate>{}},
        {"dp_night", "Night", -1, std::nullopt, {}, std::nullopt},
    };
    // The Today fields are answered, missed, declined and talk_sec, in that order.
    expected.today = {12, 1, 0, 3725};
    // Direction is kept as written, with no case folding. Seconds of 0 is a value, which differs
    // from absent.
    expected.recent = {
        {"c_9", "INBOUND", "+4917022222", "Dora", utc(2024y / 5 / 6, 8, 30, 0), 95, "ANSWERED"},
        {"c_8", "OUTBOUND", std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
        {"c_7", "inbound", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MISSED"},
    };
    // One mismatch in any nested field makes this comparison fail.
    EXPECT_TRUE(*r->data == expected);
    // Spot checks that say what differs when the whole comparison fails.
    EXPECT_EQ(r->data->departments.size(), 3u);
    EXPECT_EQ(r->data->recent.size(), 3u);
    EXPECT_EQ(r->data->today.talk_sec, 3725);
}

TEST(Records, StationSearchAndRoomAnswersRead) {
    Result<Envelope<StationView>> station = read_envelope<StationView>(fixture("station.json"));
    ASSERT_TRUE(station.ok()) << station.error().text();
    ASSERT_TRUE(station->data.has_value());
    // OnShift holds the name and the instant the shift began.
    EXPECT_TRUE(*station->data == (StationView{"Front desk", "Lima & Sons",
                                               OnShift{"Ana Lima", utc(2024y / 5 / 6, 6, 0, 0)}}));

    Result<Envelope<std::vector<Found>>> search =
        read_envelope<std::vector<Found>>(fixture("search.json"));
    ASSERT_TRUE(search.ok()) << search.error().text();
    ASSERT_TRUE(search->data.has_value());
    // The second hit carries only the required number and calls.
    EXPECT_TRUE(*search->data ==
                (std::vector<Found>{
                    {"+4917011111", "Dora", "mobile", "c_9", utc(2024y / 5 / 6, 7, 30, 0), 3},
                    {"+4930999999", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}}));

    Result<Envelope<RoomToken>> room = read_envelope<RoomToken>(fixture("room_token.json"));
    ASSERT_TRUE(room.ok()) << room.error().text();
    ASSERT_TRUE(room->data.has_value());
    // RoomToken's fields are url, room and token.
    EXPECT_TRUE(*room->data == (RoomToken{"wss://rooms.example", "lobby-ag_1", "lk.token"}));
}

// ---- The desk answer, case by case ----

const std::string agent = R"("agent":{"name":"A","status":"AWAY","online":false})";
// Members shared by the cases: `rest` holds the three required members other than agent.
const std::string today = R"("today":{"answered":1,"missed":2,"talkSec":3})";
const std::string rest = R"("departments":[],)" + today + R"(,"recent":[])";

// An envelope around a desk answer holding `members`.
std::string desk(const std::string& members) {
    // Wraps `members` in an envelope with success true.
    return R"({"success":true,"data":{)" + members + "}}";
}
// A desk answer with one department holding `members`.
std::string department(const std::string& members) {
    // The department's id, name and waiting are fixed. `members` is added after waiting, so it
    // must start with a comma.
    return desk(agent + R"(,"departments":[{"id":"d","name":"D","waiting":0)" + members + "}]," +
                today + R"(,"recent":[])");
}

struct DeskCase {
    const char* name;
    std::string body;
    std::string error; // empty: reads; "*": fails, whatever the words
    std::function<void(const Envelope<DeskView>&)> check = {};
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const DeskCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskAnswer : public ::testing::TestWithParam<DeskCase> {};

// Three modes, chosen by the error field: the body must read and pass its check; it must fail with
// any text; or it must fail with exactly this text.
TEST_P(DeskAnswer, ReadsByItsRules) {
    const DeskCase& c = GetParam();
    Result<Envelope<DeskView>> r = read_envelope<DeskView>(c.body);
    if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
        if (c.check)
            c.check(*r);
    } else if (c.error == "*") {
        EXPECT_FALSE(r.ok()) << c.body;
    } else {
        // A body that reads when it should fail shows up as "read" against the expected error
        // text.
        EXPECT_EQ(r.ok() ? "read" : r.error().text(), c.error) << c.body;
    }
}

// When data is absent, an empty static DeskView is returned. The EXPECT still records the failure,
// and the check runs on it without dereferencing an empty optional.
const DeskView& view(const Envelope<DeskView>& e) {
    static const DeskView none;
    EXPECT_TRUE(e.data.has_value());
    return e.data ? *e.data : none;
}

// Each case becomes its own test, named by case_name.
INSTANTIATE_TEST_SUITE_P(
    Records, DeskAnswer,
    ::testing::Values(
        DeskCase{"privacy absent", desk(agent + "," + rest), "",
                 [](const auto& e) {
                     // With privacy absent, all three flags are true. The Privacy fields are
                     // allowCallBack, allowDecline and allowDialPad, in that order.
                     EXPECT_TRUE(view(e).privacy == (Privacy{true, true, true}));
                 }},
        DeskCase{"privacy empty", desk(agent + R"(,"privacy":{},)" + rest), "",
                 [](const auto& e) {
                     // An empty privacy object also gives all three defaults.
                     EXPECT_TRUE(view(e).privacy == (Privacy{true, true, true}));
                 }},
        DeskCase{"privacy dial pad only",
                 desk(agent + R"(,"privacy":{"allowDialPad":false},)" + rest), "",
                 [](const auto& e) {
                     // Each flag defaults on its own: only the one given changes.
                     EXPECT_TRUE(view(e).privacy == (Privacy{true, true, false}));
                 }},
        DeskCase{
            "privacy all false",
            desk(
                agent +
                R"(,"privacy":{"allowCallBack":false,"allowDecline":false,"allowDialPad":false},)" +
                rest),
            "",
            [](const auto& e) {
                // Each of null privacy and a null flag fails with its own type error.
                EXPECT_TRUE(view(e).privacy == (Privacy{false, false, false}));
            }},
        DeskCase{"privacy null", desk(agent + R"(,"privacy":null,)" + rest),
                 "invalid type: null, expected struct Privacy"},
        DeskCase{"privacy flag null", desk(agent + R"(,"privacy":{"allowDecline":null},)" + rest),
                 "invalid type: null, expected a boolean"},
        DeskCase{"lines absent", desk(agent + "," + rest), "",
                 [](const auto& e) {
                     // Absent lines read as an empty list, but null lines fail, and so does a line
                     // without e164.
                     EXPECT_TRUE(view(e).lines.empty());
                 }},
        DeskCase{"lines null", desk(agent + R"(,"lines":null,)" + rest),
                 "invalid type: null, expected a sequence"},
        DeskCase{"line without e164", desk(agent + R"(,"lines":[{"id":"l"}],)" + rest),
                 "missing field `e164`"},
        DeskCase{"business null", desk(agent + R"(,"business":null,)" + rest), "",
                 [](const auto& e) {
                     // Null business reads as no value.
                     EXPECT_FALSE(view(e).business.has_value());
                 }},
        DeskCase{"business absent", desk(agent + "," + rest), "",
                 [](const auto& e) {
                     // Absent business also reads as no value.
                     EXPECT_FALSE(view(e).business.has_value());
                 }},
        DeskCase{"business empty", desk(agent + R"(,"business":"",)" + rest), "",
                 [](const auto& e) {
                     // An empty string is kept as a value. A number fails, and a key given twice
                     // fails even when the first is null.
                     EXPECT_EQ(view(e).business, std::optional<std::string>(""));
                 }},
        DeskCase{"business a number", desk(agent + R"(,"business":5,)" + rest),
                 "invalid type: integer `5`, expected a string"},
        DeskCase{"business twice, first null",
                 desk(agent + R"(,"business":null,"business":"B",)" + rest),
                 "duplicate field `business`"},
        DeskCase{"departments missing", desk(agent + "," + today + R"(,"recent":[])"),
                 "missing field `departments`"},
        DeskCase{"agent and today missing", desk(R"("departments":[],"recent":[])"),
                 "missing field `agent`"},
        DeskCase{"recent missing", desk(agent + R"(,"departments":[],)" + today),
                 "missing field `recent`"},
        DeskCase{"agent without online", desk(R"("agent":{"name":"A","status":"S"},)" + rest),
                 "missing field `online`"},
        DeskCase{
            "department without name",
            desk(agent + R"(,"departments":[{"id":"d","waiting":0}],)" + today + R"(,"recent":[])"),
            "missing field `name`"},
        DeskCase{"team absent", department(""), "",
                 [](const auto& e) {
                     // Team has three states: absent and null give no team, while [] gives an
                     // empty list.
                     EXPECT_FALSE(view(e).departments.at(0).team.has_value());
                 }},
        DeskCase{"team null", department(R"(,"team":null)"), "",
                 [](const auto& e) {
                     // Null reads the same as absent here, unlike lines and callers.
                     EXPECT_FALSE(view(e).departments.at(0).team.has_value());
                 }},
        DeskCase{"team empty", department(R"(,"team":[])"), "",
                 [](const auto& e) {
                     // An empty list stays a present value.
                     EXPECT_EQ(view(e).departments.at(0).team,
                               std::optional<std::vector<Mate>>(std::vector<Mate>{}));
                 }},
        DeskCase{"callers absent", department(""), "",
                 [](const auto& e) {
                     // Absent callers read as an empty list, but null fails. One caller with a
                     // string position fails the whole department.
                     EXPECT_TRUE(view(e).departments.at(0).callers.empty());
                 }},
        DeskCase{"callers null", department(R"(,"callers":null)"),
                 "invalid type: null, expected a sequence"},
        DeskCase{"one bad caller",
                 department(R"(,"callers":[{"position":1,"since":"2024-05-06T07:58:00Z"},)"
                            R"({"position":"2","since":"2024-05-06T07:58:00Z"}])"),
                 "invalid type: string, expected i64"},
        DeskCase{"oldestSince null", department(R"(,"oldestSince":null)"), "",
                 [](const auto& e) {
                     // Null oldestSince reads as no value.
                     EXPECT_FALSE(view(e).departments.at(0).oldest_since.has_value());
                 }},
        DeskCase{"oldestSince with offset",
                 department(R"(,"oldestSince":"2024-05-06T12:30:00+05:30")"), "",
                 [](const auto& e) {
                     // An offset is moved to UTC: 12:30 at +05:30 is 07:00Z. Text that is not a
                     // timestamp fails.
                     EXPECT_EQ(view(e).departments.at(0).oldest_since, utc(2024y / 5 / 6, 7, 0, 0));
                 }},
        DeskCase{"oldestSince not a date", department(R"(,"oldestSince":"yesterday")"), "*"},
        DeskCase{"today without declined", desk(agent + "," + rest), "",
                 [](const auto& e) {
                     // Declined defaults to 0 when absent, and member order inside today does not
                     // matter.
                     EXPECT_TRUE(view(e).today == (Today{1, 2, 0, 3}));
                 }},
        DeskCase{
            "today with declined",
            desk(
                agent +
                R"(,"departments":[],"today":{"declined":4,"answered":1,"missed":2,"talkSec":3},"recent":[])"),
            "",
            [](const auto& e) {
                // The given declined of 4 lands in the third field.
                EXPECT_TRUE(view(e).today == (Today{1, 2, 4, 3}));
            }},
        DeskCase{"today without answered",
                 desk(agent + R"(,"departments":[],"today":{"missed":2,"talkSec":3},"recent":[])"),
                 "missing field `answered`"},
        DeskCase{
            "talk time under a longer key",
            desk(
                agent +
                R"(,"departments":[],"today":{"answered":1,"missed":2,"talkSeconds":3},"recent":[])"),
            "missing field `talkSec`"},
        DeskCase{"waiting -1",
                 desk(agent + R"(,"departments":[{"id":"d","name":"D","waiting":-1}],)" + today +
                      R"(,"recent":[])"),
                 "",
                 [](const auto& e) {
                     // Negative waiting is accepted. 3.0 fails as not an integer, and
                     // 9223372036854775808 (2^63, one above the largest i64) fails as out of
                     // range.
                     EXPECT_EQ(view(e).departments.at(0).waiting, -1);
                 }},
        DeskCase{"waiting 3.0",
                 desk(agent + R"(,"departments":[{"id":"d","name":"D","waiting":3.0}],)" + today +
                      R"(,"recent":[])"),
                 "invalid type: floating point `3.0`, expected i64"},
        DeskCase{"waiting 2^63",
                 desk(agent +
                      R"(,"departments":[{"id":"d","name":"D","waiting":9223372036854775808}],)" +
                      today + R"(,"recent":[])"),
                 "invalid value: integer `9223372036854775808`, expected i64"},
        DeskCase{"unknown members at every level",
                 R"({"trace":[{"a":[1,2,{"b":{}}]}],"success":true,"data":{"x":{"y":[null]},)"
                 R"("agent":{"name":"A","status":"AWAY","online":false,"z":[[],[{}]]},)"
                 R"("lines":[{"id":"l","e164":"+1","q":{"r":"s"}}],)"
                 R"("departments":[{"id":"d","name":"D","waiting":0,"w":[{"v":1.5}]}],)" +
                     today + R"(,"recent":[]},"more":{"k":true}})",
                 "",
                 [](const auto& e) {
                     // Unknown members are skipped at every depth, in the envelope, the view and
                     // nested records. The next case shows they must still be well-formed JSON.
                     EXPECT_EQ(view(e).lines.size(), 1u);
                     // The unknown "w" member does not stop the department from reading.
                     EXPECT_EQ(view(e).departments.size(), 1u);
                 }},
        DeskCase{"unknown member malformed", R"({"success":true,"trace":{"a":[1,}, "data":null})",
                 "*"},
        DeskCase{"data null", R"({"success":true,"data":null})", "",
                 [](const auto& e) {
                     // Null data reads as no payload.
                     EXPECT_FALSE(e.data.has_value());
                 }},
        DeskCase{"data absent", R"({"success":true})", "",
                 [](const auto& e) {
                     // Absent data reads the same as null data.
                     EXPECT_FALSE(e.data.has_value());
                 }},
        DeskCase{"refused with message", R"({"success":false,"message":"No way"})", "",
                 [](const auto& e) {
                     // A refusal needs no data.
                     EXPECT_FALSE(e.success);
                     // The message text is kept as sent.
                     EXPECT_EQ(e.message, std::optional<std::string>("No way"));
                 }},
        DeskCase{"message null", R"({"success":false,"message":null})", "",
                 [](const auto& e) {
                     // A null message reads as none, but a number fails. Success must be a
                     // boolean, must be present and must not repeat. After the object, only
                     // whitespace may follow.
                     EXPECT_FALSE(e.message.has_value());
                 }},
        DeskCase{"message a number", R"({"success":false,"message":42})",
                 "invalid type: integer `42`, expected a string"},
        DeskCase{"success as text", R"({"success":"true","data":null})",
                 "invalid type: string, expected a boolean"},
        DeskCase{"success missing", R"({"data":null})", "missing field `success`"},
        DeskCase{"success twice", R"({"success":true,"success":true})",
                 "duplicate field `success`"},
        DeskCase{"data of the wrong kind", R"({"success":true,"data":[]})",
                 "invalid type: sequence, expected struct DeskView"},
        DeskCase{"top level not an object", R"([true])",
                 "invalid type: sequence, expected struct Envelope"},
        DeskCase{"whitespace after", "{\"success\":true} \r\n\t", ""},
        DeskCase{"second object after", R"({"success":true}{})", "*"},
        DeskCase{"comma after", R"({"success":true},)", "*"},
        DeskCase{"letter after", R"({"success":true} x)", "*"}),
    case_name<DeskCase>);

// ---- The other records, each by itself ----

template <class T> struct RecordCase {
    const char* name;
    std::string text;
    std::optional<T> expected; // none: does not read
};

// Parses each text with json::from_text. An empty `expected` means the text must fail. The ASSERT
// ends the whole loop at the first unexpected failure.
template <class T> void check_cases(const std::vector<RecordCase<T>>& cases) {
    for (const RecordCase<T>& c : cases) {
        Result<T> r = json::from_text<T>(c.text);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << c.text << ": " << r.error().text();
            EXPECT_TRUE(*r == *c.expected) << c.name;
        } else {
            EXPECT_FALSE(r.ok()) << c.name << ": " << c.text;
        }
    }
}

// 07:58Z, the same instant as 09:58 at +02:00 used by the cases below.
const json::Timestamp since = utc(2024y / 5 / 6, 7, 58, 0);

// WaitingCaller fields are call_id, position, from, name and since. An absent or empty callId
// gives "", but null, a repeat, or a missing since or position fails.
TEST(Records, WaitingCaller) {
    check_cases<WaitingCaller>({
        {"no callId", R"({"position":1,"since":"2024-05-06T07:58:00Z"})",
         WaitingCaller{"", 1, std::nullopt, std::nullopt, since}},
        {"empty callId", R"({"callId":"","position":1,"since":"2024-05-06T07:58:00Z"})",
         WaitingCaller{"", 1, std::nullopt, std::nullopt, since}},
        {"callId null", R"({"callId":null,"position":1,"since":"2024-05-06T07:58:00Z"})", {}},
        {"no since", R"({"callId":"c","position":1})", {}},
        {"since null", R"({"callId":"c","position":1,"since":null})", {}},
        {"no position", R"({"callId":"c","since":"2024-05-06T07:58:00Z"})", {}},
        {"negative position", R"({"position":-4,"since":"2024-05-06T09:58:00+02:00"})",
         WaitingCaller{"", -4, std::nullopt, std::nullopt, since}},
        {"all fields",
         R"({"name":"N","from":"+1","since":"2024-05-06T07:58:00Z","position":2,"callId":"c"})",
         WaitingCaller{"c", 2, "+1", "N", since}},
        {"callId twice",
         R"({"callId":"a","callId":"b","position":1,"since":"2024-05-06T07:58:00Z"})",
         {}},
    });
}

// Found fields are number, name, label, callId, at and calls. Number and calls are required, calls
// must be an integer, and the optional ones accept null.
TEST(Records, Found) {
    check_cases<Found>({
        {"number and calls only", R"({"number":"+1","calls":3})",
         Found{"+1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3}},
        {"calls 0", R"({"number":"+1","calls":0})",
         Found{"+1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}},
        {"no calls", R"({"number":"+1"})", {}},
        {"calls 2.0", R"({"number":"+1","calls":2.0})", {}},
        {"no number", R"({"calls":1})", {}},
        {"all fields",
         R"({"at":"2024-05-06T07:58:00Z","callId":"c","label":"l","name":"n","number":"+1","calls":1})",
         Found{"+1", "n", "l", "c", since, 1}},
        {"nulls", R"({"number":"+1","calls":1,"name":null,"label":null,"callId":null,"at":null})",
         Found{"+1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1}},
    });
}

// Ref is required and online must be a boolean. Status and online are not checked against each
// other.
TEST(Records, Mate) {
    check_cases<Mate>({
        {"no ref", R"({"name":"n","status":"AVAILABLE","online":true})", {}},
        {"offline but available", R"({"ref":"r","name":"n","status":"AVAILABLE","online":false})",
         Mate{"r", "n", "AVAILABLE", false}},
        {"online as text", R"({"ref":"r","name":"n","status":"AWAY","online":"false"})", {}},
    });
}

// RecentCall's seconds may be absent, and 0 differs from absent. Direction is required, but any
// text is kept as is.
TEST(Records, RecentCall) {
    check_cases<RecentCall>({
        {"seconds 0", R"({"callId":"c","direction":"INBOUND","seconds":0})",
         RecentCall{"c", "INBOUND", std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt}},
        {"no seconds", R"({"callId":"c","direction":"INBOUND"})",
         RecentCall{"c", "INBOUND", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt}},
        {"lower-case direction", R"({"callId":"c","direction":"inbound"})",
         RecentCall{"c", "inbound", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt}},
        {"no direction", R"({"callId":"c"})", {}},
        {"seconds 1.5", R"({"callId":"c","direction":"X","seconds":1.5})", {}},
    });
}

// Null or absent onShift gives none. An onShift object needs both name and since, and the view
// needs its own name.
TEST(Records, StationView) {
    check_cases<StationView>({
        {"onShift null", R"({"name":"S","onShift":null})",
         StationView{"S", std::nullopt, std::nullopt}},
        {"onShift absent", R"({"name":"S"})", StationView{"S", std::nullopt, std::nullopt}},
        {"onShift empty", R"({"name":"S","onShift":{}})", {}},
        {"onShift without since", R"({"name":"S","onShift":{"name":"A"}})", {}},
        {"onShift two hours ahead",
         R"({"name":"S","onShift":{"name":"A","since":"2024-05-06T09:58:00+02:00"}})",
         StationView{"S", std::nullopt, OnShift{"A", since}}},
        {"no name", R"({"business":"B"})", {}},
    });
}

// Extra keys are skipped however nested, but a repeated key fails.
TEST(Records, RoomToken) {
    check_cases<RoomToken>({
        {"extra key", R"({"url":"u","room":"r","token":"t","extra":{"a":[1,{"b":null}]}})",
         RoomToken{"u", "r", "t"}},
        {"room twice", R"({"url":"u","room":"r","room":"r","token":"t"})", {}},
        {"no token", R"({"url":"u","room":"r"})", {}},
    });
}

// A list fails as a whole when any one element, even a null one, does not read.
TEST(Records, ListsFailOnOneBadElement) {
    check_cases<std::vector<Mate>>({
        {"empty", "[]", std::vector<Mate>{}},
        {"two",
         R"([{"ref":"a","name":"A","status":"S","online":true},{"ref":"b","name":"B","status":"S","online":false}])",
         std::vector<Mate>{{"a", "A", "S", true}, {"b", "B", "S", false}}},
        {"second bad", R"([{"ref":"a","name":"A","status":"S","online":true},{"ref":"b"}])", {}},
        {"null element", R"([null])", {}},
    });
    // The same rule holds inside an envelope: the second hit has no calls.
    Result<Envelope<std::vector<Found>>> r = read_envelope<std::vector<Found>>(
        R"({"success":true,"data":[{"number":"1","calls":1},{"number":"2"}]})");
    EXPECT_FALSE(r.ok());
}

// With a json::Value payload, any non-null data is kept as parsed, and null or absent gives none.
TEST(Records, AnyPayloadIsKeptUnread) {
    struct Case {
        const char* body;
        bool has_data;
    };
    for (const Case& c :
         {Case{R"({"success":true,"data":[1,{"a":2.5}]})", true},
          Case{R"({"success":true,"data":"x"})", true},
          Case{R"({"success":true,"data":false})", true},
          Case{R"({"success":true,"data":{}})", true},
          Case{R"({"success":true,"data":null})", false}, Case{R"({"success":true})", false}}) {
        // The result of read_envelope<json::Value> is an AnyEnvelope.
        Result<AnyEnvelope> r = read_envelope<json::Value>(c.body);
        ASSERT_TRUE(r.ok()) << c.body;
        EXPECT_TRUE(r->success);
        EXPECT_EQ(r->data.has_value(), c.has_data) << c.body;
    }
    // It is still strict JSON.
    EXPECT_FALSE(read_envelope<json::Value>(R"({"success":true,"data":[1,]})").ok());
    // A repeated data key still fails, as in the typed envelopes.
    EXPECT_FALSE(read_envelope<json::Value>(R"({"success":true,"data":1,"data":2})").ok());
}

// Unlike the other records, Tokens takes a repeated key without error and keeps its last value.
TEST(Records, TokensAreReadAsAPlainMap) {
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: reads
    };
    const std::string full =
        R"("deviceId":"dev","accessToken":"at","expiresIn":3600,"refreshToken":"rt")";
    // expiresIn is a u64: a negative number, a float, or 2^64 (18446744073709551616) fails with
    // the text shown.
    const Case cases[] = {
        {"full", "{" + full + "}", ""},
        {"null", "null", "invalid type: null, expected struct Tokens"},
        {"no access token", R"({"deviceId":"d","expiresIn":1,"refreshToken":"r"})",
         "missing field `accessToken`"},
        {"kind null", "{" + full + R"(,"kind":null})", "invalid type: null, expected a string"},
        {"expiresIn negative",
         R"({"deviceId":"d","accessToken":"a","expiresIn":-1,"refreshToken":"r"})",
         "invalid value: integer `-1`, expected u64"},
        {"expiresIn 2.0",
         R"({"deviceId":"d","accessToken":"a","expiresIn":2.0,"refreshToken":"r"})",
         "invalid type: floating point `2.0`, expected u64"},
        {"expiresIn 2^64",
         R"({"deviceId":"d","accessToken":"a","expiresIn":18446744073709551616,"refreshToken":"r"})",
         "invalid value: integer `18446744073709551616`, expected u64"},
    };
    for (const Case& c : cases) {
        Result<Tokens> r = json::from_text<Tokens>(c.text);
        EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error) << c.name;
    }

    Result<Tokens> t = json::from_text<Tokens>("{" + full + "}");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->device_id, "dev");
    // An absent kind reads as "PERSONAL".
    EXPECT_EQ(t->kind, "PERSONAL");
    EXPECT_EQ(t->access_token, "at");
    EXPECT_EQ(t->expires_in, 3600u);
    EXPECT_EQ(t->refresh_token, "rt");

    // The earlier null refreshToken does not fail the read once a later string follows.
    // 18446744073709551615, the largest u64, is accepted.
    Result<Tokens> later = json::from_text<Tokens>(
        R"({"kind":"STATION","deviceId":"d1","deviceId":"d2","accessToken":"a",)"
        R"("expiresIn":18446744073709551615,"refreshToken":null,"refreshToken":"r"})");
    ASSERT_TRUE(later.ok()) << later.error().text();
    EXPECT_EQ(later->kind, "STATION");
    EXPECT_EQ(later->device_id, "d2");
    EXPECT_EQ(later->refresh_token, "r");
    EXPECT_EQ(later->expires_in, 18446744073709551615u);
}

// Changing a copy's nested caller, team and lines must leave the original untouched and still
// equal to the parsed view.
TEST(Records, CopiesShareNothing) {
    Result<Envelope<DeskView>> r = read_envelope<DeskView>(fixture("desk.json"));
    ASSERT_TRUE(r.ok() && r->data);
    const DeskView original = *r->data;
    DeskView copy = original;
    copy.departments[0].callers[0].call_id = "changed";
    copy.departments[0].team->clear();
    copy.lines.pop_back();
    EXPECT_EQ(original.departments[0].callers[0].call_id, "c_1");
    EXPECT_EQ(original.departments[0].team->size(), 2u);
    EXPECT_EQ(original.lines.size(), 2u);
    EXPECT_TRUE(original == *r->data);
}

} // namespace
