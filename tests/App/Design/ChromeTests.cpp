/*
 * Tests the chrome look helpers. They cover each tone's white colour and opacity under standard
 * and increased contrast, and the priority by which the surface policy is chosen. They also cover
 * the fill and border each accessibility combination yields, the rounded and capsule outlines, and
 * the fixed card and primary button looks. Expected colours are taken from Theme tokens and
 * chromeToneOpacity wherever the code under test draws on them, so the tests hold if a token
 * changes.
 */
#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Compares channels as 0 to 1 floats with a 1e-4 tolerance, because QColor stores integer channels
// and a float read back is rounded.
void expectColour(const QColor& c, double r, double g, double b, double a) {
    EXPECT_NEAR(c.redF(), r, 1e-4);
    EXPECT_NEAR(c.greenF(), g, 1e-4);
    EXPECT_NEAR(c.blueF(), b, 1e-4);
    EXPECT_NEAR(c.alphaF(), a, 1e-4);
}

// Increased contrast never lowers an opacity: every tone is strictly stronger, stays
// visible and below opaque, and its colour is white at exactly that opacity.
TEST(ChromeTone, IncreasedContrastRaisesEveryOpacity) {
    for (const ChromeTone tone :
         {ChromeTone::supportingText, ChromeTone::icon, ChromeTone::track, ChromeTone::detent, ChromeTone::hairline}) {
        // Traces the enum as a number, so a failing iteration names its tone.
        SCOPED_TRACE(int(tone));
        const double standard = chromeToneOpacity(tone, false), increased = chromeToneOpacity(tone, true);
        EXPECT_GT(standard, 0.0);
        EXPECT_GT(increased, standard);
        EXPECT_LT(increased, 1.0);
        expectColour(chromeToneColor(tone, false), 1, 1, 1, standard);
        expectColour(chromeToneColor(tone, true), 1, 1, 1, increased);
    }
    // Supporting text stays the caption's tone, and under increased contrast the label's.
    EXPECT_NEAR(chromeToneOpacity(ChromeTone::supportingText, false), Theme::caption().alphaF(), 1e-4);
    EXPECT_NEAR(chromeToneOpacity(ChromeTone::supportingText, true), Theme::label().alphaF(), 1e-4);
}

TEST(ChromeSurfacePolicy, ContrastBeatsTransparencyBeatsGlassBeatsMaterial) {
    struct Case {
        bool glass, reduce, contrast;
        ChromeSurfacePolicy expected;
    };
    using P = ChromeSurfacePolicy;
    // All eight flag combinations are listed. Contrast wins in every row where it is set. Without
    // contrast, reduce gives opaque. Otherwise the glass flag picks glass over material: for
    // example, glass=true with reduce=true gives opaque.
    const Case cases[] = {
        {false, false, false, P::material},
        {true, false, false, P::glass},
        {false, true, false, P::opaque},
        {true, true, false, P::opaque},
        {false, false, true, P::highContrastOpaque},
        {true, false, true, P::highContrastOpaque},
        {false, true, true, P::highContrastOpaque},
        {true, true, true, P::highContrastOpaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.glass << c.reduce << c.contrast);
        // The argument order is glass, reduce, contrast, matching the Case fields.
        EXPECT_EQ(resolveChromeSurfacePolicy(c.glass, c.reduce, c.contrast), c.expected);
    }
}

TEST(ChromeSurface, LookPerSettings) {
    // Standard: glass, translucent, no border of its own.
    const ChromeSurfaceLook glass = chromeSurfaceLook(false, false);
    EXPECT_EQ(glass.policy, ChromeSurfacePolicy::glass);
    EXPECT_FALSE(glass.border.has_value());
    EXPECT_LT(glass.fill.alphaF(), 1.0);

    // Reduce transparency: opaque panel colour with the 1-point hairline.
    const ChromeSurfaceLook opaque = chromeSurfaceLook(false, true);
    EXPECT_EQ(opaque.policy, ChromeSurfacePolicy::opaque);
    EXPECT_EQ(opaque.fill, Theme::panelBG());
    ASSERT_TRUE(opaque.border.has_value());
    // The opaque border is the hairline tone at standard opacity and 1 point wide.
    expectColour(opaque.border->colour, 1, 1, 1, chromeToneOpacity(ChromeTone::hairline, false));
    EXPECT_EQ(opaque.border->width, 1.0);

    // Increase contrast, with or without reduced transparency: the stronger border.
    for (const bool reduce : {false, true}) {
        const ChromeSurfaceLook high = chromeSurfaceLook(true, reduce);
        EXPECT_EQ(high.policy, ChromeSurfacePolicy::highContrastOpaque);
        EXPECT_EQ(high.fill, Theme::panelBG());
        ASSERT_TRUE(high.border.has_value());
        expectColour(high.border->colour, 1, 1, 1, chromeToneOpacity(ChromeTone::hairline, true));
        // The high-contrast border must be wider than the 1-point opaque border, not merely more
        // opaque.
        EXPECT_GT(high.border->width, opaque.border->width);
    }
}

