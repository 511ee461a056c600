// The sections of Sync Settings and the merge: what each section carries, the RAW-only
// fields, and the bookkeeping the merge keeps consistent on the target (starter look,
// ended preset-strength flag, decode losses).

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Sync/RecipeSync.h"

namespace vesk {
namespace {

using S = RecipeSyncSections;
using LossField = DecodeLoss::Field;

// A recipe in which every field the sections cover differs from the default and from
// another recipe made with a different `k`.
EditRecipe filled(double k) {
    EditRecipe r;
    auto& g = r.global;
    double v = k;
    // A running sum gives each of the nineteen sliders its own value, k + 0.01, k + 0.02 and so
    // on. With k = 0.9 they run 0.91 to 1.09, and with k = 0.2 they run 0.21 to 0.39, so no slider
    // matches another in either fixture or across the two.
    for (double* field : {&g.exposureEV, &g.contrast, &g.saturation, &g.vibrance, &g.highlights, &g.shadows, &g.whites,
                          &g.blacks, &g.temperature, &g.tint, &g.clarity, &g.texture, &g.dehaze, &g.sharpness,
                          &g.sharpenRadius, &g.vignette, &g.denoiseLuminance, &g.denoiseColor, &g.denoiseDetail})
        *field = (v += 0.01);
    g.hsl.monochrome = k;
    g.toneCurve.master = ToneCurveChannel({CurvePoint(0, k / 10), CurvePoint(1, 1)});
    g.colorGrading.balance = k / 10;
    r.rawParams.exposureEV = k;
    r.rawParams.boost = 1 + k;
    r.rawParams.neutralTemperature = 5000 + k;
    r.rawParams.neutralTint = k;
    r.rawParams.luminanceNR = k / 10;
    r.rawParams.colorNR = k / 20;
    r.rawParams.sharpness = k / 30;
    // The flag is true for k = 0.2 and false for k = 0.9, so the lens section's RAW coupling shows
    // up in a comparison.
    r.rawParams.lensCorrectionAuto = k < 0.5;
    r.lut = LUTRef("/luts/" + std::to_string(k) + ".cube", 0.5);
    r.crop.straightenDegrees = k;
    r.lens.distortion = k;
    r.upscale.factor = 1 + k;
    r.deblur.strength = k;
    LocalAdjustment local = LocalAdjustment::newBrush();
    local.name = "Mask " + std::to_string(k);
    r.locals = {local};
    SpotEdit spot;
    spot.id = "SPOT-" + std::to_string(k);
    r.spots = {spot};
    // The two fixtures also get different schema versions (0.2 takes the legacy one, 0.9 the
    // per-focus one), so the masks case can see the version travel.
    r.schemaVersion = k < 0.5 ? EditRecipe::legacySharedSubjectMaskVersion : EditRecipe::perFocusSubjectMaskVersion;
    return r;
}

// A failed decode fails the current test without stopping it, prints the JSON, and hands back a
// default recipe so later checks still run.
EditRecipe decoded(const std::string& json) {
    auto r = EditRecipe::decode(json);
    EXPECT_TRUE(r.hasValue()) << json;
    return r ? *r : EditRecipe();
}

// A recipe with no decode-loss record reports zero, so cases can compare counts without first
// checking that a record exists.
std::int64_t lossOf(const EditRecipe& r, LossField field) {
    return r.decodeLoss() ? r.decodeLoss()->discardedValueCount(field) : 0;
}

// Inserting the sixteen sections one by one, with no overlap allowed, proves each is a single bit
// and that together they make up `all`. The rest checks the named subsets and the set operators
// (-, |, &, contains, remove).
TEST(RecipeSyncSections, NamedSetsAndAlgebra) {
    const S sixteen[] = {S::tone,    S::color, S::hsl,     S::curve,  S::colorGrade, S::lut,  S::detail, S::denoise,
                         S::effects, S::lens,  S::upscale, S::deblur, S::rawParams,  S::crop, S::masks,  S::spots};
    S every;
    for (S s : sixteen) {
        EXPECT_FALSE(every.intersects(s)) << "each section is its own bit";
        every.insert(s);
    }
    EXPECT_EQ(every, S::all);
    // The raw values pin the bit encoding itself, so reassigning bits fails here even if every set
    // equality still holds.
    EXPECT_EQ(S::all.rawValue, 0xFFFF);
    EXPECT_EQ(S::developLook, S::all - S({S::crop, S::masks, S::deblur, S::spots}));
    EXPECT_EQ(S::developLook.rawValue, 23807);
    // Unlike developLook, the strength surface keeps masks but drops upscale.
    EXPECT_EQ(S::strengthLookSurface, S::all - S({S::crop, S::upscale, S::deblur, S::spots}));
    EXPECT_EQ(S().rawValue, 0);
    EXPECT_TRUE(S::developLook.contains(S::tone | S::lut));
    EXPECT_FALSE(S::developLook.contains(S::tone | S::crop));
    EXPECT_EQ(S::developLook & S({S::crop, S::tone}), S::tone);
    S some = S::all;
    some.remove(S::tone);
    EXPECT_FALSE(some.contains(S::tone));
}

TEST(RecipeSyncSections, PlanDropsRawSettingsWithoutARawSource) {
    // The flag says whether the source is RAW and is echoed into the plan. Without a RAW source
    // rawParams is removed, so a request for rawParams alone becomes the empty set.
    EXPECT_EQ(S::all.normalizedForSync(true), (RecipeSyncPlan{S::all, true}));
    EXPECT_EQ(S::all.normalizedForSync(false), (RecipeSyncPlan{S::all - S::rawParams, false}));
    EXPECT_EQ(S::rawParams.normalizedForSync(false), (RecipeSyncPlan{S(), false}));
    EXPECT_EQ(S::tone.normalizedForSync(false), (RecipeSyncPlan{S::tone, false}));
}

// Each section on its own copies exactly the fields written here and nothing else.
TEST(RecipeSync, EachSectionCopiesExactlyItsFields) {
    // Because target and source differ in every covered field, a section that copies one field too
    // many or too few changes the result.
    const EditRecipe target = filled(0.9);
    const EditRecipe source = filled(0.2);
    using Copy = std::function<void(EditRecipe & t, const EditRecipe& s)>;
    // The expected result is built by hand: the target with only the listed fields taken from the
    // source. `couplings` is passed to merge, and it decides whether the RAW-only fields ride
    // along with denoise, lens and rawParams.
    struct Case {
        const char* name;
        S section;
        bool couplings;
        Copy copy;
    };
    const Case cases[] = {
        {"tone", S::tone, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.exposureEV = s.global.exposureEV;
             t.global.contrast = s.global.contrast;
             t.global.highlights = s.global.highlights;
             t.global.shadows = s.global.shadows;
             t.global.whites = s.global.whites;
             t.global.blacks = s.global.blacks;
         }},
        {"color", S::color, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.temperature = s.global.temperature;
             t.global.tint = s.global.tint;
             t.global.vibrance = s.global.vibrance;
             t.global.saturation = s.global.saturation;
         }},
        {"hsl", S::hsl, true, [](EditRecipe& t, const EditRecipe& s) { t.global.hsl = s.global.hsl; }},
        {"curve", S::curve, true, [](EditRecipe& t, const EditRecipe& s) { t.global.toneCurve = s.global.toneCurve; }},
        {"colorGrade", S::colorGrade, true,
         [](EditRecipe& t, const EditRecipe& s) { t.global.colorGrading = s.global.colorGrading; }},
        {"lut", S::lut, true, [](EditRecipe& t, const EditRecipe& s) { t.lut = s.lut; }},
        {"detail", S::detail, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.clarity = s.global.clarity;
             t.global.texture = s.global.texture;
             t.global.sharpness = s.global.sharpness;
             t.global.sharpenRadius = s.global.sharpenRadius;
         }},
        {"denoise, RAW source", S::denoise, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.denoiseLuminance = s.global.denoiseLuminance;
             t.global.denoiseColor = s.global.denoiseColor;
             t.global.denoiseDetail = s.global.denoiseDetail;
             // With couplings, denoise also carries RAW luminance and colour noise reduction and
             // RAW sharpness. The next case shows these stay behind without couplings.
             t.rawParams.luminanceNR = s.rawParams.luminanceNR;
             t.rawParams.colorNR = s.rawParams.colorNR;
             t.rawParams.sharpness = s.rawParams.sharpness;
         }},
        {"denoise, other source", S::denoise, false,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.denoiseLuminance = s.global.denoiseLuminance;
             t.global.denoiseColor = s.global.denoiseColor;
             t.global.denoiseDetail = s.global.denoiseDetail;
         }},
        {"effects", S::effects, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.global.dehaze = s.global.dehaze;
             t.global.vignette = s.global.vignette;
         }},
        {"lens, RAW source", S::lens, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.lens = s.lens;
             // lensCorrectionAuto travels with lens only when couplings are on.
             t.rawParams.lensCorrectionAuto = s.rawParams.lensCorrectionAuto;
         }},
        {"lens, other source", S::lens, false, [](EditRecipe& t, const EditRecipe& s) { t.lens = s.lens; }},
        {"upscale", S::upscale, true, [](EditRecipe& t, const EditRecipe& s) { t.upscale = s.upscale; }},
        {"deblur", S::deblur, true, [](EditRecipe& t, const EditRecipe& s) { t.deblur = s.deblur; }},
        {"rawParams, RAW source", S::rawParams, true,
         [](EditRecipe& t, const EditRecipe& s) {
             // rawParams itself carries only these four fields. The RAW noise and lens settings
             // belong to denoise and lens, and without couplings rawParams copies nothing at all.
             t.rawParams.exposureEV = s.rawParams.exposureEV;
             t.rawParams.boost = s.rawParams.boost;
             t.rawParams.neutralTemperature = s.rawParams.neutralTemperature;
             t.rawParams.neutralTint = s.rawParams.neutralTint;
         }},
        {"rawParams without couplings", S::rawParams, false, [](EditRecipe&, const EditRecipe&) {}},
        {"crop", S::crop, true, [](EditRecipe& t, const EditRecipe& s) { t.crop = s.crop; }},
        {"masks", S::masks, true,
         [](EditRecipe& t, const EditRecipe& s) {
             t.locals = s.locals;
             // schemaVersion travels with the mask list, never on its own.
             t.schemaVersion = s.schemaVersion;
         }},
        {"spots", S::spots, true, [](EditRecipe& t, const EditRecipe& s) { t.spots = s.spots; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditRecipe expected = target;
        c.copy(expected, source);
        // The rawParams case without couplings expects no change, so it is the one case where
        // expected may equal target.
        if (c.section != S::rawParams || c.couplings) {
            ASSERT_NE(expected, target) << "the fixture must tell the section's fields apart";
        }
        EXPECT_EQ(RecipeSync::merge(target, source, c.section, c.couplings), expected);
    }
    // Every section together gives the source's values, the target's bookkeeping aside.
    EXPECT_EQ(RecipeSync::merge(target, source, S::all, true), source);
}

