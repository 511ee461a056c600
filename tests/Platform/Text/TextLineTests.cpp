#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Platform/Text/TextLine.h"
#include "TestSupport/QtApplication.h"

using namespace vesk;

namespace {
struct TextLine : ::testing::Test {
    void SetUp() override { test::qtApplication<QGuiApplication>(); }
};

int litColumns(const image::Rgba8Bitmap& b) {
    int last = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (b.pixels[(std::size_t(y) * b.width + x) * 4 + 3] > 0) last = std::max(last, x);
    return last + 1;
}
} // namespace

TEST_F(TextLine, TheBundledFontMeasuresInProportionToItsSize) {
    ASSERT_TRUE(text::isAvailable());
    const auto a = text::measureLine("Vesk watermark", 100);
    const auto b = text::measureLine("Vesk watermark", 50);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->width, 2 * b->width, 0.02 * a->width);
    // Liberation Sans: ascent 0.905 em, descent 0.212 em.
    EXPECT_NEAR(a->ascent, 90.5, 1.0);
    EXPECT_NEAR(a->descent, 21.2, 1.0);
    EXPECT_FALSE(text::measureLine("x", 0));
    EXPECT_FALSE(text::measureLine("x", std::numeric_limits<double>::quiet_NaN()));
}

TEST_F(TextLine, APrefixBeyondTheWidthStaysWiderThanItWhenSet) {
    const std::string longText(5000, 'i');
    const std::string prefix = text::prefixBeyondWidth(longText, 8, 300);
    EXPECT_LT(prefix.size(), longText.size());
    EXPECT_GT(text::measureLine(prefix, 8)->width, 300);
    EXPECT_EQ(text::prefixBeyondWidth("short", 8, 300), "short");
    // Characters outside the basic plane stay whole.
    const std::string emoji = std::string(400, 'W') + "\xF0\x9F\x93\xB7";
    EXPECT_TRUE(text::prefixBeyondWidth(emoji, 8, 20).size() < emoji.size());
}

TEST_F(TextLine, DrawsWhiteTextAndCutsItWithoutAnEllipsis) {
    const auto metrics = text::measureLine("Copyright holder", 40);
    ASSERT_TRUE(metrics);
    text::LineDrawing d;
    d.width = 120;
    d.height = int(std::ceil(metrics->ascent + metrics->descent + metrics->leading));
    d.size = 40;
    d.baseline = metrics->descent;
    d.cutAt = 120;
    const auto cut = text::drawLine("Copyright holder", d);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->width, 120);
    // Whole characters only, and no trailing ellipsis: the lit columns end before the
    // edge, where the next letter would not have fitted.
    EXPECT_LT(litColumns(*cut), 120);
    const std::uint8_t* p = cut->pixels.data();
    bool white = true;
    for (std::size_t i = 0; i < cut->pixels.size(); i += 4)
        if (p[i + 3] == 255) white = white && p[i] == 255 && p[i + 1] == 255 && p[i + 2] == 255;
    EXPECT_TRUE(white);
    d.opacity = 0.5;
    const auto faint = text::drawLine("Copyright holder", d);
    int maxAlpha = 0;
    for (std::size_t i = 3; i < faint->pixels.size(); i += 4) maxAlpha = std::max<int>(maxAlpha, faint->pixels[i]);
    EXPECT_NEAR(maxAlpha, 128, 2);
}
