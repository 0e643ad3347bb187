// The tray's status table and its icon picture.
#include "tray.h"

#include <gtest/gtest.h>

namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr tray::Rgb GREY{107, 114, 128};
constexpr tray::Rgb GREEN{52, 211, 153};
constexpr tray::Rgb BLUE{96, 165, 250};
constexpr tray::Rgb AMBER{251, 191, 36};

Pixel at(const tray::Image& img, int x, int y) {
    const auto i = static_cast<std::size_t>((y * tray::ICON_SIZE + x) * 4);
    return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

Pixel opaque(tray::Rgb c) {
    return {c.r, c.g, c.b, 255};
}

TEST(TrayLook, StatusTable) {
    struct Case {
        const char* status;
        bool connected;
        tray::Look shown;
    };
    const Case cases[] = {
        {"AVAILABLE", true, {"Available", GREEN}},
        {"BUSY", true, {"On a call", BLUE}},
        {"RINGING", true, {"On a call", BLUE}},
        {"AWAY", true, {"Away", AMBER}},
        {"WRAP_UP", true, {"Wrapping up", AMBER}},
        {"OFFLINE", true, {"Offline", GREY}},
        {"", true, {"Offline", GREY}},
        {"LUNCH", true, {"Offline", GREY}},
        {"available", true, {"Offline", GREY}},
        {"Busy", true, {"Offline", GREY}},
        {"wrap_up", true, {"Offline", GREY}},
        {" AWAY", true, {"Offline", GREY}},
        {"AVAILABLE ", true, {"Offline", GREY}},
        {"AVAILABLE", false, {"Connecting…", GREY}},
        {"BUSY", false, {"Connecting…", GREY}},
        {"", false, {"Connecting…", GREY}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tray::look(c.status, c.connected), c.shown)
            << '"' << c.status << "\" connected=" << c.connected;
}

TEST(TrayIcon, DotHasTheStatusColourAtItsCentre) {
    for (auto colour : {GREY, GREEN, BLUE, AMBER, tray::Rgb{255, 0, 0}}) {
        const auto img = tray::icon(colour);
        ASSERT_EQ(img.size(), 64u * 64u * 4u);
        EXPECT_EQ(at(img, 49, 49), opaque(colour));
        EXPECT_EQ(at(img, 46, 46), opaque(colour));
        EXPECT_EQ(at(img, 52, 52), opaque(colour));
    }
}

TEST(TrayIcon, DotSitsInADarkRing) {
    const auto img = tray::icon(GREEN);
    const Pixel ring = opaque({0x11, 0x12, 0x14});
    // Between radius 10 and 14 of (49, 49), on all four sides.
    EXPECT_EQ(at(img, 61, 49), ring);
    EXPECT_EQ(at(img, 37, 49), ring);
    EXPECT_EQ(at(img, 49, 61), ring);
    EXPECT_EQ(at(img, 49, 37), ring);
    // Just outside radius 14 the logo shows again.
    EXPECT_NE(at(img, 49, 33), ring);
    EXPECT_NE(at(img, 33, 49), ring);
}

TEST(TrayIcon, CornersAreTransparent) {
    for (auto colour : {std::optional<tray::Rgb>{}, std::optional<tray::Rgb>{BLUE}}) {
        const auto img = tray::icon(colour);
        for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
            EXPECT_EQ(at(img, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
    }
}

TEST(TrayIcon, LogoAloneHasNoDot) {
    const auto img = tray::icon(std::nullopt);
    // Inside the logo's square: opaque, and neither the ring nor a status colour.
    for (auto [x, y] : {std::pair{32, 6}, {10, 32}, {49, 49}, {56, 56}}) {
        const Pixel p = at(img, x, y);
        EXPECT_EQ(p[3], 255) << x << "," << y;
        EXPECT_NE(p, opaque({0x11, 0x12, 0x14}));
    }
    EXPECT_NE(at(img, 49, 49), at(tray::icon(GREEN), 49, 49));
    // The handset is white; the square around it is not.
    EXPECT_EQ(at(img, 20, 25), (Pixel{255, 255, 255, 255}));
    EXPECT_NE(at(img, 40, 25), (Pixel{255, 255, 255, 255}));
    // The gradient runs from teal at the top left to indigo at the bottom right.
    const Pixel top_left = at(img, 6, 12);
    const Pixel bottom_right = at(img, 57, 50);
    EXPECT_GT(top_left[1], bottom_right[1] + 60);
    EXPECT_GT(bottom_right[2], top_left[2] + 20);
}

TEST(TrayIcon, EdgesAreStraightAlpha) {
    // The bottom row of the dot lies below the logo's square: its
    // anti-aliased pixels keep the ring's colour with a partial alpha.
    const auto img = tray::icon(tray::Rgb{0x11, 0x12, 0x14});
    bool partial = false;
    for (int x = 36; x < 63; ++x) {
        const Pixel p = at(img, x, 62);
        // Fainter pixels carry too few bits of colour to compare.
        if (p[3] >= 64 && p[3] < 255) {
            partial = true;
            EXPECT_NEAR(p[0], 0x11, 2);
            EXPECT_NEAR(p[1], 0x12, 2);
            EXPECT_NEAR(p[2], 0x14, 2);
        }
    }
    EXPECT_TRUE(partial);
}

TEST(TrayIcon, UnpremultiplyRule) {
    struct Case {
        Pixel in;
        Pixel out;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, {10, 20, 30, 255}}, // opaque: unchanged
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{5, 6, 7, 0}, {0, 0, 0, 0}},             // fully transparent is all zeros
        {{32, 1, 0, 128}, {64, 2, 0, 128}},       // 32 / (128/255) + 0.5 = 64.25
        {{1, 2, 3, 3}, {85, 170, 255, 3}},        // 85.5 and 170.5 cut down; 255.5 limited
        {{90, 45, 10, 200}, {115, 57, 13, 200}},  // 115.25, 57.875, 13.25
        {{200, 49, 7, 100}, {255, 125, 18, 100}}, // 510.5 limited to 255
        {{7, 0, 13, 13}, {137, 0, 255, 13}},
    };
    for (const auto& c : cases) {
        const Pixel got = tray::unpremultiply(c.in);
        EXPECT_EQ(got, c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << ","
                              << int(c.in[3]);
    }
}

TEST(TrayIcon, Argb32InNetworkOrder) {
    const tray::Image rgba{1, 2, 3, 4, 250, 251, 252, 253};
    EXPECT_EQ(tray::to_argb32(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 253, 250, 251, 252}));
}

} // namespace
