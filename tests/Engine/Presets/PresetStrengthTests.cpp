/*
 * Tests for blending a photo's look toward a preset's look at a strength between 0 and 1. They
 * cover the fixed list of blendable fields, how a snapshot is written back into a recipe, which
 * differences cannot be blended and so switch as a whole, and how strengths are sanitised. They
 * also cover how each field kind interpolates and how tone curves are refitted. Most blends go
 * through `arm`, which uses the strength-drag write options. A session records what was last
 * written, so a later hand edit can be compared against it and released. The session then survives
 * a round trip through a memento.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Engine/Color/ToneCurveProcessor.h"
#include "Engine/Presets/BlendFieldId.h"
#include "Engine/Presets/PresetStrength.h"
#include "Engine/Presets/RecipeSyncPartition.h"

namespace vesk {
namespace {

using F = BlendFieldId;

// Takes `released` last with an empty default, unlike `blendLook`, so most cases pass only the two
// looks, the strength and the recipe that receives the write.
EditRecipe arm(const LookSnapshot& base, const LookSnapshot& target, double t, const EditRecipe& current,
               const BlendFieldSet& released = {}) {
    return blendLook(base, target, t, released, current, BlendWriteOptions::strengthDrag());
}

// A look that differs from the default in every field kind.
EditRecipe richRecipe() {
    EditRecipe r;
    r.global.exposureEV = 1;
    r.global.contrast = 0.4;
    r.global.sharpenRadius = 2.5;
    r.global.hsl.bands[2] = HSLBand(0.5, -0.25, 0.1);
    r.global.hsl.monochrome = 0.7;
    r.global.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0.1), CurvePoint(0.5, 0.6), CurvePoint(1, 0.9)});
    r.global.colorGrading.shadows = ColorGradeZone(200, 0.3, -0.1);
    r.global.colorGrading.balance = 0.2;
    r.lut = LUTRef("/looks/film.cube", 0.8);
    r.rawParams.boost = 0.5;
    r.rawParams.neutralTemperature = 5200;
    r.rawParams.neutralTint = 8;
    r.rawParams.lensCorrectionAuto = false;
    r.lens.distortion = 0.3;
    r.locals.push_back(LocalAdjustment("L1", "Sky", MaskSpec(RadialMask())));
    r.schemaVersion = 1;
    return r;
}

// The spot checks fix the layout: 19 global scalars (0–18), 8 HSL bands × 3 components (19–42),
// monochrome, 4 tone-curve channels (44–47), 3 grade zones, blending, balance, LUT, 5 RAW scalars
// (54–58), RAW white balance, lens auto, 6 lens scalars (61–66), then locals: 68 in all.
TEST(BlendFields, SixtyEightInTheirCanonicalOrder) {
    const auto& all = F::all();
    ASSERT_EQ(all.size(), 68u);
    EXPECT_EQ(all[0], F::globalScalar(GlobalBlendScalar::exposureEV));
    EXPECT_EQ(all[18], F::globalScalar(GlobalBlendScalar::vignette));
    EXPECT_EQ(all[19], F::hsl(HSLBlendBand::red, HSLBlendComponent::hue));
    EXPECT_EQ(all[42], F::hsl(HSLBlendBand::magenta, HSLBlendComponent::luminance));
    EXPECT_EQ(all[43], F::hslMonochrome());
    EXPECT_EQ(all[44], F::toneCurve(ToneCurveBlendChannel::master));
    EXPECT_EQ(all[48], F::colorGradeZone(ColorGradeBlendZone::shadows));
    EXPECT_EQ(all[51], F::colorGradeBlending());
    EXPECT_EQ(all[52], F::colorGradeBalance());
    EXPECT_EQ(all[53], F::lut());
    EXPECT_EQ(all[54], F::rawScalar(RAWBlendScalar::exposureEV));
    EXPECT_EQ(all[59], F::rawWhiteBalance());
    EXPECT_EQ(all[60], F::lensCorrectionAuto());
    EXPECT_EQ(all[66], F::lensScalar(LensBlendScalar::defringeGreen));
    EXPECT_EQ(all[67], F::locals());
    // A set built from the list is still 68 long, so no id appears twice.
    EXPECT_EQ(BlendFieldSet(all.begin(), all.end()).size(), 68u);
}

// The 19 global scalar key paths must match the tone partition entry for entry. The bindings must
// pair each scalar with its own key path in `allGlobalBlendScalars` order, so the two tables
// cannot drift apart.
TEST(BlendFields, GlobalBindingsFollowTheSyncPartitionInCaseOrder) {
    const auto paths = F::globalScalarKeyPaths();
    ASSERT_EQ(paths.size(), 19u);
    for (std::size_t i = 0; i < RecipeSyncPartition::tone.size(); ++i)
        EXPECT_EQ(paths[i], RecipeSyncPartition::tone[i]);
    const auto& bindings = F::globalBindings();
    ASSERT_EQ(bindings.size(), 19u);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        EXPECT_EQ(bindings[i].first, F::globalScalar(allGlobalBlendScalars[i]));
        EXPECT_EQ(bindings[i].second, F::keyPath(allGlobalBlendScalars[i]));
    }
    EXPECT_EQ(F::rawBindings().size(), 5u);
    EXPECT_EQ(F::lensBindings().back().first, F::lensScalar(LensBlendScalar::defringeGreen));
    EXPECT_EQ(rawValue(GlobalBlendScalar::denoiseDetail), "denoiseDetail");
    EXPECT_EQ(globalBlendScalarFromRawValue("vignette"), GlobalBlendScalar::vignette);
    // Raw-value lookups are case-sensitive, and HSL band raw values run only from 0 to 7.
    EXPECT_FALSE(globalBlendScalarFromRawValue("Vignette"));
    EXPECT_FALSE(hslBlendBandFromRawValue(8));
    EXPECT_EQ(hslBlendBandFromRawValue(7), HSLBlendBand::magenta);
}

TEST(LookSnapshotWrite, LeavesEverythingOutsideTheLookAlone) {
    // This JSON is damaged on purpose: `hsl` is a number, which records a decode loss, and it also
    // sets crop and the ended flag. All of these sit outside the look and must survive the write.
    auto lossy = EditRecipe::decode(R"({"global": {"hsl": 5}, "crop": {"angle": 3}, "strengthSessionEnded": true})");
    ASSERT_TRUE(lossy && lossy->decodeLoss());
    EditRecipe recipe = *lossy;
    recipe.upscale.factor = 2;
    recipe.deblur.strength = 0.5;
    recipe.applyStarterLook(StarterLook::warm);
    const EditRecipe before = recipe;
    // Writing the rich look must replace every look field. The checks that follow compare each
    // non-look member against the copy taken before the write.
    LookSnapshot(richRecipe()).write(recipe);
    EXPECT_EQ(LookSnapshot(recipe), LookSnapshot(richRecipe()));
    EXPECT_EQ(recipe.crop, before.crop);
    EXPECT_EQ(recipe.upscale, before.upscale);
    EXPECT_EQ(recipe.deblur, before.deblur);
    EXPECT_EQ(recipe.spots, before.spots);
    EXPECT_EQ(recipe.quickFinish, before.quickFinish);
    EXPECT_EQ(recipe.strengthSessionEnded, before.strengthSessionEnded);
    EXPECT_EQ(recipe.decodeLoss(), before.decodeLoss());
}

TEST(CategoricalDiff, FlagsWhatCannotBeBlended) {
    // Builds a snapshot from a default recipe with a single change applied, so each case differs
    // from the plain look only where it says.
    auto look = [](auto change) {
        EditRecipe r;
        change(r);
        return LookSnapshot(r);
    };
    const LookSnapshot plain = look([](EditRecipe&) {});
    struct Case {
        const char* what;
        LookSnapshot a, b;
        std::uint8_t expected;
    };
    // The LUT amount alone is blendable (flag 0), but adding or swapping the LUT path is not.
    // Temperature without tint against as-shot is flagged, while two fully custom white balances
    // interpolate. A renamed mask flags locals.
    const std::vector<Case> cases = {
        {"same LUT, other amount", look([](EditRecipe& r) { r.lut = LUTRef("x.cube", 1); }),
         look([](EditRecipe& r) { r.lut = LUTRef("x.cube", 0.5); }), 0},
        {"LUT added", plain, look([](EditRecipe& r) { r.lut = LUTRef("x.cube"); }), CategoricalDiffFlags::lut},
        {"other LUT", look([](EditRecipe& r) { r.lut = LUTRef("x.cube"); }),
         look([](EditRecipe& r) { r.lut = LUTRef("y.cube"); }), CategoricalDiffFlags::lut},
        {"mask name",
         look([](EditRecipe& r) { r.locals.push_back(LocalAdjustment("L", "mask", MaskSpec(RadialMask()))); }),
         look([](EditRecipe& r) { r.locals.push_back(LocalAdjustment("L", "renamed", MaskSpec(RadialMask()))); }),
         CategoricalDiffFlags::locals},
        {"as shot vs temperature only", plain, look([](EditRecipe& r) { r.rawParams.neutralTemperature = 5000; }),
         CategoricalDiffFlags::rawWhiteBalance},
        {"same partial", look([](EditRecipe& r) { r.rawParams.neutralTemperature = 5000; }),
         look([](EditRecipe& r) { r.rawParams.neutralTemperature = 5000; }), 0},
        {"both custom", look([](EditRecipe& r) { r.rawParams.neutralTemperature = 5000, r.rawParams.neutralTint = 1; }),
         look([](EditRecipe& r) { r.rawParams.neutralTemperature = 6000, r.rawParams.neutralTint = 9; }), 0},
        {"lens auto", plain, look([](EditRecipe& r) { r.rawParams.lensCorrectionAuto = false; }),
         CategoricalDiffFlags::lensCorrectionAuto},
    };
    for (const auto& c : cases) EXPECT_EQ(CategoricalDiffFlags(c.a, c.b).rawValue, c.expected) << c.what;
    EXPECT_EQ(CategoricalDiffFlags(plain, LookSnapshot(richRecipe())).rawValue, 15);
}

TEST(PresetStrength, SanitisesEveryStrength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and both infinities fall back to full strength 1; note that −∞ gives 1, not 0. Finite
    // values clamp into [0, 1], so −0.2 gives 0 and 1.7 gives 1.
    for (auto [in, out] : std::vector<std::pair<double, double>>{
             {nan, 1}, {inf, 1}, {-inf, 1}, {-0.2, 0}, {1.7, 1}, {0.35, 0.35}, {0, 0}, {1, 1}})
        EXPECT_EQ(sanitizedPresetStrength(in), out) << in;
}

TEST(PresetStrengthBlend, EndpointsAreTheLooksBitForBit) {
    EditRecipe current;
    current.crop.straightenDegrees = 4;
    const LookSnapshot base(current);
    const LookSnapshot target(richRecipe());
    // Swapping the looks makes t = 0 land on the rich look, which shows the base endpoint is
    // copied exactly rather than computed as base + 0 × (target − base).
    const EditRecipe at0 = arm(target, base, 0, current);
    EXPECT_EQ(LookSnapshot(at0), target);
    const EditRecipe at1 = arm(base, target, 1, current);
    // The preset's masks are read at the photo's newer version (see below).
    LookSnapshot targetAtPhotoVersion = target;
    targetAtPhotoVersion.schemaVersion = EditRecipe::perFocusSubjectMaskVersion;
    EXPECT_EQ(LookSnapshot(at1), targetAtPhotoVersion);
    // The curve as stored, not normalised or refitted.
    EXPECT_EQ(at1.global.toneCurve.master.points.size(), 3u);
    // Crop is not part of the look, so it comes from `current` untouched.
    EXPECT_EQ(at1.crop.straightenDegrees, 4);
}

// A preset is a look, not a document: above 0 its masks arrive with the newer of the
// two versions, so an old preset never makes a photo's subject masks share one focus.
TEST(PresetStrengthBlend, APresetNeverLowersThePhotosSchemaVersion) {
    // The expected version is the larger of the photo's and the preset's whenever the preset's
    // masks land, which means t above 0 and locals not released. Otherwise it stays the photo's.
    // For example, photo 1, preset 2, t 0.5 gives 2 together with the preset's masks.
    struct Case {
        const char* name;
        std::int64_t photo;
        std::int64_t preset;
        double t;
        BlendFieldSet released;
        std::int64_t expected;
        bool presetMasks; // the result holds the preset's masks
    };
    const BlendFieldSet contrast{F::globalScalar(GlobalBlendScalar::contrast)};
    const std::vector<Case> cases = {
        {"old preset, full strength", 2, 1, 1, {}, 2, true},
        {"old preset, half strength", 2, 1, 0.5, {}, 2, true},
        {"old preset, full strength, a field released", 2, 1, 1, contrast, 2, true},
        {"old preset at 0: the photo's own look", 2, 1, 0, {}, 2, false},
        {"old photo, new preset", 1, 2, 1, {}, 2, true},
        {"old photo, new preset, half strength", 1, 2, 0.5, {}, 2, true},
        {"old photo at 0 stays as it was", 1, 2, 0, {}, 1, false},
        {"masks released: the photo's masks and version stay", 1, 2, 1, {F::locals()}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditRecipe photo;
        photo.locals.push_back(LocalAdjustment("P", "Photo", MaskSpec(RadialMask())));
        photo.schemaVersion = c.photo;
        EditRecipe preset;
        SubjectMask subject;
        subject.focusPoint = NormPoint(0.2, 0.5);
        preset.locals.push_back(LocalAdjustment("S", "Subject", MaskSpec(subject)));
        preset.schemaVersion = c.preset;
        // The photo acts both as the base look and as the recipe being written.
        const EditRecipe out = arm(LookSnapshot(photo), LookSnapshot(preset), c.t, photo, c.released);
        EXPECT_EQ(out.schemaVersion, c.expected);
        EXPECT_EQ(out.locals, c.presetMasks ? preset.locals : photo.locals);
    }
}

// Traces at t = 0.25: exposure 0 → 1 gives 0.25, temperature 5000 + 0.25 × 1000 = 5250, and tint
// 10 + 0.25 × 10 = 12.5. At t = 0.5, the same LUT's amount 1 → 0.5 gives 0.75.
TEST(PresetStrengthBlend, ScalarsLUTWhiteBalanceAndSwitches) {
    EditRecipe a;
    a.lut = LUTRef("same.cube", 1);
    a.rawParams.neutralTemperature = 5000;
    a.rawParams.neutralTint = 10;
    EditRecipe b;
    b.global.exposureEV = 1;
    b.lut = LUTRef("same.cube", 0.5);
    b.rawParams.neutralTemperature = 6000;
    b.rawParams.neutralTint = 20;
    b.rawParams.lensCorrectionAuto = false;
    const EditRecipe q = arm(LookSnapshot(a), LookSnapshot(b), 0.25, a);
    EXPECT_EQ(q.global.exposureEV, 0.25);
    EXPECT_EQ(q.rawParams.neutralTemperature, 5250);
    EXPECT_EQ(q.rawParams.neutralTint, 12.5);
    EXPECT_FALSE(q.rawParams.lensCorrectionAuto); // any strength above 0 switches
    EXPECT_EQ(arm(LookSnapshot(a), LookSnapshot(b), 0.5, a).lut, LUTRef("same.cube", 0.75));

    EditRecipe other = b;
    other.lut = LUTRef("other.cube", 0.3);
    // A different LUT path, a missing LUT or an as-shot white balance in the target takes over
    // completely even at t = 0.01, including the target's own amount of 0.3.
    EXPECT_EQ(arm(LookSnapshot(a), LookSnapshot(other), 0.01, a).lut, LUTRef("other.cube", 0.3));
    EditRecipe none = b;
    none.lut.reset();
    EXPECT_FALSE(arm(LookSnapshot(a), LookSnapshot(none), 0.01, a).lut);
    EditRecipe asShot = b;
    asShot.rawParams.neutralTemperature.reset();
    asShot.rawParams.neutralTint.reset();
    const EditRecipe wb = arm(LookSnapshot(a), LookSnapshot(asShot), 0.01, a);
    EXPECT_FALSE(wb.rawParams.neutralTemperature);
    EXPECT_FALSE(wb.rawParams.neutralTint);
}

// Hue 350 → 10 at 0.5 moves 20 degrees the short way, so 350 + 10 wraps to 0, while luminance 0 →
// 0.2 gives 0.1.
TEST(PresetStrengthBlend, GradingHuesTakeTheShortWayRound) {
    EditRecipe a, b;
    a.global.colorGrading.shadows = ColorGradeZone(350, 0.5, 0);
    b.global.colorGrading.shadows = ColorGradeZone(10, 0.5, 0.2);
    EditRecipe mid = arm(LookSnapshot(a), LookSnapshot(b), 0.5, a);
    EXPECT_EQ(mid.global.colorGrading.shadows.hue, 0);
    EXPECT_EQ(mid.global.colorGrading.shadows.luminance, 0.1);
    a.global.colorGrading.shadows = ColorGradeZone(90, 0, 0);
    // When one side has zero saturation, its hue is ignored and the other side's hue is used as
    // is, whatever the strength: 10 here and 90 in the case below.
    EXPECT_EQ(arm(LookSnapshot(a), LookSnapshot(b), 0.3, a).global.colorGrading.shadows.hue, 10);
    a.global.colorGrading.shadows = ColorGradeZone(90, 0.4, 0);
    b.global.colorGrading.shadows = ColorGradeZone(200, 0, 0);
    EXPECT_EQ(arm(LookSnapshot(a), LookSnapshot(b), 0.3, a).global.colorGrading.shadows.hue, 90);
}

// A recipe with only 6 HSL bands still blends into 8. The missing band 7 acts as zeros, so 0 → 1
// at 0.5 gives 0.5 in each component.
TEST(PresetStrengthBlend, SixHSLBandsBecomeEight) {
    EditRecipe current;
    current.global.hsl.bands.resize(6);
    EditRecipe target;
    target.global.hsl.bands[7] = HSLBand(1, 1, 1);
    const EditRecipe out = arm(LookSnapshot(current), LookSnapshot(target), 0.5, current);
    ASSERT_EQ(out.global.hsl.bands.size(), 8u);
    EXPECT_EQ(out.global.hsl.bands[7], HSLBand(0.5, 0.5, 0.5));
}

TEST(PresetStrengthBlend, IdentityCurvesStayTheIdentity) {
    // Two equal identity curves must come back as the identity itself, not as a refitted curve.
    EXPECT_EQ(blendedToneCurveChannel(ToneCurveChannel(), ToneCurveChannel(), 0.4), ToneCurveChannel());
}

// `sampledCurve` with 256 returns 257 samples. The blend is checked against the pointwise mix of
// the two sampled curves within 1/512, half of one of 256 levels, or else it must fall back to a
// knot at every sample. Either way it has at least 16 knots.
TEST(PresetStrengthBlend, DifferentCurvesFitWithinHalfALevelOrUseEveryKnot) {
    const ToneCurveChannel a({CurvePoint(0, 0), CurvePoint(0.25, 0.4), CurvePoint(0.7, 0.65), CurvePoint(1, 1)});
    const ToneCurveChannel b({CurvePoint(0, 0.2), CurvePoint(0.5, 0.3), CurvePoint(1, 0.8)});
    const std::vector<double> sa = ToneCurveProcessor::sampledCurve(a, 256);
    const std::vector<double> sb = ToneCurveProcessor::sampledCurve(b, 256);
    const ToneCurveChannel mid = blendedToneCurveChannel(a, b, 0.5);
    EXPECT_EQ(mid.decodeLossCount, 0);
    const std::vector<double> sm = ToneCurveProcessor::sampledCurve(mid, 256);
    ASSERT_EQ(sm.size(), 257u);
    bool within = true;
    for (std::size_t i = 0; i < sm.size(); ++i)
        within = within && std::abs(sm[i] - (sa[i] + 0.5 * (sb[i] - sa[i]))) <= 1.0 / 512;
    EXPECT_TRUE(within || mid.points.size() == 257);
    EXPECT_GE(mid.points.size(), 16u);
}

TEST(PresetStrengthBlend, KnotIndices) {
    // The knots are spread evenly over 0..256 and rounded to the nearest index: knot 8 is 8 × 256
    // / 15 ≈ 136.5, which becomes 137. One knot still gives both ends, and any count above 257
    // caps at every index.
    EXPECT_EQ(presetStrengthCurveKnotIndices(16),
              (std::vector<int>{0, 17, 34, 51, 68, 85, 102, 119, 137, 154, 171, 188, 205, 222, 239, 256}));
    EXPECT_EQ(presetStrengthCurveKnotIndices(1), (std::vector<int>{0, 256}));
    const auto all = presetStrengthCurveKnotIndices(400);
    ASSERT_EQ(all.size(), 257u);
    for (int i = 0; i < 257; ++i) EXPECT_EQ(all[std::size_t(i)], i);
}

TEST(PresetStrengthBlend, ArmingCarriesDecodeLossAndClearsQuickFinishAndTheEndedFlag) {
    auto lossyPreset = EditRecipe::decode(R"({"global": {"hsl": 5}, "crop": {"angle": "x"}})");
    ASSERT_TRUE(lossyPreset && lossyPreset->decodeLoss());
    EditRecipe current;
    current.applyStarterLook(StarterLook::warm);
    current.strengthSessionEnded = true;
    // The arm options take the preset recipe, so its decode loss can be inherited. At this point
    // the quick-finish state is reset and the ended flag is cleared.
    const EditRecipe out = blendLook(LookSnapshot(current), LookSnapshot(*lossyPreset), 1, {}, current,
                                     BlendWriteOptions::arm(*lossyPreset));
    EXPECT_EQ(out.quickFinish, QuickFinishState());
    EXPECT_FALSE(out.strengthSessionEnded);
    ASSERT_TRUE(out.decodeLoss());
    EXPECT_EQ(out.decodeLoss()->discardedValueCount(DecodeLoss::Field::global),
              lossyPreset->decodeLoss()->discardedValueCount(DecodeLoss::Field::global));
    // Only the look's fields are inherited.
    EXPECT_EQ(out.decodeLoss()->discardedValueCount(DecodeLoss::Field::crop), 0);
    // A drag leaves those alone.
    EditRecipe ended = current;
    // A drag at t = 0 onto a recipe flagged as ended keeps both the ended flag and the
    // quick-finish state.
    const EditRecipe dragged = arm(LookSnapshot(current), LookSnapshot(richRecipe()), 0, ended);
    EXPECT_TRUE(dragged.strengthSessionEnded);
    EXPECT_EQ(dragged.quickFinish, current.quickFinish);
}

TEST(PresetStrengthReleases, AHandEditReleasesItsFieldForTheRestOfTheSession) {
    EditRecipe baseRecipe;
    EditRecipe targetRecipe = richRecipe();
    // Strength 1 starts from a default baseline and targets the rich look. `lastWritten` must hold
    // the blended result, since releases are judged against it.
    ActivePresetStrength session("ID", "Name", 1, LookSnapshot(baseRecipe), LookSnapshot(targetRecipe));
    EditRecipe recipe =
        blendLook(session.baseline, session.target, 1, {}, baseRecipe, BlendWriteOptions::strengthDrag());
    session.lastWritten = LookSnapshot(recipe);

    // The owner's own write releases nothing.
    session.writingStrength = true;
    EditRecipe moved = recipe;
    moved.global.contrast = 0.9;
    notePresetStrengthReleases(recipe, moved, session);
    EXPECT_TRUE(session.released.empty());
    session.writingStrength = false;

    // Contrast moved from the written 0.4 to 0.9, so only that field is released.
    notePresetStrengthReleases(recipe, moved, session);
    EXPECT_EQ(session.released, BlendFieldSet{F::globalScalar(GlobalBlendScalar::contrast)});
    // A released field keeps the recipe's value at every strength, while exposure still follows t
    // from 0 to 1.
    for (double t : {0.0, 0.5, 1.0}) {
        const EditRecipe out = arm(session.baseline, session.target, t, moved, session.released);
        EXPECT_EQ(out.global.contrast, 0.9) << t;
        EXPECT_EQ(out.global.exposureEV, t) << t;
    }
    // A field that already differed from the last written look is not released.
    EditRecipe again = moved;
    again.global.contrast = 0.1;
    notePresetStrengthReleases(moved, again, session);
    EXPECT_EQ(session.released.size(), 1u);
}

TEST(PresetStrengthMemento, CarriesTheSessionButNotTheWritingFlag) {
    // At strength 0.4 with the LUT released and the writing flag set, the restored session must
    // equal the original once that flag is cleared.
    ActivePresetStrength session("ID", "Name", 0.4, LookSnapshot(EditRecipe()), LookSnapshot(richRecipe()));
    session.released.insert(F::lut());
    session.writingStrength = true;
    const PresetStrengthMemento memento = makePresetStrengthMemento(session);
    const auto* payload = presetStrengthPayload(memento);
    ASSERT_TRUE(payload);
    const ActivePresetStrength restored = ActivePresetStrength::restoring(*payload);
    EXPECT_FALSE(restored.writingStrength);
    session.writingStrength = false;
    EXPECT_EQ(restored, session);
    EXPECT_EQ(memento, makePresetStrengthMemento(session));
    session.strength = 0.5;
    // The memento compares by content, so changing the strength alone makes it differ.
    EXPECT_FALSE(memento == makePresetStrengthMemento(session));
    EXPECT_EQ(session.categoricalDiff.rawValue, 15);
}

} // namespace
} // namespace vesk
