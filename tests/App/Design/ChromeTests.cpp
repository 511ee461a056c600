#include "App/Design/Chrome.h"
#include "App/Design/Theme.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

void expectColour(const QColor& c, double r, double g, double b, double a) {
    EXPECT_NEAR(c.redF(), r, 1e-4);
    EXPECT_NEAR(c.greenF(), g, 1e-4);
    EXPECT_NEAR(c.blueF(), b, 1e-4);
    EXPECT_NEAR(c.alphaF(), a, 1e-4);
}

TEST(ChromeTone, OpacitiesPerContrast) {
    struct Case {
        ChromeTone tone;
        double standard;
        double increased;
    };
    const Case cases[] = {
        {ChromeTone::supportingText, 0.48, 0.82}, {ChromeTone::icon, 0.45, 0.68},     {ChromeTone::track, 0.16, 0.38},
        {ChromeTone::detent, 0.22, 0.45},         {ChromeTone::hairline, 0.12, 0.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tone));
        EXPECT_DOUBLE_EQ(chromeToneOpacity(c.tone, false), c.standard);
        EXPECT_DOUBLE_EQ(chromeToneOpacity(c.tone, true), c.increased);
        expectColour(chromeToneColor(c.tone, true), 1, 1, 1, c.increased);
        expectColour(chromeToneColor(c.tone, false), 1, 1, 1, c.standard);
    }
}

TEST(ChromeSurfacePolicy, ContrastBeatsTransparencyBeatsGlassBeatsMaterial) {
    struct Case {
        bool glass, reduce, contrast;
        ChromeSurfacePolicy expected;
    };
    using P = ChromeSurfacePolicy;
    const Case cases[] = {
        {false, false, false, P::material},
        {true, false, false, P::liquidGlass},
        {false, true, false, P::opaque},
        {true, true, false, P::opaque},
        {false, false, true, P::highContrastOpaque},
        {true, false, true, P::highContrastOpaque},
        {false, true, true, P::highContrastOpaque},
        {true, true, true, P::highContrastOpaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.glass << c.reduce << c.contrast);
        EXPECT_EQ(resolveChromeSurfacePolicy(c.glass, c.reduce, c.contrast), c.expected);
    }
}

TEST(ChromeSurface, LookPerSettings) {
    // Standard: glass, translucent, no border of its own.
    const ChromeSurfaceLook glass = chromeSurfaceLook(false, false);
    EXPECT_EQ(glass.policy, ChromeSurfacePolicy::liquidGlass);
    EXPECT_FALSE(glass.border.has_value());
    EXPECT_LT(glass.fill.alphaF(), 1.0);

    // Reduce transparency: opaque panel colour with the 1-point hairline.
    const ChromeSurfaceLook opaque = chromeSurfaceLook(false, true);
    EXPECT_EQ(opaque.policy, ChromeSurfacePolicy::opaque);
    EXPECT_EQ(opaque.fill, Theme::panelBG());
    ASSERT_TRUE(opaque.border.has_value());
    expectColour(opaque.border->colour, 1, 1, 1, 0.12);
    EXPECT_EQ(opaque.border->width, 1.0);

    // Increase contrast, with or without reduced transparency: the stronger border.
    for (const bool reduce : {false, true}) {
        const ChromeSurfaceLook high = chromeSurfaceLook(true, reduce);
        EXPECT_EQ(high.policy, ChromeSurfacePolicy::highContrastOpaque);
        EXPECT_EQ(high.fill, Theme::panelBG());
        ASSERT_TRUE(high.border.has_value());
        expectColour(high.border->colour, 1, 1, 1, 0.45);
        EXPECT_EQ(high.border->width, 1.5);
    }
}

TEST(ChromeSurface, BackgroundOfTranslucentPoliciesKeepsTheHairline) {
    for (const auto policy : {ChromeSurfacePolicy::liquidGlass, ChromeSurfacePolicy::material}) {
        const ChromeSurfaceLook look = chromeSurfaceBackground(policy);
        EXPECT_LT(look.fill.alphaF(), 1.0);
        ASSERT_TRUE(look.border.has_value());
        expectColour(look.border->colour, 1, 1, 1, 0.12);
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
    EXPECT_FALSE(capsule.contains(QPointF(8, 8)));
    EXPECT_TRUE(capsule.contains(QPointF(30, 30)));
    EXPECT_TRUE(chromeSurfacePath(QRectF(0, 0, 0, 10), ChromeSurfaceShape::capsule).isEmpty());
}

TEST(Card, ChangesOnlyWithContrast) {
    const CardLook standard = cardLook(false);
    EXPECT_EQ(standard.fill, Theme::surface());
    expectColour(standard.border.colour, 1, 1, 1, 0.12);
    EXPECT_EQ(standard.border.width, 1.0);

    const CardLook high = cardLook(true);
    EXPECT_EQ(high.fill, Theme::panelBG());
    expectColour(high.border.colour, 1, 1, 1, 0.45);
    EXPECT_EQ(high.border.width, 1.5);

    EXPECT_EQ(CardLook::radius, Theme::Radius::card);
    EXPECT_EQ(CardLook::padding(), QMarginsF(12, 11, 12, 11));
}

TEST(PrimaryButton, Look) {
    expectColour(PrimaryButtonLook::foreground(), 0, 0, 0, 0.88);
    EXPECT_EQ(PrimaryButtonLook::fill(), Theme::accent());
    expectColour(PrimaryButtonLook::shadow(), Theme::accent().redF(), Theme::accent().greenF(), Theme::accent().blueF(),
                 0.35);
    EXPECT_EQ(PrimaryButtonLook::padding(), QMarginsF(20, 9, 20, 9));
    EXPECT_EQ(PrimaryButtonLook::pressedOpacity, 0.82);
    const QFont font = PrimaryButtonLook::font(QFont());
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}

} // namespace
} // namespace vesk
