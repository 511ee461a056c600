// Every parameter of the develop stages, and every global slider through the whole
// chain, reaches the cache key of the picture it makes.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "TestSupport/StandardStages.h"
#include "Engine/Develop/Adjustments.h"
#include "Engine/Develop/DevelopColorFilters.h"
#include "Engine/Develop/DevelopDetailFilters.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/FusedColorLookup.h"
#include "Engine/Lens/LensCorrectionNode.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/Retouch/SpotHealStage.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Platform/Raw/DetailFilters.h"
#include "TestSupport/KeySensitivity.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using P = std::vector<double>;

// Each case gives a name, starting parameters and a lambda that builds the stage's image from
// them. Where a fourth list is given, it has exactly one entry per parameter, for example ten for
// the ten tone-curve numbers. One shared helper then checks every case the same way.
TEST(DevelopNodeKey, EveryParameterOfEveryStageChangesTheKey) {
    // The ramp's last four rows carry colour, so colour stages have chroma to act on as well as
    // grey.
    const image::Image in = test::rampImage(48, 32);
    const test::KeyCase cases[] = {
        {"colour controls", {1.3, 0.8}, [&](const P& p) { return develop::colorControls(in, p[0], p[1]); }},
        {"vibrance", {0.4}, [&](const P& p) { return develop::vibrance(in, p[0]); }},
        {"tone curve",
         {0, 0.05, 0.25, 0.3, 0.5, 0.55, 0.75, 0.8, 1, 0.97},
         [&](const P& p) {
             // The ten numbers are read as five (input, output) pairs in order, so the first point
             // is (0, 0.05) and the last is (1, 0.97).
             return develop::toneCurve(in, {{{p[0], p[1]}, {p[2], p[3]}, {p[4], p[5]}, {p[6], p[7]}, {p[8], p[9]}}});
         },
         {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01}},
        {"temperature and tint",
         {5000, 0, 6500, 10},
         [&](const P& p) {
             // The first pair (5000, 0) and the second pair (6500, 10) each become one two-value
             // argument, with a step of 100 for each first value and 5 for each second.
             return develop::temperatureAndTint(in, {p[0], p[1]}, {p[2], p[3]});
         },
         {100, 5, 100, 5}},
        {"vignette",
         {24, 16, 20, 0.5, 0.5},
         [&](const P& p) { return develop::vignetteEffect(in, p[0], p[1], p[2], p[3], p[4]); }},
        {"sharpening (near)",
         {0.6, 1.0},
         [&](const P& p) { return develop::sharpenLuminance(in, p[0], p[1]); },
         {0.125, 0.25}},
        {"sharpening (wide)", {0.6, 4}, [&](const P& p) { return develop::sharpenLuminance(in, p[0], p[1]); }},
        {"edges", {4}, [&](const P& p) { return develop::edges(in, p[0]); }},
        {"decoder sharpening",
         {0.6, 1.0},
         [&](const P& p) { return raw::sharpened(in, float(p[0]), float(p[1])); },
         {0.125, -0.5}},
        {"flatness mask",
         {2, 3, 30, 20},
         [&](const P& p) {
             // All four rectangle fields come from the parameters, so the position and the size of
             // the region both take part, each with a step of 1.
             return develop::flatnessMask(in.clampedToExtent(), image::Rect{p[0], p[1], p[2], p[3]});
         },
         {1, 1, 1, 1}},
        {"lens corrections",
         {0.2, 0.1, -0.1, 0.3, 0.4, 0.5},
         [&](const P& p) {
             // The six parameters map in order onto the LensCorrections fields.
             return LensCorrectionNode::apply(LensCorrections{p[0], p[1], p[2], p[3], p[4], p[5]}, in);
         },
         {0.05, 0.05, 0.05, 0.05, 0.1, 0.1}}, // defringe keys on whole percent
        {"range selectivity",
         {0.2, 0.8, 0.25, 0.3, 0.6, 0.4, 0.2},
         [&](const P& p) {
             // Colour selection is switched on so that the colour target and tolerance take part,
             // not only the luminance window.
             RangeMaskSpec spec;
             spec.luminanceLow = p[0], spec.luminanceHigh = p[1], spec.smoothness = p[2];
             spec.colorEnabled = true, spec.colorTarget = NormColor{p[3], p[4], p[5]}, spec.colorTolerance = p[6];
             // The result is dereferenced directly, so the case relies on selectivity producing an
             // image for this spec.
             return *RangeMaskProcessor::selectivity(spec, in);
         },
         {0.05, -0.05, 0.05, 0.05, 0.05, 0.05, 0.05}},
        {"mask term",
         {0.4, 0.6, 0.2, 0.3, 0.5, 10},
         [&](const P& p) {
             RadialMask radial;
             radial.center = NormPoint(p[0], p[1]);
             // The rotation is in degrees and gets a step of 5, while the normalised fields get
             // 0.05.
             radial.radiusX = p[2], radial.radiusY = p[3], radial.feather = p[4], radial.rotationDegrees = p[5];
             return Masks::maskImage(MaskSpec(radial), in.extent(), std::nullopt, std::nullopt).mask;
         },
         {0.05, 0.05, 0.05, 0.05, 0.05, 5}},
        {"spots",
         {0.3, 0.4, 0.7, 0.6, 0.1},
         [&](const P& p) {
             SpotEdit spot;
             spot.target = NormPoint(p[0], p[1]), spot.source = NormPoint(p[2], p[3]), spot.radius = p[4];
             // Clone mode is fixed, so only the spot's positions and radius are varied.
             spot.mode = SpotMode::clone;
             return SpotHeal::apply({spot}, in).image;
         },
         {0.05, 0.05, 0.05, 0.05, 0.02}},
    };
    // Every case is checked independently, one parameter at a time, by the shared helper.
    for (const test::KeyCase& c : cases) test::expectEveryParameterChangesTheKey(c);
}

