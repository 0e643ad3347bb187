/*
 * Tests a JSON library: json::parse turns text into a Value, the writers write_ordered,
 * write_sorted and quote turn Values back into text, parse_timestamp reads RFC 3339 times, and
 * json::Fields maps an object's members onto a record. Parameterized suites feed named text cases
 * through the reader and compare either success or the exact error text, while plain tests check
 * the kind, spelling and place of each parsed value. Sample and its read_value give the mapping
 * tests a record that has required, optional and defaulted fields of several types. The
 * from_text<Sample> cases check parsing and mapping together against the presence and type rules
 * that read_value lays out.
 */
#include "cases.h"
#include "fakes/scratch.h"
#include "json.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

using json::Member;
using json::Timestamp;
using json::Value;
using namespace std::chrono;

namespace {

// One input for the Form suite: a test name, raw bytes that may hold NUL or invalid UTF-8, and
// whether the whole text should parse.
struct TextCase {
    const char* name;
    std::string text;
    // True when json::parse must succeed on text as a whole.
    bool reads;
};

// gtest uses this overload to print a parameter, so failure output shows only the short name and
// never the raw bytes of text.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Fixture for the whole-text acceptance cases listed in the Json/Form instantiation below.
class Form : public ::testing::TestWithParam<TextCase> {};

// Compares parse success with the expected flag, and adds the parser's own error text to the
// message when parsing fails.
TEST_P(Form, OnlyOneWholeJsonTextReads) {
    const TextCase& c = GetParam();
    Result<Value> v = json::parse(c.text);
    // error() is read only on the failing branch, where a Result holds an error.
    EXPECT_EQ(v.ok(), c.reads) << c.name << (v.ok() ? "" : ": " + v.error().text());
}

// Builds depth opening brackets followed by as many closing ones, so nested(3) is "[[[]]]", an
// array nesting exactly three deep.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Only space, tab, CR and LF count as whitespace, and exactly one value may fill the text. NUL
// cases are built with an explicit length because a plain literal would end at the NUL. The depth
// pair sits on either side of json::max_depth, and the two very deep texts are both unclosed and
// far past that limit.
INSTANTIATE_TEST_SUITE_P(
    Json, Form,
    ::testing::Values(
        TextCase{"empty object", "{}", true},
        TextCase{"whitespace around", " \t\r\n{}\n\r\t ", true},
        TextCase{"scalar at top", "42", true}, TextCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
        TextCase{"half a byte-order mark", "\xEF\xBB{}", false},
        TextCase{"trailing letter", "{} x", false}, TextCase{"second object", "{}{}", false},
        TextCase{"trailing comma", "{},", false},
        TextCase{"trailing NUL", std::string("{}\0", 3), false},
        TextCase{"NUL then junk", std::string("{}\0junk", 7), false},
        TextCase{"NUL inside a string", std::string("\"a\0b\"", 5), false},
        TextCase{"form feed is not whitespace", "\f{}", false},
        TextCase{"vertical tab after", "{}\v", false}, TextCase{"empty text", "", false},
        TextCase{"whitespace only", " \n\t ", false},
        TextCase{"unclosed object", "{\"a\":1", false},
        TextCase{"comma before brace", "{\"a\":1,}", false},
        TextCase{"comment", "/* x */{}", false}, TextCase{"single quotes", "{'a':1}", false},
        TextCase{"raw control character in string", "{\"a\":\"x\x01y\"}", false},
        TextCase{"invalid UTF-8 in string", "{\"a\":\"\xFF\"}", false},
        TextCase{"invalid UTF-8 in key", "{\"\xC3\":1}", false},
        TextCase{"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}", false},
        TextCase{"bad escape", "{\"a\":\"\\q\"}", false},
        TextCase{"lone surrogate escape", "{\"a\":\"\\ud800\"}", false},
        TextCase{"NaN", "{\"a\":NaN}", false}, TextCase{"leading zero", "{\"a\":01}", false},
        TextCase{"plus sign", "{\"a\":+1}", false},
        TextCase{"nesting at the limit", nested(json::max_depth), true},
        TextCase{"nesting beyond the limit", nested(json::max_depth + 1), false},
        TextCase{"very deep nesting", std::string(200000, '['), false},
        TextCase{"very deep objects",
                 [] {
                     // Repeats an object opening with key "a" 100000 times and never closes any of
                     // them.
                     std::string s;
                     for (int i = 0; i < 100000; ++i)
                         s += "{\"a\":";
                     return s;
                 }(),
                 false}),
    case_name<TextCase>);

// members() keeps every member, duplicates included, in source order, so the first "b" is still
// null here while the last one holds "x".
TEST(JsonValue, KeepsRepeatedMembersInOrder) {
    Result<Value> v = json::parse(R"({"b":null,"a":1,"b":"x"})");
    ASSERT_TRUE(v.ok());
    const auto& m = v->members();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_TRUE(m[0].value.is_null());
    EXPECT_EQ(m[1].key, "a");
    EXPECT_EQ(m[2].key, "b");
    EXPECT_EQ(m[2].value.text(), "x");
    // The map view sees the later one.
    ASSERT_NE(v->find("b"), nullptr);
    EXPECT_EQ(v->find("b")->text(), "x");
    // A key that does not occur gives nullptr from find rather than an error.
    EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonValue, DecodesEscapesInKeysAndStrings) {
    Result<Value> v = json::parse(R"({"call\u0049d":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/"})");
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->members().size(), 1u);
    EXPECT_EQ(v->members()[0].key, "callId");
    EXPECT_EQ(v->members()[0].value.text(), "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /");
}