// A selected section copies absence too. Reset optionals and an empty mask list in the source
// clear the target's values instead of leaving them in place.
TEST(RecipeSync, AbsentValuesOfTheSourceClearTheTarget) {
    EditRecipe target = filled(0.9);
    EditRecipe source = filled(0.2);
    source.rawParams.neutralTemperature.reset();
    source.rawParams.neutralTint.reset();
    source.lut.reset();
    source.locals = {};
    auto merged = RecipeSync::merge(target, source, S::rawParams | S::lut | S::masks, true);
    EXPECT_FALSE(merged.rawParams.neutralTemperature);
    EXPECT_FALSE(merged.rawParams.neutralTint);
    EXPECT_FALSE(merged.lut);
    EXPECT_TRUE(merged.locals.empty());
    // The version follows the masks section even when the list it came with is empty.
    EXPECT_EQ(merged.schemaVersion, source.schemaVersion);
}

TEST(RecipeSync, NoSectionsAndUnknownBitsLeaveTheTargetAlone) {
    EditRecipe target = filled(0.9);
    target.strengthSessionEnded = true;
    target.applyStarterLook(StarterLook::warm);
    // This source is decoded from JSON the decoder partly discards, so it carries decode losses.
    // Equality with the target shows those losses stay behind when nothing is selected.
    const EditRecipe source = decoded(R"({"global": 3, "crop": 1})");
    // Zero, a bit just above the sixteen, a high range and a negative value all leave the target
    // unchanged, along with its starter look and ended flag.
    for (std::int64_t raw :
         {std::int64_t{0}, std::int64_t{0x10000}, std::int64_t{0x7FFF0000}, std::int64_t{-1} << 16}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(RecipeSync::merge(target, source, S(raw), true), target);
    }
    // An unknown bit next to tone merges exactly like tone alone, so stray bits are ignored rather
    // than refused.
    EXPECT_EQ(RecipeSync::merge(target, filled(0.2), S(0x10000) | S::tone, true),
              RecipeSync::merge(target, filled(0.2), S::tone, true));
}

