/*
 * Checks the colour stages of ColorStages (HSL, tone curve, colour grading and 3D LUT) on an image
 * whose extent is moved off the origin. Settings that change nothing must return the input handle.
 * Any real setting must produce a new image with the same extent that differs visibly. The HSL
 * monochrome amount must render exactly like the global saturation slider taken down by that
 * amount.
 */
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/Adjustments.h"
#include "Engine/Develop/ColorStages.h"

namespace vesk {
namespace {

// A named stage, applied to one input image.
struct StageCase {
    std::string name;
    std::function<image::Image(const image::Image&)> apply;
};

// A picture whose extent does not start at the origin.
image::Image offsetRamp() { return test::rampImage(32, 8).translated(7, -3); }

TEST(ColorStages, NeutralSettingsReturnTheInputHandle) {
    ColorGradingAdjustments gradingControlsOnly;
    gradingControlsOnly.balance = 0.7; // balance and blending alone never cause work
    gradingControlsOnly.blending = 0.1;
    // A zero monochrome amount with default bands still counts as neutral.
    HSLAdjustments bandsZero;
    bandsZero.monochrome = 0;
    const std::vector<StageCase> cases = {
        {"hsl", [&](const image::Image& in) { return ColorStages::applyHSL(bandsZero, in); }},
        {"tone curve", [](const image::Image& in) { return ColorStages::applyToneCurve(ToneCurveAdjustments(), in); }},
        {"grading", [&](const image::Image& in) { return ColorStages::applyColorGrading(gradingControlsOnly, in); }},
        {"no lut", [](const image::Image& in) { return ColorStages::applyLUT(nullptr, in); }},
    };
    // The translated ramp catches a stage that hands back a different image for a non-origin
    // extent.
    const image::Image in = offsetRamp();
    for (const auto& c : cases) EXPECT_TRUE(c.apply(in).isSameAs(in)) << c.name;
}

TEST(ColorStages, EveryCubeStageKeepsTheInputExtent) {
    HSLAdjustments hsl;
    // The orange band and monochrome give HSL work; each setting below likewise moves its stage
    // away from neutral.
    hsl[HSLAdjustments::Band::orange] = HSLBand(0.5, 0.2, 0);
    hsl.monochrome = 0.5;
    ToneCurveAdjustments curves;
    curves.master = ToneCurveChannel({CurvePoint(0, 0.1), CurvePoint(1, 0.9)});
    ColorGradingAdjustments grading;
    grading.shadows = ColorGradeZone(200, 0.5, 0.1);
    // A size-2 cube parsed from text; the parse must succeed before the cube is shared.
    auto lut = CubeLUT::fromText("LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
    ASSERT_TRUE(lut.hasValue());
    // The cube is moved into a shared const pointer, the form applyLUT takes.
    const auto shared = std::make_shared<const CubeLUT>(std::move(lut).value());
    const std::vector<StageCase> cases = {
        {"hsl", [&](const image::Image& in) { return ColorStages::applyHSL(hsl, in); }},
        {"tone curve", [&](const image::Image& in) { return ColorStages::applyToneCurve(curves, in); }},
        {"grading", [&](const image::Image& in) { return ColorStages::applyColorGrading(grading, in); }},
        {"lut", [&](const image::Image& in) { return ColorStages::applyLUT(shared, in); }},
    };
    const image::Image in = offsetRamp();
    for (const auto& c : cases) {
        const image::Image out = c.apply(in);
        // Each stage must return a new image, keep the translated extent and change some channel
        // by more than 0.01.
        EXPECT_FALSE(out.isSameAs(in)) << c.name;
        EXPECT_EQ(out.extent(), in.extent()) << c.name;
        const auto before = test::renderWhole(in), after = test::renderWhole(out);
        EXPECT_GT(test::maxDifference(before, after), 0.01) << c.name;
    }
}

TEST(ColorStages, BlackAndWhiteIsTheGlobalSaturationTakenDownByTheAmount) {
    const image::Image in = offsetRamp();
    // Amount 3 checks values past 1.
    for (double amount : {0.25, 1.0, 3.0}) {
        HSLAdjustments hsl;
        hsl.monochrome = amount;
        GlobalAdjustments desaturate;
        // Saturation is held at −1, so monochrome 3 must render like monochrome 1.
        desaturate.saturation = -std::min(amount, 1.0);
        // The two renders must match exactly, with a difference of 0.
        EXPECT_EQ(test::maxDifference(test::renderWhole(ColorStages::applyHSL(hsl, in)),
                                      test::renderWhole(Adjustments::apply(desaturate, in))),
                  0)
            << amount;
    }
}

} // namespace
} // namespace vesk