// An integer that fits int64 is Integer, one from 2^63 up to 2^64-1 is Unsigned, and a larger one
// is BigInteger. Any fraction or exponent makes the number Float, even when its value is whole,
// such as 2.0 or 2e0.
TEST(JsonValue, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Value::Type type;
        std::string shown; // integer value or kept text
    };
    const Case cases[] = {
        {"0", Value::Type::Integer, "0"},
        {"-0", Value::Type::Integer, "0"},
        {"-1", Value::Type::Integer, "-1"},
        {"9223372036854775807", Value::Type::Integer, "9223372036854775807"},
        {"-9223372036854775808", Value::Type::Integer, "-9223372036854775808"},
        {"9223372036854775808", Value::Type::Unsigned, "9223372036854775808"},
        {"18446744073709551615", Value::Type::Unsigned, "18446744073709551615"},
        {"18446744073709551616", Value::Type::BigInteger, "18446744073709551616"},
        {"-9223372036854775809", Value::Type::BigInteger, "-9223372036854775809"},
        {"2.0", Value::Type::Float, "2.0"},
        {"2e0", Value::Type::Float, "2e0"},
        {"-1.5E+3", Value::Type::Float, "-1.5E+3"},
    };
    for (const Case& c : cases) {
        Result<Value> v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->type(), c.type) << c.text;
        // Integer and Unsigned are compared through their numeric accessors, so -0 shows as 0.
        // Every other kind is compared through text(), which keeps the source spelling, so 2e0
        // stays 2e0 rather than becoming 2.
        std::string shown = v->type() == Value::Type::Integer    ? std::to_string(v->as_integer())
                            : v->type() == Value::Type::Unsigned ? std::to_string(v->as_unsigned())
                                                                 : v->text();
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}

// Runs while a tellvane_test::CommaNumbers object is alive and checks that number kinds, number
// texts, both writers and a mapping error message all come out unchanged. Among the eight numbers,
// 1e400 is Float even though no double holds it, and the 20-digit integer is BigInteger.
TEST(JsonValue, NumbersKeepTheirOwnTextUnderACommaLocale) {
    tellvane_test::CommaNumbers comma;
    // An empty why_not() lets the test run; any other text is passed to GTEST_SKIP as the reason.
    if (!comma.why_not().empty())
        GTEST_SKIP() << comma.why_not();
    const std::string text = "[1.5,2.0e3,-0.25,1e400,3.5,-1E-7,0.5e+2,18446744073709551616]";
    Result<Value> v = json::parse(text);
    ASSERT_TRUE(v.ok()) << v.error().text();
    ASSERT_EQ(v->items().size(), 8u);
    // The first seven items all carry a point or an exponent, so each must be Float.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(v->items()[i].type(), Value::Type::Float) << v->items()[i].text();
    EXPECT_EQ(v->items()[1].text(), "2.0e3");
    EXPECT_EQ(v->items()[7].type(), Value::Type::BigInteger);
    EXPECT_EQ(json::write_ordered(*v), text);
    EXPECT_EQ(json::write_sorted(*v), text);
    // The message quotes the number's own text, point included, which is why it must not depend on
    // the locale.
    EXPECT_EQ(json::from_text<std::uint64_t>(R"(3600.5)").error().text(),
              "invalid type: floating point `3600.5`, expected u64");
}