// The target's Quick Finish state is reset when a selected section covers a slider its applied
// look set. Per these cases, warm reaches color and detail, natural reaches tone and color, and
// clear reaches detail but not color.
TEST(RecipeSync, AStarterLookGoesWhenTheSyncOverwritesOneOfItsSliders) {
    struct Case {
        StarterLook look;
        S sections;
        bool kept;
    };
    const Case cases[] = {
        {StarterLook::warm, S::hsl, true},
        {StarterLook::warm, S::curve, true},
        {StarterLook::warm, S::lens, true},
        {StarterLook::warm, S::effects, true},
        {StarterLook::warm, S::all - S::tone - S::color - S::detail, true},
        {StarterLook::warm, S::detail, false},
        {StarterLook::warm, S::color, false},
        {StarterLook::natural, S::detail, true},
        {StarterLook::natural, S::tone, false},
        {StarterLook::natural, S::color, false},
        {StarterLook::clear, S::color, true},
        {StarterLook::clear, S::detail, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.look)) + " " + std::to_string(c.sections.rawValue));
        EditRecipe target;
        target.applyStarterLook(c.look);
        const auto merged = RecipeSync::merge(target, filled(0.2), c.sections, true);
        // A kept look leaves the Quick Finish state exactly as applyStarterLook left it, and a
        // dropped one leaves the default state.
        EXPECT_EQ(merged.quickFinish, c.kept ? target.quickFinish : QuickFinishState());
    }
    // A stored name of no starter look is never touched, whatever is synced.
    EditRecipe unknown;
    // A name that matches no starter look gives merge nothing to compare against, so it stays even
    // with every section synced.
    unknown.quickFinish.appliedLook = "Sepia";
    EXPECT_EQ(RecipeSync::merge(unknown, filled(0.2), S::all, true).quickFinish, unknown.quickFinish);
    // The source's Quick Finish state never travels.
    EditRecipe lookSource = filled(0.2);
    lookSource.applyStarterLook(StarterLook::clear);
    // The target starts without a look, so any look in the result could only have come from the
    // source.
    EXPECT_EQ(RecipeSync::merge(EditRecipe(), lookSource, S::all, true).quickFinish, QuickFinishState());
}

