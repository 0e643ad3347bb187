// What the call screens draw with: their glows are images the program draws
// itself and their scroll bar is its own, so showing a call brings in no
// module of controls or effects, each a set of libraries that would stay
// loaded for the rest of the day.
#include "fakes/wait.h"
#include "halo_images.h"
#include "markup.h"
#include "screen.h"
#include "window.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <vector>

namespace {

using fake::spin_until;

int alpha_at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).alpha();
}

// A box much larger than its glow: the glow rises over radius + 2 * corner
// from the image's edge along each axis, and inside that it is the colour.
TEST(HaloImages, TheGlowRisesOverRadiusAndTwiceTheCornerFromTheEdge) {
    const QColor rose = QColor::fromRgb(0xf4, 0x3f, 0x5e, 0x8c);
    // 300 + 2 * (10 + 0) logical pixels, one image pixel each.
    const QImage image = markup::draw_halo({300, 300}, 10, 0, rose, {320, 320});
    ASSERT_EQ(image.size(), QSize(320, 320));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    const QColor middle = image.pixelColor(160, 160);
    EXPECT_EQ(middle.alpha(), 0x8c);
    EXPECT_NEAR(middle.red(), 0xf4, 1);
    EXPECT_NEAR(middle.green(), 0x3f, 1);
    EXPECT_NEAR(middle.blue(), 0x5e, 1);
    // Half way up the ramp of 10 the smooth step is 1/2; squared, 1/4.
    EXPECT_NEAR(alpha_at(image, 4, 160) + alpha_at(image, 5, 160), 2 * 0x8c / 4, 3);
    // Where both ramps are half way, (1/2 * 1/2) squared: the four pixels
    // around that point.
    EXPECT_NEAR(alpha_at(image, 4, 4) + alpha_at(image, 4, 5) + alpha_at(image, 5, 4) +
                    alpha_at(image, 5, 5),
                4 * 0x8c / 16, 3);
    EXPECT_LE(alpha_at(image, 0, 160), 1);
    // The corner adds twice itself to the ramp.
    const QImage round = markup::draw_halo({300, 300}, 10, 5, rose, {330, 330});
    EXPECT_NEAR(alpha_at(round, 9, 165) + alpha_at(round, 10, 165), 2 * 0x8c / 4, 3);
    EXPECT_EQ(alpha_at(round, 165, 165), 0x8c);
}

// The caller's badge: 120 px round with a glow of 40. The glow is
// symmetric, falls from the middle outwards in every direction and is gone
// at the image's edge.
TEST(HaloImages, ABadgeGlowFallsFromTheMiddleToNothingAtTheEdge) {
    const QColor teal = QColor::fromRgbF(0x14 / 255.0, 0xb8 / 255.0, 0xa6 / 255.0, 0.5);
    EXPECT_EQ(markup::halo_extent({120, 120}, 40, 100), QSizeF(400, 400));
    const QImage image = markup::draw_halo({120, 120}, 40, 100, teal, {200, 200});
    ASSERT_EQ(image.size(), QSize(200, 200));
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.pixel(i, 100), image.pixel(199 - i, 100));
        EXPECT_EQ(image.pixel(100, i), image.pixel(100, 199 - i));
        EXPECT_EQ(image.pixel(i, i), image.pixel(199 - i, 199 - i));
        if (i > 0) {
            EXPECT_GE(alpha_at(image, i, 100), alpha_at(image, i - 1, 100));
            EXPECT_GE(alpha_at(image, i, i), alpha_at(image, i - 1, i - 1));
        }
    }
    // Nowhere as strong as the colour itself: the ramp of 240 is longer
    // than the half width of 200.
    EXPECT_LT(alpha_at(image, 100, 100), 128);
    EXPECT_GT(alpha_at(image, 100, 100), 64);
    EXPECT_LE(alpha_at(image, 0, 100), 1);
    // A premultiplied image of the colour all over.
    const QColor seen = image.pixelColor(100, 100);
    EXPECT_NEAR(seen.greenF() / seen.blueF(), 0xb8 / double(0xa6), 0.05);
}

