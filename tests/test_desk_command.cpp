#include "desk.h"

#include <gtest/gtest.h>

// The fourteen commands in the order src/desk.h lists them. Nothing builds a
// command by its position (the window's wiring and the tray name its type),
// so this keeps the list whole: a command added or moved is added or moved
// here too.
TEST(DeskCommand, VariantsKeepTheirOrder) {
    using namespace desk::command;
    EXPECT_EQ(desk::Command(Accept{}).index(), 0u);
    EXPECT_EQ(desk::Command(Decline{"busy"}).index(), 1u);
    EXPECT_EQ(desk::Command(HangUp{}).index(), 2u);
    EXPECT_EQ(desk::Command(ToggleMute{}).index(), 3u);
    EXPECT_EQ(desk::Command(CallBack{"k"}).index(), 4u);
    EXPECT_EQ(desk::Command(SendKey{"1"}).index(), 5u);
    EXPECT_EQ(desk::Command(ImBack{}).index(), 6u);
    EXPECT_EQ(desk::Command(Take{"c"}).index(), 7u);
    EXPECT_EQ(desk::Command(SignOut{}).index(), 8u);
    EXPECT_EQ(desk::Command(EndShift{}).index(), 9u);
    EXPECT_EQ(desk::Command(OpenDialPad{}).index(), 10u);
    EXPECT_EQ(desk::Command(CloseDialPad{}).index(), 11u);
    EXPECT_EQ(desk::Command(DialKey{"5"}).index(), 12u);
    EXPECT_EQ(desk::Command(NextLine{}).index(), 13u);
    EXPECT_EQ(std::variant_size_v<desk::Command>, 14u);
}