// Numbers too large for a double still parse and keep their text. Anything with a fraction or
// exponent is Float, even one with a 20-digit exponent, while a 400-digit integer is BigInteger,
// and the same integer with a fraction is Float again.
TEST(JsonValue, NumberBeyondADoubleKeepsItsText) {
    // A 9 followed by 399 zeros, giving 400 digits.
    const std::string digits400 = "9" + std::string(399, '0');
    struct Case {
        std::string number;
        Value::Type type;
    };
    const Case cases[] = {
        {"1e309", Value::Type::Float},
        {"-1e400", Value::Type::Float},
        {"1.7976931348623159e308", Value::Type::Float}, // rounds past the largest double
        {"0.1e310", Value::Type::Float},
        {"1E+99999999999999999999", Value::Type::Float},
        {digits400, Value::Type::BigInteger},
        {"-" + digits400, Value::Type::BigInteger},
        {digits400 + ".5", Value::Type::Float},
    };
    // Each number is placed three ways: alone, as the second item of an array, and in an object as
    // a string under "k", as the value of "x" and inside the array "y", so the same text also
    // appears beside it.
    for (const Case& c : cases) {
        // Alone, inside containers, and beside the numbers around it.
        for (const std::string& text : {c.number, "[1," + c.number + ",2.5,-3]",
                                        R"({"k":")" + c.number + R"(","x":)" + c.number +
                                            R"(,"y":[)" + c.number + "],\"z\":7}"}) {
            Result<Value> v = json::parse(text);
            ASSERT_TRUE(v.ok()) << text << ": " << v.error().text();
            EXPECT_EQ(json::write_ordered(*v), text);
            // Picks the number out of each shape: the second item of the array, member "x" of the
            // object, or the top-level value itself.
            const Value* found = v->is_array()    ? &v->items()[1]
                                 : v->is_object() ? v->find("x")
                                                  : &*v;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->type(), c.type) << text;
            // text() must give back the exact spelling that was read, not a reformatted number.
            EXPECT_EQ(found->text(), c.number);
        }
    }
    // Numbers near the range's ends that a double holds (or takes as zero)
    // read as ever, and a malformed one still fails.
    Result<Value> near = json::parse("[1.7976931348623157e308,1e-400,-0.0e-99999]");
    ASSERT_TRUE(near.ok());
    EXPECT_EQ(json::write_ordered(*near), "[1.7976931348623157e308,1e-400,-0.0e-99999]");
    // A fault after a number that is too large for a double is still caught: a leading zero, a
    // trailing comma, or a second value at the top level.
    EXPECT_FALSE(json::parse("[1e309,01]").ok());
    EXPECT_FALSE(json::parse("[1e309,]").ok());
    EXPECT_FALSE(json::parse("1e309 1").ok());
}

// A number beyond a double's range reads exactly where plain JSON reads the
// same text with a small number in its place, and its text stays where it
// stood.
struct BigCase {
    // Test name, which PrintTo shows instead of the text.
    const char* name;
    std::string text;
    std::optional<std::string> written; // compact, as read back; none when the text fails
};

void PrintTo(const BigCase& c, std::ostream* os) {
    *os << c.name;
}

// When written is omitted, the expected output is the input itself, for texts that hold no
// whitespace for the writer to drop. For example, "[1e400 ]" needs "[1e400]" given explicitly.
BigCase reads(const char* name, std::string text, std::optional<std::string> written = {}) {
    std::string compact = written.value_or(text);
    return {name, std::move(text), std::move(compact)};
}

// A case with no written text must fail to parse.
BigCase fails(const char* name, std::string text) {
    return {name, std::move(text), std::nullopt};
}

// A BigInteger has neither fraction nor exponent; a Float has one.
void expect_kinds_match_texts(const Value& v) {
    // Only Float and BigInteger are checked. The recursion below walks both items() and members()
    // of every value, so each nested number is also checked.
    if (v.type() == Value::Type::Float || v.type() == Value::Type::BigInteger) {
        // A number is integral when none of '.', 'e' or 'E' occurs in it, so "1e400" must be Float
        // and "-" + digits400 must be BigInteger, because the sign does not count.
        const bool integral = v.text().find_first_of(".eE") == std::string::npos;
        EXPECT_EQ(v.type(), integral ? Value::Type::BigInteger : Value::Type::Float) << v.text();
    }
    for (const Value& item : v.items())
        expect_kinds_match_texts(item);
    for (const Member& m : v.members())
        expect_kinds_match_texts(m.value);
}

// Fixture for the large-number cases, each made by reads or fails below.
class BigNumber : public ::testing::TestWithParam<BigCase> {};

// Parse success must match whether a written form is expected. The message shows either what was
// read or the parser's error.
TEST_P(BigNumber, ReadsAsPlainJsonDoesWithItsTextInPlace) {
    const BigCase& c = GetParam();
    Result<Value> v = json::parse(c.text);
    ASSERT_EQ(v.ok(), c.written.has_value())
        << c.text << (v.ok() ? " read as " + json::write_ordered(*v) : ": " + v.error().text());
    // A Result tests false when it failed, so a case that was meant to fail ends here after
    // passing the assertion above.
    if (!v)
        return;
    // The compact output must put every number's text back at its own place, with whitespace
    // between tokens dropped.
    EXPECT_EQ(json::write_ordered(*v), *c.written) << c.text;
    expect_kinds_match_texts(*v);
}

// The same 400-digit integer as in the earlier test, made here for use in the BigNumber case list.
const std::string digits400 = "9" + std::string(399, '0');