TEST(HaloImages, ACornerRounderThanTheBoxAllowsDrawsAsTheRoundestItCan) {
    const QColor white = Qt::white;
    EXPECT_EQ(markup::halo_extent({60, 40}, 10, 500), markup::halo_extent({60, 40}, 10, 30));
    EXPECT_EQ(markup::draw_halo({60, 40}, 10, 500, white, {80, 60}),
              markup::draw_halo({60, 40}, 10, 30, white, {80, 60}));
    EXPECT_TRUE(markup::draw_halo({60, 40}, 10, 0, QColor(), {80, 60}).isNull());
    EXPECT_TRUE(markup::draw_halo({0, 40}, 10, 0, white, {80, 60}).isNull());
    EXPECT_TRUE(markup::draw_halo({60, 40}, -1, 0, white, {80, 60}).isNull());
}

TEST(HaloImages, TheProviderReadsBoxRadiusCornerAndColourFromTheAddress) {
    HaloImages provider;
    QSize size;
    const QImage image =
        provider.requestImage(QStringLiteral("68x68/20/54/8cf43f5e"), &size, QSize(108, 108));
    EXPECT_EQ(size, QSize(108, 108));
    EXPECT_EQ(image,
              markup::draw_halo({68, 68}, 20, 54, QColor(0xf4, 0x3f, 0x5e, 0x8c), {108, 108}));
    // Without a size asked for, one pixel per logical pixel of what it covers.
    const QImage natural = provider.requestImage(QStringLiteral("68x68/20/54/8cf43f5e"), &size, {});
    EXPECT_EQ(size, QSize(216, 216));
    EXPECT_EQ(natural.size(), QSize(216, 216));
    EXPECT_TRUE(provider.requestImage(QStringLiteral("68x68/20/8cf43f5e"), &size, {}).isNull());
    EXPECT_TRUE(size.isEmpty());
}

// The libraries of the modules the call screens must not bring in: the
// effects (and the shader compiler they load, with 7 MB of tables) and the
// controls with their templates and style.
bool a_module_of_controls_or_effects(std::string library) {
    for (char& c : library)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* part :
         {"graphicaleffects", "shadertools", "quickcontrols2", "quicktemplates2"})
        if (library.find(part) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> loaded_libraries() {
    std::vector<std::string> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(
                info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &out);
    return out;
}

// In a process of its own: what a module brings in stays for the process's
// life, whatever another test loaded before.
TEST(CallScreensDeathTest, ACallBringsInNoModuleOfControlsOrEffects) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AppWindow w;
            QQmlEngine engine;
            auto root = markup::create_window(engine, w);
            if (!root) {
                std::fprintf(stderr, "no window: %s\n", root.error().text().c_str());
                std::_Exit(2);
            }
            int frames = 0;
            QObject::connect(root->get(), &QQuickWindow::frameSwapped, root->get(),
                             [&frames] { ++frames; });
            w.set_caller_name(QStringLiteral("Neema Joseph"));
            w.set_caller_number(QStringLiteral("+255 765 123 456"));
            w.set_caller_label(QStringLiteral("VIP"));
            w.set_can_decline(true);
            w.show();
            const auto shown = [&](const auto& change) {
                change();
                const int before = frames;
                return spin_until([&] { return frames > before; });
            };
            bool drawn = shown([&] { w.set_screen(Screen::Ringing); });
            drawn = shown([&] { w.set_declining(true); }) && drawn;
            drawn = shown([&] { w.set_screen(Screen::Connecting); }) && drawn;
            drawn = shown([&] { w.set_screen(Screen::InCall); }) && drawn;
            drawn = shown([&] { w.set_recording(true); }) && drawn;
            drawn = shown([&] { w.set_keypad_open(true); }) && drawn;
            drawn = shown([&] { w.set_screen(Screen::Dialing); }) && drawn;
            drawn = shown([&] { w.set_screen(Screen::Idle); }) && drawn;
            if (!drawn) {
                std::fprintf(stderr, "a call screen drew no frame\n");
                std::_Exit(2);
            }
            int found = 0;
            for (const std::string& library : loaded_libraries())
                if (a_module_of_controls_or_effects(library)) {
                    std::fprintf(stderr, "loaded: %s\n", library.c_str());
                    ++found;
                }
            std::_Exit(found == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