TEST(ChromeSurface, BackgroundOfTranslucentPoliciesKeepsTheHairline) {
    for (const auto policy : {ChromeSurfacePolicy::glass, ChromeSurfacePolicy::material}) {
        // chromeSurfaceBackground starts from a policy rather than the settings. Unlike the look
        // for standard glass, both translucent policies here come with the hairline.
        const ChromeSurfaceLook look = chromeSurfaceBackground(policy);
        EXPECT_LT(look.fill.alphaF(), 1.0);
        ASSERT_TRUE(look.border.has_value());
        expectColour(look.border->colour, 1, 1, 1, chromeToneOpacity(ChromeTone::hairline, false));
        EXPECT_EQ(look.border->width, 1.0);
    }
}

TEST(ChromeSurface, ShapePaths) {
    const QRectF rect(0, 0, 200, 60);
    // A rounded rectangle of radius 16 leaves its corner empty 4 points in...
    const QPainterPath rounded = chromeSurfacePath(rect, ChromeSurfaceShape::roundedRect);
    EXPECT_FALSE(rounded.contains(QPointF(3, 3)));
    EXPECT_TRUE(rounded.contains(QPointF(8, 8)));
    // ...while a capsule is round over the whole height.
    const QPainterPath capsule = chromeSurfacePath(rect, ChromeSurfaceShape::capsule);
    // A capsule's radius is half the height, 30. The point (8,8) lies about 31.1 from (30,30), so
    // it is outside the end cap.
    EXPECT_FALSE(capsule.contains(QPointF(8, 8)));
    EXPECT_TRUE(capsule.contains(QPointF(30, 30)));
    // A zero-width rectangle yields an empty path rather than a degenerate shape.
    EXPECT_TRUE(chromeSurfacePath(QRectF(0, 0, 0, 10), ChromeSurfaceShape::capsule).isEmpty());
}

TEST(Card, ChangesOnlyWithContrast) {
    const CardLook standard = cardLook(false);
    EXPECT_EQ(standard.fill, Theme::surface());
    expectColour(standard.border.colour, 1, 1, 1, chromeToneOpacity(ChromeTone::hairline, false));
    EXPECT_EQ(standard.border.width, 1.0);

    // Increased contrast: opaque, and a border that is never fainter nor thinner.
    const CardLook high = cardLook(true);
    // Under increased contrast the card fill switches from the translucent surface to the opaque
    // panel colour.
    EXPECT_EQ(high.fill, Theme::panelBG());
    expectColour(high.border.colour, 1, 1, 1, chromeToneOpacity(ChromeTone::hairline, true));
    EXPECT_GT(high.border.colour.alphaF(), standard.border.colour.alphaF());
    EXPECT_GT(high.border.width, standard.border.width);

    EXPECT_EQ(CardLook::radius, Theme::Radius::card);
    // QMarginsF is left, top, right, bottom: 12 points at the sides and 11 above and below.
    EXPECT_EQ(CardLook::padding(), QMarginsF(12, 11, 12, 11));
}

TEST(PrimaryButton, Look) {
    // The button text is black at 0.88 alpha, on an opaque accent fill.
    expectColour(PrimaryButtonLook::foreground(), 0, 0, 0, 0.88);
    EXPECT_EQ(PrimaryButtonLook::fill(), Theme::accent());
    // The shadow keeps the accent's hue at 35 percent alpha.
    expectColour(PrimaryButtonLook::shadow(), Theme::accent().redF(), Theme::accent().greenF(), Theme::accent().blueF(),
                 0.35);
    EXPECT_EQ(PrimaryButtonLook::padding(), QMarginsF(20, 9, 20, 9));
    EXPECT_EQ(PrimaryButtonLook::pressedOpacity, 0.82);
    // The helper takes a base font and must set pixel size 13 and DemiBold whatever the base
    // carries.
    const QFont font = PrimaryButtonLook::font(QFont());
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}

} // namespace
} // namespace vesk