// Valid cases put each form of large number alone, before each kind of terminator, and mixed with
// small numbers and strings that look like numbers. Failing cases put each kind of junk right
// after or right before one, so a large number must end exactly where a small one would.
INSTANTIATE_TEST_SUITE_P(
    Json, BigNumber,
    ::testing::Values(
        // Alone, every form of number.
        reads("exponent", "1e400"), reads("negative exponent", "-1e400"),
        reads("fraction and signed exponent", "-2.5E+400"), reads("fraction beyond", "0.5e400"),
        reads("integer", digits400), reads("negative integer", "-" + digits400),
        reads("integer with fraction", digits400 + ".25"),
        reads("integer with exponent", digits400 + "e-5"),
        // Followed by each terminator.
        reads("then space", "[1e400 ]", "[1e400]"), reads("then tab", "[1e400\t]", "[1e400]"),
        reads("then line feed", "[1e400\n]", "[1e400]"),
        reads("then carriage return", "[1e400\r]", "[1e400]"), reads("then comma", "[1e400,2]"),
        reads("then bracket", "[1e400]"), reads("then brace", R"({"a":1e400})"),
        reads("then space and brace", R"({"a":1e400 })", R"({"a":1e400})"),
        reads("then end after whitespace", "1e400 \r\n\t", "1e400"),
        // Several, mixed with small ones, each at its own place.
        reads("three in an array", "[1e400, 2, 3e400]", "[1e400,2,3e400]"),
        reads("mixed kinds",
              "[-1,1e400,2.5,-" + digits400 + ",18446744073709551616,3e-400,4E+400,-7]"),
        reads("in objects and arrays",
              R"({"a":1e400,"b":[2,-9e999,{"c":3e400}],"d":)" + digits400 + R"(,"e":0})"),
        reads("repeated keys", R"({"a":1e400,"a":2e400,"a":3})"),
        reads("beside number-like strings", R"(["1e400.5",1e400,"\"1e400e1",5e400,"2e400"])"),
        reads("adjacent containers", "[[1e400],[2e400],{\"a\":[3e400]}]"),
        // The four that must fail.
        fails("fraction after exponent", "[1e400.5]"), fails("second exponent", "[1e400e1]"),
        fails("fraction after exponent in object", R"({"a": 1e400.5})"),
        fails("second exponent before more numbers", "[1e400e1, 2, 3e400]"),
        // Each kind of junk right after one.
        fails("top-level fraction after exponent", "1e400.5"),
        fails("top-level second exponent", "1e400e1"), fails("capital exponent", "1e400E1"),
        fails("negative then fraction", "-1e400.5"), fails("bare point", "1e400."),
        fails("bare exponent", "[1e400e]"), fails("plus", "[1e400+1]"),
        fails("minus starts another number", "[1e400-1]"), fails("letter", "[1e400x]"),
        fails("string", R"([1e400"a"])"), fails("array", "[1e400[]]"), fails("object", "[1e400{}]"),
        fails("colon in array", "[1e400:1]"), fails("literal", "[1e400true]"),
        fails("space then number", "[1e400 1]"), fails("two big ones", "[1e400 2e400]"),
        fails("space then point", "[1e400 .5]"),
        fails("missing comma in object", R"({"a":1e400 "b":1})"),
        fails("second colon", R"({"a":1e400:1})"), fails("trailing comma", "[1e400,]"),
        fails("leading comma", "[,1e400]"), fails("unclosed", "[1e400"),
        fails("unopened", "1e400]"), fails("second value at top", "1e400 1"),
        fails("as a key", "{1e400:1}"), fails("missing colon", R"({"a" 1e400})"),
        fails("trailing comma after several", "[1e400,2,3e400,]"),
        fails("junk after the last of several", "[1e400,2,3e400.5]"),
        fails("integer then point", digits400 + "."),
        fails("integer then two fractions", digits400 + ".5.5"),
        fails("integer then bare exponent", digits400 + "e"),
        fails("integer then letter", "[" + digits400 + "x]"),
        fails("integer then another", "[" + digits400 + "-1]"),
        fails("negative integer then two exponents", "-" + digits400 + "e1e1"),
        // Junk before one.
        fails("after a number", "[1-1e400]"), fails("after a fraction", "[1.5-1e400]"),
        fails("after a zero", "[0-1e400]"), fails("after a leading zero", "[01e400]"),
        fails("double minus", "[--1e400]"), fails("plus sign", "[+1e400]"),
        fails("no integer part", "[.5e400]"), fails("no fraction digits", "[1.e400]"),
        fails("exponent twice over", "[1e400e400]")),
    case_name<BigCase>);

// Each pair differs only in replacing a large number with a small one of the same length, for
// example 1e400 with 10000. The fault then sits at the same offset and line in both texts.
TEST(JsonValue, AFaultAfterABigNumberNamesItsOwnPlace) {
    // The same fault after a number a double holds, of the same length.
    const std::pair<std::string, std::string> cases[] = {
        {"[1e400, 1 2]", "[10000, 1 2]"},
        {"[1e400,\n 1 2]", "[10000,\n 1 2]"},
        {R"({"a":-1e400,"b" 1})", R"({"a":-10000,"b" 1})"},
        {"[[1e400],[2e400],\n[3e400] x]", "[[10000],[20000],\n[30000] x]"},
        {"1e400 1", "10000 1"},
    };
    for (const auto& [big, small] : cases) {
        Result<Value> b = json::parse(big), s = json::parse(small);
        ASSERT_FALSE(b.ok()) << big;
        ASSERT_FALSE(s.ok()) << small;
        // The whole error text is compared, so any position and wording it gives must agree
        // between the two texts.
        EXPECT_EQ(b.error().text(), s.error().text()) << big;
    }
}