// Each global slider, moved on its own from a setting where every stage is on, changes
// the key of the developed picture: no slider can reach the pixels behind the cache's
// back.
TEST(DevelopNodeKey, EverySliderChangesTheKeyOfTheDevelopedPicture) {
    // Every slider is checked on the same small picture, so the digests differ only by the recipe.
    const image::Image in = test::rampImage(48, 32);
    const auto& sliders = AdjustmentDescriptor::all();
    EditRecipe base;
    for (const AdjustmentDescriptor& d : sliders)
        d.field(base.global) = d.range.lowerBound + 0.3 * (d.range.upperBound - d.range.lowerBound);
    auto developed = [&](const EditRecipe& r) {
        // Only the digest of the developed image is compared. The graph is never rendered to
        // pixels here.
        return EditEngine::render(r, in, SubjectMasks::none(), nullptr, nullptr, {test::standardStages()}).digest();
    };
    const image::Digest before = developed(base);
    // Building the same recipe twice gives equal digests, so the inequalities below can only come
    // from the moved slider.
    EXPECT_EQ(before, developed(base));
    for (const AdjustmentDescriptor& d : sliders) {
        EditRecipe moved = base;
        // Moving the slider to 45% changes only that one field. With a range of -1 to 1 it goes
        // from -0.4 to -0.1.
        d.field(moved.global) = d.range.lowerBound + 0.45 * (d.range.upperBound - d.range.lowerBound);
        EXPECT_NE(developed(moved), before) << d.name << " is missing from the key";
    }
}

// Every setting of the colour stages the one lookup stands for, moved on its own from a
// recipe where all of them are on, changes the key of the developed picture: the lookup's
// cube is found by what it was sampled from, never by an older recipe's.
TEST(DevelopNodeKey, EveryColourStageSettingChangesTheKeyThroughTheLookup) {
    const test::TempDir dir;
    // lutA's table is the `cube` text, and lutB differs from it only in its last entry. That makes
    // the "lut file" move change the table's contents as well as its path.
    const std::string cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const auto lutA = dir.write("a.cube", cube);
    const auto lutB = dir.write("b.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 0.9\n");
    const image::Image in = test::rampImage(48, 32);
    EditRecipe base;
    // Band 2, monochrome, the master curve, shadow grading and a LUT at 0.7 are all set, so every
    // setting moved below starts from an active stage.
    base.global.hsl.bands[2] = HSLBand(0.2, 0.1, -0.1);
    base.global.hsl.monochrome = 0.2;
    base.global.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.6), CurvePoint(1, 1)});
    base.global.colorGrading.shadows = ColorGradeZone(200, 0.3, 0);
    base.lut = LUTRef(lutA.string(), 0.7);
    auto steps = [](const EditRecipe& r) {
        return FusedColorLookup::ColorSteps{r.global.toneCurve, r.global.colorGrading, nullptr, 1};
    };
    // Stopping here if the fused lookup does not apply keeps the test from passing through some
    // other colour path.
    ASSERT_TRUE(FusedColorLookup::fuses(steps(base)));
    auto developed = [&](const EditRecipe& r) {
        return EditEngine::render(r, in, SubjectMasks::none(), nullptr, nullptr, {test::standardStages()}).digest();
    };
    // Only the digest of the developed image is compared. The graph is never rendered to pixels
    // here.
    const image::Digest before = developed(base);
    // Building the same recipe twice gives equal digests, so the inequalities below can only come
    // from the single move.
    EXPECT_EQ(before, developed(base));
    const std::vector<std::pair<std::string, std::function<void(EditRecipe&)>>> moves = {
        {"hsl hue", [](EditRecipe& r) { r.global.hsl.bands[2].hue = 0.25; }},
        {"hsl saturation", [](EditRecipe& r) { r.global.hsl.bands[2].saturation = 0.15; }},
        {"hsl luminance", [](EditRecipe& r) { r.global.hsl.bands[2].luminance = -0.05; }},
        {"another hsl band", [](EditRecipe& r) { r.global.hsl.bands[5] = HSLBand(0, 0.1, 0); }},
        {"black and white", [](EditRecipe& r) { r.global.hsl.monochrome = 0.3; }},
        {"master curve point",
         [](EditRecipe& r) {
             r.global.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.61), CurvePoint(1, 1)});
         }},
        {"blue curve",
         [](EditRecipe& r) {
             r.global.toneCurve.blue = ToneCurveChannel({CurvePoint(0, 0.02), CurvePoint(1, 1)});
         }},
        {"grading hue", [](EditRecipe& r) { r.global.colorGrading.shadows.hue = 210; }},
        {"grading midtones", [](EditRecipe& r) { r.global.colorGrading.midtones = ColorGradeZone(30, 0.2, 0); }},
        {"grading balance", [](EditRecipe& r) { r.global.colorGrading.balance = 0.2; }},
        {"grading blending", [](EditRecipe& r) { r.global.colorGrading.blending = 0.6; }},
        {"lut amount", [](EditRecipe& r) { r.lut->amount = 0.75; }},
        {"lut file", [&](EditRecipe& r) { r.lut->path = lutB.string(); }},
        {"no lut", [](EditRecipe& r) { r.lut.reset(); }},
    };
    // Each move is applied to a fresh copy of base, so it is tested on its own.
    for (const auto& [name, move] : moves) {
        EditRecipe moved = base;
        move(moved);
        EXPECT_NE(developed(moved), before) << name << " is missing from the key";
    }
}

} // namespace
} // namespace vesk
