// The call screens' glows: images the program draws itself.
#include "halo_images.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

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

} // namespace