// max_depth minus one alternating containers wrap the array of numbers, which brings the total
// nesting to exactly max_depth, the deepest that the Form cases show parse accepts.
TEST(JsonValue, ManyBigNumbersAtTheDepthLimitKeepTheirPlaces) {
    // Every other number is beyond a double, each with its own text, inside
    // containers as deep as the reader allows.
    constexpr int count = 20000;
    std::string open, close, numbers;
    for (int d = 1; d < json::max_depth; ++d) {
        // Odd levels open an array and even levels open an object with key "k". Each closer is
        // inserted at the front, so the closers mirror the openers in reverse order.
        open += d % 2 ? "[" : R"({"k":)";
        close.insert(0, d % 2 ? "]" : "}");
    }
    // Odd numbers get an e400 exponent and even numbers stay plain integers, giving
    // "1e400,2,3e400,4" and so on, with commas only between items.
    for (int i = 1; i <= count; ++i) {
        numbers += i == 1 ? "" : ",";
        numbers += i % 2 ? std::to_string(i) + "e400" : std::to_string(i);
    }
    Result<Value> v = json::parse(open + "[" + numbers + "]" + close);
    ASSERT_TRUE(v.ok()) << v.error().text();
    const Value* inner = &*v;
    // Every wrapping level must hold exactly one child. The walk goes to item 0 on odd levels and
    // to the first member's value on even levels, matching how the text was built.
    for (int d = 1; d < json::max_depth; ++d) {
        ASSERT_EQ(inner->items().size() + inner->members().size(), 1u) << "depth " << d;
        inner = d % 2 ? &inner->items()[0] : &inner->members()[0].value;
    }
    ASSERT_EQ(inner->items().size(), static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const Value& n = inner->items()[i - 1];
        // Large numbers are checked by their kept text and small ones by as_integer.
        if (i % 2)
            ASSERT_EQ(n.text(), std::to_string(i) + "e400") << "number " << i;
        else
            ASSERT_EQ(n.as_integer(), i) << "number " << i;
    }
}

// ---- Writers ----

TEST(JsonWriter, SortedWriterOrdersKeysByBytesAtEveryLevel) {
    Value body = Value::object({
        {"platform", "linux"},
        {"code", "123456"},
        {"deviceName", "Tellvane on h\xC3\xB6st"},
        {"appVersion", "0.1.1"},
    });
    EXPECT_EQ(json::write_sorted(body),
              R"({"appVersion":"0.1.1","code":"123456","deviceName":"Tellvane on h)"
              "\xC3\xB6"
              R"(st","platform":"linux"})");

    // Sorting reaches objects nested in objects and in arrays, while array items keep their order,
    // as in [{"a":null,"b":true},-3]. Members may be strings, integers, booleans, nullptr, objects
    // or arrays.
    Value nested = Value::object({
        {"typ", "dpop+jwt"},
        {"jwk", Value::object({{"y", "Y"}, {"x", "X"}, {"kty", "EC"}, {"crv", "P-256"}})},
        {"alg", "ES256"},
        {"iat", 1700000000},
        {"list", Value::array({Value::object({{"b", true}, {"a", nullptr}}), -3})},
    });
    EXPECT_EQ(json::write_sorted(nested),
              R"({"alg":"ES256","iat":1700000000,"jwk":{"crv":"P-256","kty":"EC","x":"X","y":"Y"},)"
              R"("list":[{"a":null,"b":true},-3],"typ":"dpop+jwt"})");
}

// Keys sort by unsigned bytes: "" comes first, then B (0x42), _ (0x5F), a (0x61), then "aa" after
// its prefix "a", and last the key starting with byte 0xC3, which is above every ASCII byte. A
// signed char comparison would put that key first instead.
TEST(JsonWriter, SortedMeansUnsignedByteOrder) {
    Value v = Value::object({{"\xC3\xA9", 1}, {"aa", 2}, {"a", 3}, {"_", 4}, {"B", 5}, {"", 6}});
    EXPECT_EQ(json::write_sorted(v), "{\"\":6,\"B\":5,\"_\":4,\"a\":3,\"aa\":2,\"\xC3\xA9\":1}");
}

// write_ordered keeps the order the members were given to Value::object.
TEST(JsonWriter, OrderedWriterKeepsDeclaredOrder) {
    Value v = Value::object({{"engine_url", "https://q.example"},
                             {"device_id", "d1"},
                             {"kind", "PERSONAL"},
                             {"key", "k"},
                             {"refresh_token", "r"}});
    EXPECT_EQ(json::write_ordered(v), R"({"engine_url":"https://q.example","device_id":"d1",)"
                                      R"("kind":"PERSONAL","key":"k","refresh_token":"r"})");
}

TEST(JsonWriter, EscapesWhatJsonRequiresAndKeepsUtf8) {
    const std::string text =
        std::string("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \xC3\xA9 ") + std::string("\0", 1);
    EXPECT_EQ(json::quote(text),
              "\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xC3\xA9 \\u0000\"");
    // What is written reads back to the same text.
    Result<Value> back = json::parse(json::quote(text));
    ASSERT_TRUE(back.ok());
    // Reading the quoted output back must give the original bytes, NUL included.
    EXPECT_EQ(back->text(), text);
}

