/*
 * Checks watermark geometry, settings and drawing. WatermarkLayout derives the inset, text width
 * and font sizes from the image size and places boxes in the safe area. WatermarkSpec chooses and
 * trims the text, decides whether there is anything to draw, and reads JSON tolerantly.
 * WatermarkOverlay::fit picks a font size and box by measuring text, and apply draws onto an
 * image. Fixture tests need a Qt GUI application and text measurement before fitting or drawing.
 * Pixel checks render black images to floats and measure where the red channel lights up.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <limits>

#include "Engine/Export/Watermark.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Text/TextLine.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/Numbers.h"

using namespace vesk;

namespace {

using vesk::test::kNaN;

// SetUp creates the Qt GUI application and stops the test if text measurement is unavailable. The
// geometry and JSON tests need neither, so they use plain TEST.
struct Watermark : ::testing::Test {
    void SetUp() override {
        test::qtApplication<QGuiApplication>();
        ASSERT_TRUE(text::isAvailable());
    }
};

// Cropping the constant colour gives the finite w×h extent that layout and drawing need.
image::Image black(int w, int h) { return image::Image::constant({0, 0, 0, 1}).cropped(image::Rect(0, 0, w, h)); }

// The lit pixels' bounds in the top-left, y-down frame: x0, y0, x1, y1 (exclusive), and
// the brightest red value.
struct Lit {
    // The bounds start at their extremes so the first lit pixel sets all four. An image with
    // nothing lit leaves x1 at -1, below x0.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    float brightest = 0;
};
Lit litArea(const image::Image& img) {
    auto px = image::RenderContext::shared().renderFloat(img, image::RenderContext::wholeRegion(img));
    Lit l;
    // If rendering fails, the returned Lit has no bounds and brightest 0, so the drawing checks
    // fail.
    if (!px) return l;
    for (int y = 0; y < px->height; ++y)
        for (int x = 0; x < px->width; ++x) {
            const float v = px->at(x, y)[0];
            l.brightest = std::max(l.brightest, v);
            // Only the red channel is read. The 0.02 threshold keeps near-black pixels out of the
            // bounds.
            if (v > 0.02f) {
                l.x0 = std::min(l.x0, x), l.y0 = std::min(l.y0, y);
                l.x1 = std::max(l.x1, x + 1), l.y1 = std::max(l.y1, y + 1);
            }
        }
    return l;
}

// Builds an enabled spec, by default fully opaque in the bottom-right corner.
WatermarkSpec spec(std::string text, double opacity = 1, WatermarkPosition p = WatermarkPosition::bottomRight) {
    WatermarkSpec s;
    s.enabled = true;
    s.text = std::move(text);
    s.opacity = opacity;
    s.position = p;
    return s;
}

} // namespace

TEST(WatermarkLayout, SizesFollowTheShorterSide) {
    struct Case {
        WatermarkSize image;
        double inset, maxWidth, preferred, minimum;
    };
    // Traced on the shorter side: 4000 gives inset 120, preferred size 160 and minimum 48, with
    // max width 6000 − 2×120 = 5760. 300 gives inset 9, preferred 12 and max 382, with the minimum
    // held at 8. At 100 both sizes are 8. A zero or NaN width gives 0 inset and 0 width.
    const Case cases[] = {
        {{6000, 4000}, 120, 5760, 160, 48}, {{400, 300}, 9, 382, 12, 8},
        {{200, 100}, 3, 194, 8, 8},         {{0, 100}, 0, 0, 8, 8},
        {{kNaN, 100}, 0, 0, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(WatermarkLayout::inset(c.image), c.inset);
        EXPECT_DOUBLE_EQ(WatermarkLayout::maxTextWidth(c.image), c.maxWidth);
        EXPECT_DOUBLE_EQ(WatermarkLayout::preferredFontSize(c.image), c.preferred);
        EXPECT_DOUBLE_EQ(WatermarkLayout::minimumFontSize(c.image), c.minimum);
    }
    // A negative second argument resolves to the floor size of 8.
    EXPECT_DOUBLE_EQ(WatermarkLayout::fontSize({6000, 4000}, -1), 8);
}

TEST(WatermarkLayout, BoxesSitInTheSafeArea) {
    const WatermarkSize image{1000, 500}; // inset 15, safe area 970 × 470
    const WatermarkSize box{100, 20};
    struct Case {
        WatermarkPosition p;
        WatermarkRect expected;
    };
    // Traced: topCenter x = 15 + (970 − 100)/2 = 450, right x = 15 + 970 − 100 = 885, bottom y =
    // 15 + 470 − 20 = 465.
    const Case cases[] = {
        {WatermarkPosition::topLeft, {15, 15, 100, 20}},        {WatermarkPosition::topCenter, {450, 15, 100, 20}},
        {WatermarkPosition::topRight, {885, 15, 100, 20}},      {WatermarkPosition::bottomLeft, {15, 465, 100, 20}},
        {WatermarkPosition::bottomCenter, {450, 465, 100, 20}}, {WatermarkPosition::bottomRight, {885, 465, 100, 20}},
    };
    for (const Case& c : cases) EXPECT_EQ(WatermarkLayout::rect(box, image, c.p), c.expected) << rawValue(c.p);
    // A box larger than the safe area is clamped to the whole 970×470 area.
    EXPECT_EQ(WatermarkLayout::rect({5000, 900}, image, WatermarkPosition::topLeft), (WatermarkRect{15, 15, 970, 470}));
    // A NaN or negative box, or an image with no width, gives an empty rect.
    EXPECT_EQ(WatermarkLayout::rect({kNaN, 1}, image, WatermarkPosition::topLeft), WatermarkRect{});
    EXPECT_EQ(WatermarkLayout::rect({-1, 1}, image, WatermarkPosition::topLeft), WatermarkRect{});
    EXPECT_EQ(WatermarkLayout::rect(box, {0, 500}, WatermarkPosition::topLeft), WatermarkRect{});
}

TEST(WatermarkSpecTest, TextSelectionAndEffectiveness) {
    // A newline becomes a space, and the ends are trimmed of spaces, tabs and a UTF-8 no-break
    // space.
    EXPECT_EQ(spec("two\nwords").resolvedText(std::nullopt), "two words");
    EXPECT_EQ(spec(" \t\xC2\xA0 Ada \n").resolvedText(std::nullopt), "Ada");
    WatermarkSpec exif = spec("typed");
    exif.useExifCopyright = true;
    EXPECT_EQ(exif.resolvedText(std::string(" (c) Ada ")), "(c) Ada");
    // With useExifCopyright set and no EXIF text, there is nothing to draw; the typed text is not
    // used instead.
    EXPECT_FALSE(exif.isEffective(std::nullopt)); // the typed text is not used instead
    struct Case {
        WatermarkSpec s;
        bool effective;
    };
    WatermarkSpec disabled = spec("x");
    disabled.enabled = false;
    // To be effective, a spec must be enabled, have non-blank text and a positive opacity. NaN
    // does not count as positive, and 3 does.
    const Case cases[] = {{spec(" \n\n  "), false}, {disabled, false},        {spec("x", 0), false},
                          {spec("x", -0.3), false}, {spec("x", kNaN), false}, {spec("x", 3), true}};
    for (const Case& c : cases) EXPECT_EQ(c.s.isEffective(std::nullopt), c.effective) << c.s.opacity;
    // make turns a NaN opacity into 0.45 and clamps 3 to 1. clampedOpacity instead maps NaN to 0.
    EXPECT_EQ(WatermarkSpec::make(true, "", kNaN, WatermarkPosition::topLeft, false).opacity, 0.45);
    EXPECT_EQ(WatermarkSpec::make(true, "", 3, WatermarkPosition::topLeft, false).opacity, 1.0);
    EXPECT_EQ(spec("x", kNaN).clampedOpacity(), 0.0);
    EXPECT_EQ(spec("x", 3).clampedOpacity(), 1.0);
}

TEST_F(Watermark, FitUsesThePreferredSizeOrShrinksThenCuts) {
    const WatermarkOverlay::Fit shortFit = WatermarkOverlay::fit("© Ada", {6000, 4000});
    EXPECT_EQ(shortFit.fontSize, 160);
    EXPECT_FALSE(shortFit.truncated);
    EXPECT_GT(shortFit.size.width, 300);
    EXPECT_LT(shortFit.size.width, 600);

    // Too wide at every size: down to the minimum in 0.5 steps, then cut to the width.
    const std::string longText(2000, 'M');
    // The 2000 Ms overflow even at the minimum 48, so the box is cut to the full 5760 width and
    // flagged as truncated.
    const WatermarkOverlay::Fit cut = WatermarkOverlay::fit(longText, {6000, 4000});
    EXPECT_EQ(cut, (WatermarkOverlay::Fit{48, {5760, cut.size.height}, true}));
    // A text that fits only a little smaller stops shrinking at the first size that fits.
    const auto width160 = text::measureLine("Vesk", 160)->width;
    const WatermarkOverlay::Fit shrunk = WatermarkOverlay::fit("Vesk", {width160 * 0.9 + 24, 800});
    EXPECT_LT(shrunk.fontSize, 32);
    EXPECT_GE(shrunk.fontSize, WatermarkLayout::minimumFontSize({width160 * 0.9 + 24, 800}));
    EXPECT_FALSE(shrunk.truncated);
    // For 200 × 100 both sizes are 8: the font never shrinks.
    EXPECT_EQ(WatermarkOverlay::fit(longText, {200, 100}).fontSize, 8);
    // Empty text or no room: the preferred size and an empty box.
    EXPECT_EQ(WatermarkOverlay::fit("", {6000, 4000}), (WatermarkOverlay::Fit{160, {0, 0}, false}));
    // With no width, the size falls to the floor of 8 and the box is empty.
    EXPECT_EQ(WatermarkOverlay::fit("x", {0, 4000}), (WatermarkOverlay::Fit{8, {0, 0}, false}));
}

TEST_F(Watermark, AnUntrustedLongTextFitsAsItsVisiblePartDoes) {
    // A megabyte of copyright text is cut before fitting; the result is that of a
    // text just long enough to overflow at the smallest size.
    const std::string huge(1 << 20, 'a');
    const std::string enough(400, 'a');
    // A megabyte of text must give the same fit as 400 characters, which already overflow 382
    // pixels at the smallest size.
    EXPECT_EQ(WatermarkOverlay::fit(huge, {400, 300}), WatermarkOverlay::fit(enough, {400, 300}));
}

TEST_F(Watermark, CharactersThatDrawNothingNeitherMoveNorGrowTheText) {
    // A copyright notice sown with zero-width and control characters fits and draws
    // exactly as its visible characters do, however many there are.
    std::string sown;
    for (char c : std::string("(c) 2026 Ada Example")) {
        sown += c;
        // A zero-width space, a word joiner and a control byte are inserted 2000 times after every
        // visible character.
        for (int i = 0; i < 2000; ++i) sown += "\u200B\u2060\x01";
    }
    const image::Image img = black(400, 300);
    for (const WatermarkSize size : {WatermarkSize{400, 300}, WatermarkSize{6000, 4000}})
        EXPECT_EQ(WatermarkOverlay::fit(sown, size), WatermarkOverlay::fit("(c) 2026 Ada Example", size));
    const auto drawn = [&](const std::string& text) {
        const image::Image marked = WatermarkOverlay::apply(spec(text), img, std::nullopt);
        return *image::RenderContext::shared().renderFloat(marked, image::RenderContext::wholeRegion(marked));
    };
    // The rendered pixel buffers must match exactly, not just the fit.
    EXPECT_EQ(drawn(sown).pixels, drawn("(c) 2026 Ada Example").pixels);
    // Nothing but such characters draws nothing.
    EXPECT_TRUE(WatermarkOverlay::apply(spec("\u200B\u200E\uFEFF"), img, std::nullopt).isSameAs(img));
}

TEST_F(Watermark, NothingToDrawReturnsTheSameImage) {
    const image::Image img = black(400, 300);
    WatermarkSpec disabled = spec("x");
    disabled.enabled = false;
    // Blank text, disabled, zero, negative or NaN opacity all leave the input image as it is.
    for (const WatermarkSpec& s : {spec(" \n "), disabled, spec("x", 0), spec("x", -0.3), spec("x", kNaN)})
        EXPECT_TRUE(WatermarkOverlay::apply(s, img, std::nullopt).isSameAs(img));
    const image::Image infinite = image::Image::constant({0, 0, 0, 1});
    EXPECT_TRUE(WatermarkOverlay::apply(spec("x"), infinite, std::nullopt).isSameAs(infinite));
    WatermarkSpec exif = spec("typed");
    exif.useExifCopyright = true;
    // EXIF text chosen but absent also draws nothing.
    EXPECT_TRUE(WatermarkOverlay::apply(exif, img, std::nullopt).isSameAs(img));
}

TEST_F(Watermark, DrawsInsideTheInsetCornersAtTheGivenOpacity) {
    const image::Image img = black(400, 300); // inset 9, font 12
    const Lit topLeft = litArea(WatermarkOverlay::apply(spec("HHHH", 1, WatermarkPosition::topLeft), img, {}));
    // The small tolerances beyond the inset allow for the blank edge of each glyph.
    EXPECT_GE(topLeft.x0, 9);
    EXPECT_LE(topLeft.x0, 11);
    EXPECT_GE(topLeft.y0, 9);
    EXPECT_LE(topLeft.y0, 13);
    EXPECT_NEAR(topLeft.brightest, 1.0f, 0.02f);
    const Lit bottomRight = litArea(WatermarkOverlay::apply(spec("HHHH", 1), img, {}));
    EXPECT_LE(bottomRight.x1, 400 - 9);
    EXPECT_GE(bottomRight.x1, 400 - 12);
    // The capitals stand on the baseline, a descent above the box's lower edge.
    EXPECT_LE(bottomRight.y1, 300 - 9 - 1);
    EXPECT_GE(bottomRight.y1, 300 - 9 - 5);
    // An opacity of 3 (from stored settings) draws fully opaque; 0.5 at half, composited
    // in linear light.
    EXPECT_NEAR(litArea(WatermarkOverlay::apply(spec("HHHH", 3), img, {})).brightest, 1.0f, 0.02f);
    // Half opacity over black in linear light gives about 0.5 at the brightest pixel.
    EXPECT_NEAR(litArea(WatermarkOverlay::apply(spec("HHHH", 0.5), img, {})).brightest, 0.5f, 0.03f);
    // The result keeps the image's extent.
    EXPECT_EQ(WatermarkOverlay::apply(spec("HHHH"), img, {}).extent(), img.extent());
}

TEST_F(Watermark, ATooLongTextIsCutAtTheSafeAreasEdge) {
    const image::Image img = black(400, 300);
    const Lit l =
        litArea(WatermarkOverlay::apply(spec(std::string(300, 'H'), 1, WatermarkPosition::bottomLeft), img, {}));
    EXPECT_GE(l.x0, 9);
    EXPECT_LE(l.x1, 400 - 9);
    EXPECT_GE(l.x1, 400 - 9 - 8); // whole letters up to the edge, no ellipsis gap
}

// toJson writes all five keys and the position as its raw name. fromJson rejects anything that is
// not an object. A bad position or a non-numeric opacity falls back to the off spec's values,
// while enabled is still read.
TEST(WatermarkJson, WritesAllKeysAndReadsTolerantly) {
    const WatermarkSpec s = WatermarkSpec::make(true, "t", 0.3, WatermarkPosition::topRight, true);
    const json::Value v = s.toJson();
    for (const char* key : {"enabled", "text", "opacity", "position", "useExifCopyright"}) EXPECT_TRUE(v.contains(key));
    EXPECT_EQ(v["position"], "topRight");
    EXPECT_EQ(*WatermarkSpec::fromJson(v), s);
    EXPECT_FALSE(WatermarkSpec::fromJson(json::Value::array()));
    EXPECT_FALSE(WatermarkSpec::fromJson(json::Value("text")));
    const auto partial =
        WatermarkSpec::fromJson(json::Value{{"enabled", true}, {"position", "nowhere"}, {"opacity", "x"}});
    ASSERT_TRUE(partial);
    WatermarkSpec expected = WatermarkSpec::off();
    expected.enabled = true;
    EXPECT_EQ(*partial, expected);
}