// The sections that keep the flag (crop, upscale, deblur, spots) are exactly those outside
// strengthLookSurface. Any selection that reaches inside it, as crop | masks does, clears the
// flag.
TEST(RecipeSync, TheEndedStrengthFlagClearsWhenTheLookIsTouched) {
    EditRecipe target;
    target.strengthSessionEnded = true;
    EditRecipe source;
    source.strengthSessionEnded = true;
    for (S kept : {S::crop, S::upscale, S::deblur, S::spots, S::crop | S::upscale | S::deblur | S::spots})
        EXPECT_TRUE(RecipeSync::merge(target, source, kept, true).strengthSessionEnded) << kept.rawValue;
    for (S cleared : {S::tone, S::color, S::hsl, S::curve, S::colorGrade, S::lut, S::detail, S::denoise, S::effects,
                      S::lens, S::rawParams, S::masks, S::crop | S::masks})
        EXPECT_FALSE(RecipeSync::merge(target, source, cleared, true).strengthSessionEnded) << cleared.rawValue;
    // The source's flag never travels.
    EXPECT_FALSE(RecipeSync::merge(EditRecipe(), source, S::crop, true).strengthSessionEnded);
}

TEST(RecipeSync, DecodeLossesTravelWithTheirFields) {
    // Four members are given values the decoder discards: one for global, one for crop, two for
    // locals and one for rawParams.
    const EditRecipe source = decoded(R"({"global": 3, "crop": 1, "locals": [1, 2], "rawParams": 1})");
    ASSERT_EQ(lossOf(source, LossField::global), 1);
    struct Case {
        const char* name;
        S sections;
        bool couplings;
        std::int64_t global, crop, locals, rawParams;
    };
    const Case cases[] = {
        {"only crop", S::crop, true, 0, 1, 0, 0},
        {"tone", S::tone, true, 1, 0, 0, 0},
        {"grading", S::colorGrade, true, 1, 0, 0, 0},
        {"masks", S::masks, true, 0, 0, 2, 0},
        {"lens without couplings", S::lens, false, 0, 0, 0, 1},
        {"spots", S::spots, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Merging into a default target means every loss in the result came from the source,
        // counted field by field.
        const auto merged = RecipeSync::merge(EditRecipe(), source, c.sections, c.couplings);
        EXPECT_EQ(lossOf(merged, LossField::global), c.global);
        EXPECT_EQ(lossOf(merged, LossField::crop), c.crop);
        EXPECT_EQ(lossOf(merged, LossField::locals), c.locals);
        EXPECT_EQ(lossOf(merged, LossField::rawParams), c.rawParams);
    }
    // Spots carries no losses, and the result has no loss record at all rather than a record of
    // zeros.
    EXPECT_FALSE(RecipeSync::merge(EditRecipe(), source, S::spots, true).decodeLoss());
    // The target's own losses stay; a clean source adds none.
    const EditRecipe lossyTarget = decoded(R"({"lens": 1})");
    // The target's lens loss survives even though syncing every section overwrites its lens field.
    EXPECT_EQ(RecipeSync::merge(lossyTarget, filled(0.2), S::all, true).decodeLoss(), lossyTarget.decodeLoss());
}

} // namespace
} // namespace vesk