// write_ordered reproduces the text exactly, including the 2.50 and 1e5 spellings and the repeated
// "z". write_sorted moves "a" first but keeps the two "z" members in the order they were read.
TEST(JsonWriter, WritesParsedValuesBackAsTheyCame) {
    const std::string text =
        R"({"z":[1,-2,9223372036854775808,18446744073709551616,2.50,1e5,true,false,null],"a":{"b":"c"},"z":{}})";
    Result<Value> v = json::parse(text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::write_ordered(*v), text);
    EXPECT_EQ(
        json::write_sorted(*v),
        R"({"a":{"b":"c"},"z":[1,-2,9223372036854775808,18446744073709551616,2.50,1e5,true,false,null],"z":{}})");
}

// ---- Timestamps ----

TEST(JsonTimestamp, ReadsRfc3339AsTheSameInstantInUtc) {
    // Each case pairs an RFC 3339 text with the same instant built by utc.
    struct Case {
        const char* text;
        Timestamp expected;
    };
    // The offset is removed to reach UTC: +02:00 takes two hours off, and 01:20 falls back into
    // the previous day, while -05:30 adds time, giving 15:50:30. Lower-case t and z are accepted.
    // Fractions are cut rather than rounded, so .123456789 matches 123456. Second 60 moves to the
    // next second, and 9999-12-31 at -23:59 lands in year 10000.
    const Case cases[] = {
        {"2024-03-05T10:20:30Z", utc(2024y / 3 / 5, 10, 20, 30)},
        {"2024-03-05t10:20:30z", utc(2024y / 3 / 5, 10, 20, 30)},
        {"2024-03-05T10:20:30+02:00", utc(2024y / 3 / 5, 8, 20, 30)},
        {"2024-03-05T01:20:30+02:00", utc(2024y / 3 / 4, 23, 20, 30)},
        {"2024-03-05T10:20:30-05:30", utc(2024y / 3 / 5, 15, 50, 30)},
        {"2024-03-05T10:20:30-00:00", utc(2024y / 3 / 5, 10, 20, 30)},
        {"2024-03-05T10:20:30.5Z", utc(2024y / 3 / 5, 10, 20, 30, 500000)},
        {"2024-03-05T10:20:30.123456789+01:00", utc(2024y / 3 / 5, 9, 20, 30, 123456)},
        {"2024-02-29T00:00:00Z", utc(2024y / 2 / 29, 0, 0, 0)},
        {"1969-12-31T23:59:59.25Z", utc(1969y / 12 / 31, 23, 59, 59, 250000)},
        {"0000-01-01T00:00:00Z", utc(0y / 1 / 1, 0, 0, 0)},
        {"9999-12-31T23:59:59-23:59", utc(10000y / 1 / 1, 23, 58, 59)},
        {"2016-12-31T23:59:60Z", utc(2017y / 1 / 1, 0, 0, 0)},
    };
    // Each text must parse and equal its expected instant.
    for (const Case& c : cases) {
        Result<Timestamp> t = json::parse_timestamp(c.text);
        ASSERT_TRUE(t.ok()) << c.text;
        EXPECT_EQ(*t, c.expected) << c.text;
    }
}

TEST(JsonTimestamp, RefusesOtherTexts) {
    // Each text breaks one rule named beside it; the empty text must fail too.
    for (const char* text : {
             "2024-03-05T10:20:30",       // no offset
             "2024-03-05 10:20:30Z",      // space for T
             "2024-03-05T10:20Z",         // no seconds
             "2024-03-05",                // date only
             "2024-02-30T00:00:00Z",      // no such day
             "2023-02-29T00:00:00Z",      // not a leap year
             "2024-13-01T00:00:00Z",      // no such month
             "2024-03-05T24:00:00Z",      // hour 24
             "2024-03-05T10:60:00Z",      // minute 60
             "2024-03-05T10:20:61Z",      // second 61
             "2024-03-05T10:20:30+2:00",  // short offset
             "2024-03-05T10:20:30+0200",  // offset without colon
             "2024-03-05T10:20:30+24:00", // offset hour 24
             "2024-03-05T10:20:30.Z",     // empty fraction
             "2024-03-05T10:20:30Z ",     // trailing space
             "24-03-05T10:20:30Z",        // short year
             "+2024-03-05T10:20:30Z",     // sign before year
             "",
         }) {
        EXPECT_FALSE(json::parse_timestamp(text).ok()) << text;
    }
}

// ---- Mapping records ----

struct Sample {
    // Required in read_value; there is no default because a missing name is an error.
    std::string name;
    std::optional<std::string> note;
    // defaulted leaves this value in place when the member is absent, so an absent count stays 7.
    std::int64_t count = 7;
    bool flag = false;
    std::vector<std::int64_t> list;
    std::optional<Timestamp> at;
    // Also defaulted: an absent size stays 0.
    std::uint64_t size = 0;
};

