/*
 * Tests that signals::read turns one JSON packet into the right Signal alternative, checking both
 * the variant index and the whole value. The fixture cases read one sample file per alternative
 * and pin down the index order of the variant. The payload cases probe a strict reader: the type
 * tag may sit anywhere and an unknown tag gives Signal::Other, yet malformed JSON, repeated known
 * keys, wrong value types and trailing bytes make the read fail. The last test holds a
 * waiting-caller object to the same rules whether it arrives in a desk answer or in a queue
 * signal.
 */
#include "cases.h"
#include "records.h"
#include "signals.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using std::nullopt;

namespace {

// One sample file and the alternative it must read as. index is the expected position in the
// Signal variant, checked apart from equality so that a wrong alternative is reported as a number.
struct FixtureCase {
    const char* name; // tests/data/signal_<name>.json
    std::size_t index;
    Signal expected;
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(SignalFixture, ReadsEveryField) {
    const FixtureCase& c = GetParam();
    Result<Signal> s = signals::read(fixture(std::string("signal_") + c.name + ".json"));
    // ASSERT stops the case here, because the lines below dereference the Result and must not run
    // on a failed read.
    ASSERT_TRUE(s.ok()) << s.error().text();
    // The index is compared first so that a wrong alternative shows which one it became, while ==
    // alone would only report false.
    EXPECT_EQ(s->index(), c.index);
    EXPECT_TRUE(*s == c.expected);
}

// Indices 0 to 11 follow the order of the Signal variant's alternatives, so adding or reordering
// an alternative means changing these rows. The queue row holds two callers, one with a callId and
// a number, and one with an empty callId and only a name, each with its own since time.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalFixture,
    ::testing::Values(
        FixtureCase{
            "ring", 0, {Signal::Ring{"c_1", "+4917011111", "Sales", "Dora", "mobile", "VIP"}}},
        FixtureCase{
            "outgoing", 1, {Signal::Outgoing{"c_2", "+4930999999", "Eve", "work", nullopt}}},
        FixtureCase{"call_answered", 2, {Signal::CallAnswered{"c_2"}}},
        FixtureCase{"call_recording", 3, {Signal::CallRecording{"c_1"}}},
        FixtureCase{"call_ended", 4, {Signal::CallEnded{"c_1"}}},
        FixtureCase{"ring_cancel", 5, {Signal::RingCancel{"c_1", "answered elsewhere"}}},
        FixtureCase{"status", 6, {Signal::Status{"WRAP_UP", true}}},
        FixtureCase{"team", 7, {Signal::Team{"ag_2", "BUSY", false}}},
        FixtureCase{
            "queue",
            8,
            {Signal::Queue{
                "dp_sales",
                2,
                utc(2024y / 5 / 6, 7, 58, 0),
                {{"c_1", 1, "+4917011111", nullopt, utc(2024y / 5 / 6, 7, 58, 0)},
                 {"", 2, nullopt, "M\xC3\xBCller", utc(2024y / 5 / 6, 8, 1, 30, 500000)}}}}},
        FixtureCase{"shift", 9, {Signal::Shift{"dev_1", "started"}}},
        FixtureCase{"device_revoked", 10, {Signal::DeviceRevoked{"dev_1"}}},
        FixtureCase{"config", 11, {Signal::Config{7, {"lines", "privacy"}}}}),
    case_name<FixtureCase>);

// A raw packet and its expected Signal. nullopt means the read must fail, so one table covers both
// acceptance and refusal.
struct PayloadCase {
    const char* name;
    std::string payload;
    std::optional<Signal> expected; // none: the packet does not read
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(SignalPayload, ReadsStrictly) {
    const PayloadCase& c = GetParam();
    Result<Signal> s = signals::read(c.payload);
    // When a value is expected, the index is checked before equality so that a wrong alternative
    // is named by its number.
    if (c.expected) {
        ASSERT_TRUE(s.ok()) << c.payload << ": " << s.error().text();
        EXPECT_EQ(s->index(), c.expected->index());
        EXPECT_TRUE(*s == *c.expected) << c.payload;
    } else {
        // The message is only shown when the read wrongly succeeded, and then the index tells
        // which alternative it became. The 99 branch only keeps the expression from dereferencing
        // a failed Result.
        EXPECT_FALSE(s.ok()) << c.payload << " read as variant " << (s.ok() ? s->index() : 99);
    }
}

// Other is what any well-formed packet with an unrecognised or differently spelled tag yields.
const Signal other{Signal::Other{}};
// Only the two required ring fields are set; every optional one is empty.
const Signal bare_ring{Signal::Ring{"c", "+1", nullopt, nullopt, nullopt, nullopt}};
// A negative waiting count is accepted as is, with no oldestSince and no callers.
const Signal queue_3{Signal::Queue{"d", -3, nullopt, {}}};
// A minimal caller with only position and since. It is spliced into queue packets here and into
// the cross-check below.
const std::string caller = R"({"position":1,"since":"2024-05-06T07:58:00Z"})";

// The tag is matched exactly after unescaping, wherever it sits. Any other string gives Other,
// while a missing, non-string or repeated type fails. Unknown members are skipped but still
// parsed, so a bad escape, invalid UTF-8, a raw control character or too deep nesting fails even
// there; out-of-range numbers in them pass. Known fields are strict: no null where required, no
// repeats, integers without fraction or exponent within signed 64 bits, and times with an offset.
// Only white space may surround the single object. An object holding max_depth - 1 nested arrays
// passes, one more fails.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalPayload,
    ::testing::Values(
        // The tag
        PayloadCase{"type first", R"({"type":"ring","callId":"c","from":"+1"})", bare_ring},
        PayloadCase{"type last", R"({"callId":"c","from":"+1","type":"ring"})", bare_ring},
        PayloadCase{"type between", R"({"callId":"c","type":"ring","from":"+1"})", bare_ring},
        PayloadCase{"type capitalised", R"({"type":"Ring","callId":"c","from":"+1"})", other},
        PayloadCase{"type with trailing space", R"({"type":"ring ","callId":"c","from":"+1"})",
                    other},
        PayloadCase{"type empty", R"({"type":""})", other},
        PayloadCase{"unknown type, odd fields", R"({"type":"weather","callId":5,"x":[{}]})", other},
        PayloadCase{"unknown type, nothing else", R"({"type":"weather"})", other},
        PayloadCase{"unknown member beyond a double",
                    R"({"type":"ring","callId":"c","from":"+1","x":[1e309,-1e400]})", bare_ring},
        PayloadCase{"queue waiting beyond a double",
                    R"({"type":"queue","departmentId":"d","waiting":1e309})", nullopt},
        PayloadCase{"unknown type, same key twice", R"({"type":"weather","a":1,"a":2})", other},
        PayloadCase{"unknown type, missing brace", R"({"type":"weather","a":{"b":1})", nullopt},
        PayloadCase{"unknown type, bad escape", R"({"type":"weather","a":"\q"})", nullopt},
        PayloadCase{"unknown type, invalid UTF-8", "{\"type\":\"weather\",\"a\":\"\xC3\x28\"}",
                    nullopt},
        PayloadCase{"unknown type, invalid UTF-8 in key", "{\"type\":\"weather\",\"\xFF\":1}",
                    nullopt},
        PayloadCase{"unknown type, raw control character", "{\"type\":\"weather\",\"a\":\"\t\"}",
                    nullopt},
        PayloadCase{"no type", R"({"callId":"c","from":"+1"})", nullopt},
        PayloadCase{"type a number", R"({"type":1,"callId":"c","from":"+1"})", nullopt},
        PayloadCase{"type null", R"({"type":null,"callId":"c","from":"+1"})", nullopt},
        PayloadCase{"type twice, same value",
                    R"({"type":"ring","callId":"c","from":"+1","type":"ring"})", nullopt},
        PayloadCase{"type twice on an unknown type", R"({"type":"x","type":"y"})", nullopt},
        PayloadCase{"type key escaped", R"({"t\u0079pe":"ring","callId":"c","from":"+1"})",
                    bare_ring},
        PayloadCase{"type value escaped", R"({"type":"r\u0069ng","callId":"c","from":"+1"})",
                    bare_ring},
        PayloadCase{"field key escaped", R"({"type":"ring","call\u0049d":"c","from":"+1"})",
                    bare_ring},
        // Fields
        PayloadCase{"ring, department null",
                    R"({"type":"ring","callId":"c","from":"+1","department":null})", bare_ring},
        PayloadCase{"ring without from", R"({"type":"ring","callId":"c"})", nullopt},
        PayloadCase{"ring, from null", R"({"type":"ring","callId":"c","from":null})", nullopt},
        PayloadCase{"callId twice", R"({"type":"ring","callId":"c","from":"+1","callId":"c"})",
                    nullopt},
        PayloadCase{"unknown key twice", R"({"type":"ring","callId":"c","x":1,"from":"+1","x":[]})",
                    bare_ring},
        PayloadCase{"name null then text",
                    R"({"type":"ring","callId":"c","from":"+1","name":null,"name":"N"})", nullopt},
        PayloadCase{"name a number", R"({"type":"ring","callId":"c","from":"+1","name":1})",
                    nullopt},
        PayloadCase{"empty callId", R"({"type":"call_ended","callId":""})",
                    Signal{Signal::CallEnded{""}}},
        PayloadCase{"callId a number", R"({"type":"call_ended","callId":12})", nullopt},
        PayloadCase{"outgoing without to", R"({"type":"outgoing","callId":"c"})", nullopt},
        PayloadCase{"ring_cancel without reason", R"({"type":"ring_cancel","callId":"c"})",
                    Signal{Signal::RingCancel{"c", nullopt}}},
        PayloadCase{"status online true", R"({"type":"status","status":"AWAY","online":true})",
                    Signal{Signal::Status{"AWAY", true}}},
        PayloadCase{"status online as text", R"({"type":"status","status":"AWAY","online":"true"})",
                    nullopt},
        PayloadCase{"status online as 1", R"({"type":"status","status":"AWAY","online":1})",
                    nullopt},
        PayloadCase{"status online null", R"({"type":"status","status":"AWAY","online":null})",
                    nullopt},
        PayloadCase{"team without ref", R"({"type":"team","status":"AWAY","online":true})",
                    nullopt},
        PayloadCase{"queue waiting -3", R"({"type":"queue","departmentId":"d","waiting":-3})",
                    queue_3},
        PayloadCase{"queue waiting 2.0", R"({"type":"queue","departmentId":"d","waiting":2.0})",
                    nullopt},
        PayloadCase{"queue waiting 2e0", R"({"type":"queue","departmentId":"d","waiting":2e0})",
                    nullopt},
        PayloadCase{"queue waiting 2^63",
                    R"({"type":"queue","departmentId":"d","waiting":9223372036854775808})",
                    nullopt},
        PayloadCase{"queue waiting 2^63-1",
                    R"({"type":"queue","departmentId":"d","waiting":9223372036854775807})",
                    Signal{Signal::Queue{"d", 9223372036854775807, nullopt, {}}}},
        PayloadCase{"queue waiting as text", R"({"type":"queue","departmentId":"d","waiting":"2"})",
                    nullopt},
        PayloadCase{"queue callers null",
                    R"({"type":"queue","departmentId":"d","waiting":-3,"callers":null})", nullopt},
        PayloadCase{"queue callers empty",
                    R"({"type":"queue","departmentId":"d","waiting":-3,"callers":[]})", queue_3},
        PayloadCase{
            "queue one good caller",
            R"({"type":"queue","departmentId":"d","waiting":1,"callers":[)" + caller + "]}",
            Signal{Signal::Queue{
                "d", 1, nullopt, {{"", 1, nullopt, nullopt, utc(2024y / 5 / 6, 7, 58, 0)}}}}},
        PayloadCase{"queue one bad caller",
                    R"({"type":"queue","departmentId":"d","waiting":2,"callers":[)" + caller +
                        R"(,{"position":2}]})",
                    nullopt},
        PayloadCase{
            "queue caller with callId null",
            R"({"type":"queue","departmentId":"d","waiting":1,"callers":[{"callId":null,"position":1,"since":"2024-05-06T07:58:00Z"}]})",
            nullopt},
        PayloadCase{
            "queue oldestSince with offset",
            R"({"type":"queue","departmentId":"d","waiting":0,"oldestSince":"2024-05-06T01:00:00-06:30"})",
            Signal{Signal::Queue{"d", 0, utc(2024y / 5 / 6, 7, 30, 0), {}}}},
        PayloadCase{"queue oldestSince null",
                    R"({"type":"queue","departmentId":"d","waiting":-3,"oldestSince":null})",
                    queue_3},
        PayloadCase{"queue oldestSince not a date",
                    R"({"type":"queue","departmentId":"d","waiting":0,"oldestSince":"soon"})",
                    nullopt},
        PayloadCase{
            "queue oldestSince without offset",
            R"({"type":"queue","departmentId":"d","waiting":0,"oldestSince":"2024-05-06T01:00:00"})",
            nullopt},
        PayloadCase{"queue oldestSince a number",
                    R"({"type":"queue","departmentId":"d","waiting":0,"oldestSince":1714982400})",
                    nullopt},
        PayloadCase{"config changed empty", R"({"type":"config","version":-1,"changed":[]})",
                    Signal{Signal::Config{-1, {}}}},
        PayloadCase{"config changed with a number",
                    R"({"type":"config","version":1,"changed":["lines",2]})", nullopt},
        PayloadCase{"config changed null", R"({"type":"config","version":1,"changed":null})",
                    nullopt},
        PayloadCase{"config without changed", R"({"type":"config","version":1})", nullopt},
        PayloadCase{"shift, state first", R"({"type":"shift","state":"ended","deviceId":"d"})",
                    Signal{Signal::Shift{"d", "ended"}}},
        PayloadCase{"shift, deviceId first", R"({"type":"shift","deviceId":"d","state":"ended"})",
                    Signal{Signal::Shift{"d", "ended"}}},
        PayloadCase{"device_revoked without deviceId", R"({"type":"device_revoked"})", nullopt},
        // The text
        PayloadCase{"empty payload", "", nullopt},
        PayloadCase{"whitespace only", " \t\r\n", nullopt},
        PayloadCase{"trailing whitespace", "{\"type\":\"x\"} \t\r\n", other},
        PayloadCase{"leading whitespace", "\n {\"type\":\"x\"}", other},
        PayloadCase{"second object", R"({"type":"x"}{"type":"x"})", nullopt},
        PayloadCase{"trailing comma", R"({"type":"x"},)", nullopt},
        PayloadCase{"trailing letter", R"({"type":"x"}a)", nullopt},
        PayloadCase{"byte-order mark", "\xEF\xBB\xBF{\"type\":\"x\"}", nullopt},
        PayloadCase{"top-level string", R"("ring")", nullopt},
        PayloadCase{"top-level number", "1", nullopt},
        PayloadCase{"top-level null", "null", nullopt},
        PayloadCase{"top-level true", "true", nullopt},
        PayloadCase{"top-level array", R"(["ring","c","+1"])", nullopt},
        PayloadCase{"nesting at the limit",
                    R"({"type":"x","a":)" + std::string(json::max_depth - 1, '[') +
                        std::string(json::max_depth - 1, ']') + "}",
                    other},
        PayloadCase{"nesting beyond the limit",
                    R"({"type":"x","a":)" + std::string(json::max_depth, '[') +
                        std::string(json::max_depth, ']') + "}",
                    nullopt},
        PayloadCase{"deep nesting in a skipped member",
                    R"({"type":"x","a":)" + std::string(100000, '[') + std::string(100000, ']') +
                        "}",
                    nullopt}),
    case_name<PayloadCase>);

// A caller object reads the same inside a desk answer and inside a queue signal.
TEST(Signals, WaitingCallerReadsAlikeInADeskAnswerAndAQueueSignal) {
    // A mix of caller objects, from the minimal one to ones with a null callId, a missing or null
    // since, a fractional position or a repeated key. The test does not fix which should pass,
    // only that both readers agree.
    const std::string callers[] = {
        caller,
        R"({"callId":"c","position":-2,"from":"+1","name":null,"since":"2024-05-06T09:58:00+02:00","extra":{}})",
        R"({"callId":null,"position":1,"since":"2024-05-06T07:58:00Z"})",
        R"({"position":1})",
        R"({"position":1,"since":null})",
        R"({"position":1.0,"since":"2024-05-06T07:58:00Z"})",
        R"({"position":1,"position":1,"since":"2024-05-06T07:58:00Z"})",
    };
    for (const std::string& c : callers) {
        // The same caller sits in the only department of an otherwise complete desk answer and in
        // a queue signal, so any difference in outcome comes from the caller object alone.
        const std::string desk =
            R"({"success":true,"data":{"agent":{"name":"A","status":"S","online":true},)"
            R"("departments":[{"id":"d","name":"D","waiting":1,"callers":[)" +
            c + R"(]}],"today":{"answered":0,"missed":0,"talkSec":0},"recent":[]}})";
        const std::string signal =
            R"({"type":"queue","departmentId":"d","waiting":1,"callers":[)" + c + "]}";
        Result<Envelope<DeskView>> in_desk = read_envelope<DeskView>(desk);
        Result<Signal> in_signal = signals::read(signal);
        // Both readers must accept or both must refuse. A refusal on both sides ends the check for
        // this caller.
        ASSERT_EQ(in_desk.ok(), in_signal.ok()) << c;
        if (!in_desk.ok())
            continue;
        const Signal::Queue* q = in_signal->get<Signal::Queue>();
        // Guards the dereference below in case the packet read as another alternative.
        ASSERT_NE(q, nullptr);
        // The parsed caller lists must compare equal, so both readers fill every caller field the
        // same way from the same text.
        EXPECT_TRUE(in_desk->data->departments.at(0).callers == q->callers) << c;
    }
}

} // namespace
