#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QString>

#include "Platform/Text/TextLine.h"
#include "TestSupport/QtApplication.h"

using namespace vesk;

// Outside the anonymous namespace: in a unity batch the tests deriving from it would
// otherwise have a base of internal linkage (gcc warns).
struct TextLine : ::testing::Test {
    void SetUp() override { test::qtApplication<QGuiApplication>(); }
};

namespace {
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

TEST_F(TextLine, ALongTextIsCutWhereItStaysWiderThanTheWidthWhenSet) {
    const std::string longText(5000, 'i');
    const std::string bounded = text::boundedLine(longText, 8, 300);
    EXPECT_LT(bounded.size(), longText.size());
    EXPECT_EQ(longText.compare(0, bounded.size(), bounded), 0);
    EXPECT_GT(text::measureLine(bounded, 8)->width, 300);
    EXPECT_EQ(text::boundedLine("short", 8, 300), "short");
    // Characters outside the basic plane stay whole.
    const std::string emoji = std::string(400, 'W') + "\xF0\x9F\x93\xB7";
    EXPECT_TRUE(text::boundedLine(emoji, 8, 20).size() < emoji.size());
}

TEST_F(TextLine, WhatDrawsNothingIsTakenOutBeforeLayout) {
    const std::string family = "\xF0\x9F\x91\xA8\u200D\xF0\x9F\x91\xA9\u200D\xF0\x9F\x91\xA7"; // joined by ZWJ
    const struct {
        std::string in, out;
    } cases[] = {
        {"Ada\u200BExample", "AdaExample"},                               // zero-width space
        {"\u200E\u200F\u202A\u202E\u2066\u2069Ada", "Ada"},               // direction marks and embeddings
        {"\uFEFFAda\u2060\u00AD", "Ada"},                                 // byte order mark, word joiner, soft hyphen
        {std::string("A\0d\x01\x1B\x7F" "a", 7) + "\u0085", "Ada"},       // C0 and C1 controls
        {"Ada\tExample", "Ada Example"},                                  // a tab is a space
        {"Ada\u2028Example\u2029", "AdaExample"},                         // separators would end the line
        {"\xF3\xA0\x80\x81tag", "tag"},                                   // a tag character
        {family, family},                                                 // joiners that shape stay
        {"\u0915\u094D\u200C\u0937", "\u0915\u094D\u200C\u0937"},         // and the non-joiner
        {"\u200B\u200B", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::boundedLine(c.in, 48, 5760), c.out) << c.in;
}

TEST_F(TextLine, HostileTextsAreLaidOutInABoundedLength) {
    const double size = 48, width = 5760; // a 6000 × 4000 export at its smallest size
    // Four megabytes of letters with three thousand zero-width spaces among them.
    std::string letters;
    for (int i = 0; i < 3000; ++i) letters += std::string(1400, 'a') + "\u200B";
    const std::string bounded = text::boundedLine(letters, size, width);
    EXPECT_LT(bounded.size(), 20000u);
    EXPECT_EQ(bounded.find("\u200B"), std::string::npos);
    EXPECT_EQ(bounded.find_first_not_of('a'), std::string::npos);
    EXPECT_GT(text::measureLine(bounded, size)->width, width); // still cut as the whole would be

    // A million zero-width spaces before the notice.
    std::string spaces;
    for (int i = 0; i < 1'000'000; ++i) spaces += "\u200B";
    EXPECT_EQ(text::boundedLine(spaces + "(c) Ada", size, width), "(c) Ada");

    // Characters stacked without end: each is cut to 32 units, never inside a pair.
    std::string marks = "a";
    for (int i = 0; i < 200'000; ++i) marks += "\u0301";
    std::string expected = "a";
    for (int i = 1; i < text::kMaxCharacterUnits; ++i) expected += "\u0301";
    EXPECT_EQ(text::boundedLine(marks + "b", size, width), expected + "b");
    std::string jamo, thumbs = "\xF0\x9F\x91\x8D";
    for (int i = 0; i < 100'000; ++i) jamo += "\u1100";
    for (int i = 0; i < 50'000; ++i) thumbs += "\u200D\xF0\x9F\x91\x8D";
    for (const std::string& one : {jamo, thumbs}) {
        const std::string cut = text::boundedLine(one, size, width);
        const QString units = QString::fromStdString(cut);
        EXPECT_LE(units.size(), text::kMaxCharacterUnits);
        EXPECT_GT(units.size(), text::kMaxCharacterUnits - 2);
        EXPECT_EQ(units.toStdString(), cut); // whole code points only
    }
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