// "Sample" is the record name that appears in errors such as "expected struct Sample". A required
// field fails when absent or null, an optional one becomes none when absent or null, and a
// defaulted one keeps its value when absent but fails on null. status() reports the first failure
// in declared order. A repeated known key fails unless LaterCounts is given.
Status read_value(const Value& v, Sample& out) {
    return json::Fields(v, "Sample")
        .required("name", out.name)
        .optional("note", out.note)
        .defaulted("count", out.count)
        .required("flag", out.flag)
        .required("list", out.list)
        .optional("at", out.at)
        .defaulted("size", out.size)
        .status();
}

// One mapping case: members appended inside braces, and the expected outcome.
struct FieldCase {
    const char* name;
    std::string members; // added to a valid base object
    std::string error;   // empty: reads; "*": fails, whatever the words
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class Mapping : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Mapping, FollowsThePresenceAndTypeRules) {
    const FieldCase& c = GetParam();
    // The case's members become a whole object.
    const std::string text = "{" + c.members + "}";
    Result<Sample> r = json::from_text<Sample>(text);
    // An empty error means the read must succeed, "*" means any failure will do, and any other
    // text must match exactly. A success shows as "read", which equals no expected error, so the
    // assertion fails and both texts appear.
    if (c.error.empty())
        EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    else if (c.error == "*")
        EXPECT_FALSE(r.ok()) << text;
    else
        EXPECT_EQ(r.ok() ? "read" : r.error().text(), c.error) << text;
}

// The three required members. Adjacent string literals join, so BASE followed by a raw string
// forms one literal.
#define BASE R"("name":"n","flag":true,"list":[])"

// Unknown members are skipped at any shape or size, but must still be valid JSON. Keys match after
// escapes are decoded, duplicate checks included, and matching is case-sensitive. A Float aimed at
// an integer field gives "invalid type", while an integer out of range, 400 digits included, gives
// "invalid value".
INSTANTIATE_TEST_SUITE_P(
    Json, Mapping,
    ::testing::Values(
        FieldCase{"base", BASE, ""},
        FieldCase{"any order", R"("list":[],"flag":true,"name":"n")", ""},
        FieldCase{"unknown nested members skipped",
                  BASE R"(,"x":{"a":[1,{"b":null,"c":[[],{}]}],"d":"e"},"y":[[true]])", ""},
        FieldCase{"unknown key twice skipped", BASE R"(,"x":1,"x":{})", ""},
        FieldCase{"unknown huge integer skipped", BASE R"(,"x":123456789012345678901234567890)",
                  ""},
        FieldCase{"unknown number beyond a double skipped", BASE R"(,"x":[1e309,-1e400])", ""},
        FieldCase{"count beyond a double", BASE R"(,"count":1e309)",
                  "invalid type: floating point `1e309`, expected i64"},
        FieldCase{"size of 400 digits", BASE R"(,"size":1)" + std::string(399, '0'),
                  "invalid value: integer `1" + std::string(399, '0') + "`, expected u64"},
        FieldCase{"escaped key matches", R"("n\u0061me":"n","flag":true,"list":[])", ""},
        FieldCase{"null optional", BASE R"(,"note":null,"at":null)", ""},
        FieldCase{"count -1", BASE R"(,"count":-1)", ""},
        FieldCase{"count max", BASE R"(,"count":9223372036854775807)", ""},
        FieldCase{"count min", BASE R"(,"count":-9223372036854775808)", ""},
        FieldCase{"size max", BASE R"(,"size":18446744073709551615)", ""},
        FieldCase{"timestamp", BASE R"(,"at":"2024-03-05T10:20:30+02:00")", ""},
        FieldCase{"broken unknown member", BASE R"(,"x":{"a":})", "*"},
        FieldCase{"unknown member with bad escape", BASE R"(,"x":"\x")", "*"},
        FieldCase{"known key twice", BASE R"(,"name":"m")", "duplicate field `name`"},
        FieldCase{"known key twice after null", BASE R"(,"note":null,"note":"x")",
                  "duplicate field `note`"},
        FieldCase{"known key twice, once escaped", BASE R"(,"n\u0061me":"n")",
                  "duplicate field `name`"},
        FieldCase{"missing required", R"("flag":true,"list":[])", "missing field `name`"},
        FieldCase{"key letter case differs", R"("Name":"n","flag":true,"list":[])",
                  "missing field `name`"},
        FieldCase{"first missing in declared order", R"("list":[])", "missing field `name`"},
        FieldCase{"null required", R"("name":null,"flag":true,"list":[])",
                  "invalid type: null, expected a string"},
        FieldCase{"null defaulted", BASE R"(,"count":null)", "invalid type: null, expected i64"},
        FieldCase{"count 2.0", BASE R"(,"count":2.0)",
                  "invalid type: floating point `2.0`, expected i64"},
        FieldCase{"count 2e0", BASE R"(,"count":2e0)",
                  "invalid type: floating point `2e0`, expected i64"},
        FieldCase{"count 2^63", BASE R"(,"count":9223372036854775808)",
                  "invalid value: integer `9223372036854775808`, expected i64"},
        FieldCase{"count below range", BASE R"(,"count":-9223372036854775809)",
                  "invalid value: integer `-9223372036854775809`, expected i64"},
        FieldCase{"count as string", BASE R"(,"count":"1")", "invalid type: string, expected i64"},
        FieldCase{"size negative", BASE R"(,"size":-1)",
                  "invalid value: integer `-1`, expected u64"},
        FieldCase{"size 2^64", BASE R"(,"size":18446744073709551616)",
                  "invalid value: integer `18446744073709551616`, expected u64"},
        FieldCase{"size 2.0", BASE R"(,"size":2.0)",
                  "invalid type: floating point `2.0`, expected u64"},
        FieldCase{"flag as string", R"("name":"n","flag":"true","list":[])",
                  "invalid type: string, expected a boolean"},
        FieldCase{"flag as 1", R"("name":"n","flag":1,"list":[])",
                  "invalid type: integer `1`, expected a boolean"},
        FieldCase{"flag null", R"("name":"n","flag":null,"list":[])",
                  "invalid type: null, expected a boolean"},
        FieldCase{"list element wrong", R"("name":"n","flag":true,"list":[1,"a"])",
                  "invalid type: string, expected i64"},
        FieldCase{"list null", R"("name":"n","flag":true,"list":null)",
                  "invalid type: null, expected a sequence"},
        FieldCase{"list as object", R"("name":"n","flag":true,"list":{})",
                  "invalid type: map, expected a sequence"},
        FieldCase{"timestamp without offset", BASE R"(,"at":"2024-03-05T10:20:30")",
                  "not an RFC 3339 date and time with an offset"},
        FieldCase{"timestamp as number", BASE R"(,"at":5)",
                  "invalid type: integer `5`, expected an RFC 3339 date and time"}),
    case_name<FieldCase>);

