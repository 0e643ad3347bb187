#include "error.h"

#include <gtest/gtest.h>

TEST(Error, TextJoinsCausesWithColons) {
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {Error("the engine refused"), "the engine refused"},
        {Error("no password vault on this computer", {"no bus"}),
         "no password vault on this computer: no bus"},
        {Error("a", {"b", "c"}), "a: b: c"},
        {Error("", {"b"}), ": b"},
        {Error("x").with_cause("y"), "x: y"},
        {Error("inner", {"deep"}).wrap("outer"), "outer: inner: deep"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.text(), c.text);
}

TEST(Error, OnlySignedOutIsToldApartByKind) {
    Error out = Error::signed_out();
    EXPECT_TRUE(out.is_signed_out());
    EXPECT_EQ(out.text(), "this computer was signed out");
    // The same words without the kind are an ordinary error.
    EXPECT_FALSE(Error("this computer was signed out").is_signed_out());
    // Wrapping makes a new, generic error.
    EXPECT_FALSE(out.wrap("desk").is_signed_out());
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 5;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    Result<int> bad = Error("nope");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "nope");
    Status fine;
    EXPECT_TRUE(fine.ok());
    Status failed = Error::signed_out();
    EXPECT_TRUE(failed.error().is_signed_out());
}