#undef BASE

// A present empty string makes note hold "" rather than none. size takes 2^63, which is above
// int64 but within u64. The +02:00 time is stored as 08:20:30.25 UTC.
TEST(JsonMapping, ReadsEveryKindOfField) {
    Result<Sample> r = json::from_text<Sample>(
        R"({"at":"2024-03-05T10:20:30.25+02:00","list":[3,-1,2],"size":9223372036854775808,)"
        R"("note":"","flag":false,"count":-5,"name":"caf\u00e9"})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->name, "caf\xC3\xA9");
    EXPECT_EQ(r->note, std::optional<std::string>(""));
    EXPECT_EQ(r->count, -5);
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(r->list, (std::vector<std::int64_t>{3, -1, 2}));
    EXPECT_EQ(r->at, utc(2024y / 3 / 5, 8, 20, 30, 250000));
    EXPECT_EQ(r->size, 9223372036854775808u);
}

// Absent optional fields are none, and absent defaulted ones keep the values Sample starts with.
TEST(JsonMapping, AbsentFieldsTakeNoneOrTheirDefault) {
    Result<Sample> r = json::from_text<Sample>(R"({"name":"n","flag":true,"list":[]})");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->note.has_value());
    EXPECT_FALSE(r->at.has_value());
    EXPECT_EQ(r->count, 7);
    EXPECT_EQ(r->size, 0u);
}

// A top-level value that is not an object names its JSON kind and the record: an array is
// "sequence", and a boolean also shows its literal.
TEST(JsonMapping, NotAnObjectNamesTheRecord) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {Case{"null", "invalid type: null, expected struct Sample"},
                          Case{"[]", "invalid type: sequence, expected struct Sample"},
                          Case{"\"x\"", "invalid type: string, expected struct Sample"},
                          Case{"true", "invalid type: boolean `true`, expected struct Sample"}}) {
        // Success shows as "read" so that it cannot equal any expected error.
        Result<Sample> r = json::from_text<Sample>(c.text);
        EXPECT_EQ(r.ok() ? "read" : r.error().text(), c.error) << c.text;
    }
}

// With Repeats::LaterCounts the last repeat of a key wins, so the null name is passed over and "b"
// is read. The default mode rejects the same object as a duplicate.
TEST(JsonMapping, LaterCountsKeepsTheLastRepeat) {
    Result<Value> v = json::parse(R"({"name":null,"name":"b"})");
    ASSERT_TRUE(v.ok());
    std::string name;
    EXPECT_TRUE(
        json::Fields(*v, "T", json::Fields::Repeats::LaterCounts).required("name", name).ok());
    EXPECT_EQ(name, "b");
    // name already holds "b", so only ok() tells the outcome here.
    EXPECT_FALSE(json::Fields(*v, "T").required("name", name).ok());
}

// Mapping from text and mapping from an already parsed Value must give the same record.
TEST(JsonMapping, ReadFromTextEqualsReadFromAValue) {
    const std::string text = R"({"name":"n","flag":true,"list":[1],"note":"x"})";
    Result<Value> v = json::parse(text);
    ASSERT_TRUE(v.ok());
    Result<Sample> a = json::from_text<Sample>(text);
    Result<Sample> b = json::from_value<Sample>(*v);
    ASSERT_TRUE(a.ok() && b.ok());
    // Compares name, note and list; the other fields of the two records are not compared.
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->note, b->note);
    EXPECT_EQ(a->list, b->list);
}

} // namespace
