/*
 * Checks EditEngine's graph building through its public entry points. A neutral recipe returns the
 * input handle, taps and cache boundaries fall where expected, and a prefix/suffix split gives the
 * same digest as one build. It also covers colour stages, LUT blending and missing-LUT
 * diagnostics, stages that cannot run, region and row-piece rendering, and pixels left untouched
 * outside a local's mask support. The helpers build brush, radial and textured inputs, and a list
 * of mask cases with both neighbourhood-reading and per-pixel adjustments. Most tests render
 * through the shared test context from DevelopTestImages.h.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "TestSupport/StandardStages.h"
#include "Engine/Color/CubeLUTCache.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/MaskRender/MaskSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

using test::px;
using test::renderWhole;
using test::standardStages;

// A depth-first walk over node inputs that stops at the first node whose role is Cache. The seen
// set makes a node reached by several paths be visited only once.
bool hasCacheNode(const image::NodePtr& root) {
    std::unordered_set<const image::Node*> seen;
    std::function<bool(const image::NodePtr&)> visit = [&](const image::NodePtr& n) {
        if (!seen.insert(n.get()).second) return false;
        if (n->role() == image::NodeRole::Cache) return true;
        for (const auto& in : n->inputs())
            if (visit(in)) return true;
        return false;
    };
    return visit(root);
}

// An inverting 2-point table.
const char* kInvertCube = "TITLE \"invert\"\nLUT_3D_SIZE 2\n"
                          "1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";

// An exposure of 1 EV doubles linear values, which is why the brightened pixel is expected at
// twice the reference value.
LocalAdjustment brightening(const std::string& id) {
    LocalAdjustment local = LocalAdjustment::newBrush();
    local.id = id;
    local.adjustment.exposureEV = 1;
    return local;
}

// Columns x < w / 2 are white. With w = 64 that is columns 0 to 31, and the rest are black.
image::Image leftHalfWhite(int w, int h) {
    return test::makeImage(w, h, [w](int x, int) -> std::array<float, 3> {
        const float v = x < w / 2 ? 1.0f : 0.0f;
        return {v, v, v};
    });
}

// A recipe that changes nothing must hand back the very same image handle, not an equal copy. This
// holds for both render and renderSpotInput, and for the localInput tap too.
TEST(EditEngine, NeutralRecipeReturnsTheDecodedHandle) {
    const auto in = test::rampImage();
    EditRecipe recipe;
    EXPECT_TRUE(
        EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {standardStages()}).isSameAs(in));
    EditEngine::RenderTaps taps;
    const auto spot =
        EditEngine::renderSpotInput(recipe, in, SubjectMasks::none(), nullptr, &taps, std::nullopt, {standardStages()});
    EXPECT_TRUE(spot.isSameAs(in));
    ASSERT_TRUE(taps.localInput.has_value());
    EXPECT_TRUE(taps.localInput->isSameAs(in));
}

TEST(EditEngine, TapsHoldTheImagesBeforeTheCurveAndAfterTheGlobalChain) {
    const auto in = test::rampImage();
    EditRecipe recipe;
    recipe.global.exposureEV = 0.5;
    recipe.global.toneCurve.master.points = {CurvePoint(0, 0), CurvePoint(0.5, 0.7), CurvePoint(1, 1)};
    recipe.locals.push_back(brightening("A"));
    const LocalMaskImages masks{{"A", leftHalfWhite(64, 16)}};
    EditEngine::RenderTaps taps;
    const auto spot =
        EditEngine::renderSpotInput(recipe, in, SubjectMasks::none(), &masks, &taps, std::nullopt, {standardStages()});
    ASSERT_TRUE(taps.preGlobalCurve && taps.localInput);
    EditRecipe sliderOnly;
    sliderOnly.global.exposureEV = 0.5;
    // preGlobalCurve must match a recipe with only the exposure slider set, showing that the tap
    // is taken after the sliders and before the curve.
    EXPECT_LT(
        test::maxDifference(renderWhole(*taps.preGlobalCurve), renderWhole(EditEngine::localInput(sliderOnly, in))),
        1e-6);
    // The localInput tap may be the same handle or just the same pixels; either is accepted.
    EXPECT_TRUE(taps.localInput->isSameAs(EditEngine::localInput(recipe, in)) ||
                test::maxDifference(renderWhole(*taps.localInput), renderWhole(EditEngine::localInput(recipe, in))) ==
                    0);
    // Local A brightens the left half, so the spot input must differ from the local input by more
    // than 0.01 somewhere.
    EXPECT_GT(test::maxDifference(renderWhole(spot), renderWhole(*taps.localInput)), 0.01);
}

TEST(EditEngine, LocalAppliesThroughItsMaskOnly) {
    const auto in = test::rampImage();
    EditRecipe recipe;
    recipe.locals.push_back(brightening("A"));
    const LocalMaskImages masks{{"A", leftHalfWhite(64, 16)}};
    const auto out =
        renderWhole(EditEngine::render(recipe, in, SubjectMasks::none(), &masks, nullptr, {standardStages()}));
    const auto ref = renderWhole(in);
    // Pixel (20, 2) is in the white mask half and in the grey rows, so exposure +1 doubles it.
    // Pixel (50, 2) is under black and stays unchanged.
    EXPECT_NEAR(px(out, 20, 2)[0], 2 * px(ref, 20, 2)[0], 1e-4);
    EXPECT_NEAR(px(out, 50, 2)[0], px(ref, 50, 2)[0], 1e-6);
}

TEST(EditEngine, CacheBoundaryMarksOnlyAValidLocalNumber) {
    const auto in = test::rampImage();
    EditRecipe recipe;
    LocalAdjustment idle = LocalAdjustment::newBrush();
    idle.id = "IDLE";
    recipe.locals = {idle, brightening("A")};
    const LocalMaskImages masks{{"A", leftHalfWhite(64, 16)}, {"IDLE", leftHalfWhite(64, 16)}};
    struct Case {
        std::optional<int> boundary;
        bool marked;
    };
    // The recipe has two locals, so only boundaries 1 and 2 are valid and add a cache node.
    // nullopt, 0, -1 and 3 leave the graph unmarked.
    for (const Case c :
         {Case{std::nullopt, false}, Case{0, false}, Case{-1, false}, Case{3, false}, Case{1, true}, Case{2, true}}) {
        const auto spot = EditEngine::renderSpotInput(recipe, in, SubjectMasks::none(), &masks, nullptr, c.boundary,
                                                      {standardStages()});
        EXPECT_EQ(hasCacheNode(spot.node()), c.marked) << (c.boundary ? *c.boundary : 99);
    }
    // The idle local adds nothing: with the boundary on it, the cached image is the input.
    const auto first = EditEngine::renderSpotInput(EditRecipe{[&] {
                                                       EditRecipe r;
                                                       r.locals = {idle};
                                                       return r;
                                                   }()},
                                                   in, SubjectMasks::none(), &masks, nullptr, 1, {standardStages()});
    // With only the idle local before boundary 1, the cache node's first input must be the input
    // image's own node.
    ASSERT_EQ(first.node()->role(), image::NodeRole::Cache);
    EXPECT_EQ(first.node()->inputs().front(), in.node());
}

TEST(EditEngine, APrefixAndTheLocalsAfterItBuildTheSameGraphAsOneBuild) {
    const auto in = test::rampImage();
    EditRecipe recipe;
    recipe.global.exposureEV = 0.3;
    recipe.global.toneCurve.master.points = {CurvePoint(0, 0), CurvePoint(0.5, 0.6), CurvePoint(1, 1)};
    LocalAdjustment idle = LocalAdjustment::newBrush();
    idle.id = "IDLE";
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.3, 0.5), 0.2, 0.2);
    radial.id = "R";
    radial.adjustment.saturation = -0.5;
    recipe.locals = {brightening("A"), idle, radial, brightening("B")};
    const LocalMaskImages masks{{"A", leftHalfWhite(64, 16)}, {"B", leftHalfWhite(64, 16)}};
    // Boundaries run from -1 to 5 around the four locals, so invalid values on both sides are
    // covered alongside every valid one.
    for (int boundary : {-1, 0, 1, 2, 3, 4, 5}) {
        EditEngine::RenderTaps wholeTaps, prefixTaps;
        const auto whole = EditEngine::renderSpotInput(recipe, in, SubjectMasks::none(), &masks, &wholeTaps, boundary,
                                                       {standardStages()});
        const auto prefix = EditEngine::spotInputPrefix(recipe, in, SubjectMasks::none(), &masks, &prefixTaps, boundary,
                                                        {standardStages()});
        const auto after = EditEngine::spotInputAfterPrefix(recipe, prefix, boundary, SubjectMasks::none(), &masks,
                                                            {standardStages()});
        // Splitting the build at any boundary and resuming after it must give the digest of the
        // single build. Equal digests mean equal graphs, which is checked without rendering.
        EXPECT_EQ(after.digest(), whole.digest()) << boundary;
        ASSERT_TRUE(prefixTaps.preGlobalCurve && prefixTaps.localInput && wholeTaps.preGlobalCurve);
        EXPECT_EQ(prefixTaps.preGlobalCurve->digest(), wholeTaps.preGlobalCurve->digest()) << boundary;
        EXPECT_EQ(prefixTaps.localInput->digest(), wholeTaps.localInput->digest()) << boundary;
        // The prefix ends in a cache node exactly when the boundary is a valid local number, 1 to
        // 4 for four locals.
        EXPECT_EQ(prefix.node()->role() == image::NodeRole::Cache, boundary >= 1 && boundary <= 4) << boundary;
    }
}

TEST(EditEngine, GlobalColourStagesMovePixels) {
    const auto in = test::rampImage();
    const auto ref = renderWhole(in);
    // Row 14 lies in the ramp's coloured band, rows 12 to 15. At x = 56 the values are near the
    // bright end, so hue and saturation stages have colour to work on.
    const int colourRow = 14;
    struct Case {
        const char* name;
        std::function<void(GlobalAdjustments&)> set;
        std::function<bool(const std::array<float, 4>& before, const std::array<float, 4>& after)> expect;
    };
    const Case cases[] = {
        {"black and white", [](auto& a) { a.hsl.monochrome = 1; },
         [](auto&, auto& o) { return std::abs(o[0] - o[2]) < 1e-3f && std::abs(o[0] - o[1]) < 1e-3f; }},
        {"tone curve lifts mids",
         [](auto& a) {
             a.toneCurve.master.points = {CurvePoint(0, 0), CurvePoint(0.5, 0.7), CurvePoint(1, 1)};
         },
         [](auto& i, auto& o) { return test::luma(o) > test::luma(i) + 0.02f; }},
        {"orange band loses saturation", [](auto& a) { a.hsl.bands[1].saturation = -1; },
         [](auto& i, auto& o) { return (o[0] - o[2]) < (i[0] - i[2]) - 0.02f; }},
        {"highlights tinted blue", [](auto& a) { a.colorGrading.highlights = ColorGradeZone(240, 1, 0); },
         [](auto& i, auto& o) { return (o[2] - o[0]) > (i[2] - i[0]) + 0.01f; }},
    };
    for (const auto& c : cases) {
        EditRecipe recipe;
        c.set(recipe.global);
        // Each case builds a fresh recipe with one stage set and renders localInput only, so only
        // the global chain is tested.
        const auto out = renderWhole(EditEngine::localInput(recipe, in));
        EXPECT_TRUE(c.expect(px(ref, 56, colourRow), px(out, 56, colourRow))) << c.name;
    }
}

TEST(EditEngine, LegacyRecipesShareTheFirstSubjectFocus) {
    auto subjectAt = [](const std::string& id, double x) {
        LocalAdjustment local = LocalAdjustment::newSubject();
        local.id = id;
        local.mask.setInstanceFocus(NormPoint(x, 0.5));
        local.adjustment.exposureEV = 1;
        return local;
    };
    std::vector<std::optional<NormPoint>> seen;
    DevelopStages stages;
    stages.maskImage = [&](const LocalAdjustment& local, const image::Rect& extent, const SubjectMasks&,
                           const SubjectRenderFocus& focus, const image::Image&) -> std::optional<MaskBuild> {
        seen.push_back(focus(*local.mask.get<SubjectMask>()));
        return MaskBuild{image::Image::constant({1, 1, 1, 1}).cropped(extent), {}, false};
    };
    for (std::int64_t version : {std::int64_t(1), std::int64_t(2)}) {
        EditRecipe recipe;
        recipe.schemaVersion = version;
        recipe.locals = {subjectAt("A", 0.2), subjectAt("B", 0.8)};
        seen.clear();
        EditEngine::render(recipe, test::rampImage(), SubjectMasks::none(), nullptr, nullptr, {stages});
        ASSERT_EQ(seen.size(), 2u);
        ASSERT_TRUE(seen[0] && seen[1]);
        EXPECT_DOUBLE_EQ(seen[0]->x, 0.2);
        // Under schema 1 the second subject sees the first subject's focus, 0.2. Under schema 2
        // each subject sees its own, 0.8.
        EXPECT_DOUBLE_EQ(seen[1]->x, version == 1 ? 0.2 : 0.8) << "schema " << version;
    }
}

TEST(EditEngine, MixFollowsTheAmount) {
    const auto base = image::Image::constant({0.2f, 0.2f, 0.2f, 1}).cropped({0, 0, 4, 4});
    const auto over = image::Image::constant({0.6f, 0.6f, 0.6f, 1}).cropped({0, 0, 4, 4});
    // Amounts at or below 0 return the base handle itself, and amounts at or above 1 return the
    // overlay. NaN also returns the overlay.
    EXPECT_TRUE(EditEngine::mix(base, over, 0).isSameAs(base));
    EXPECT_TRUE(EditEngine::mix(base, over, -1).isSameAs(base));
    EXPECT_TRUE(EditEngine::mix(base, over, 1).isSameAs(over));
    EXPECT_TRUE(EditEngine::mix(base, over, 7).isSameAs(over));
    EXPECT_TRUE(EditEngine::mix(base, over, std::nan("")).isSameAs(over));
    // A half mix of 0.2 and 0.6 gives 0.2 + 0.5 × (0.6 - 0.2) = 0.4.
    EXPECT_NEAR(px(renderWhole(EditEngine::mix(base, over, 0.5)), 1, 1)[0], 0.4f, 1e-6);
}

TEST(EditEngine, CreativeLutIsBlendedByItsAmount) {
    test::TempDir dir;
    const auto path = dir.write("invert.cube", kInvertCube).string();
    const float v = 0.3f;
    const auto in = image::Image::constant({v, v, v, 1}).cropped({0, 0, 4, 4});
    // The expected full-strength value encodes v to sRGB, inverts it as the table does, and
    // decodes it back to linear.
    const float inverted = float(image::srgbDecode(1 - image::srgbEncode(v)));
    struct Case {
        double amount;
        float want;
    };
    // A half amount is expected at the linear midpoint of the input and the inverted value. Amount
    // 0 must also return the input handle.
    for (const Case c : {Case{1, inverted}, Case{0.5, 0.5f * (v + inverted)}, Case{0, v}}) {
        EditRecipe recipe;
        recipe.lut = LUTRef(path, c.amount);
        DevelopDiagnostics diagnostics;
        const auto out =
            EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {standardStages(), &diagnostics});
        EXPECT_NEAR(px(renderWhole(out), 1, 1)[0], c.want, 2e-3) << c.amount;
        EXPECT_TRUE(diagnostics.empty());
        if (c.amount == 0) { EXPECT_TRUE(out.isSameAs(in)); }
    }
    EXPECT_TRUE(CubeLUTCache::shared().contains(path)); // read even at amount 0
}

TEST(EditEngine, IdentityLutChangesNothing) {
    // A 33-point identity table at full strength: looked up on encoded values and
    // decoded again, every pixel stays within 1e-3 of its input.
    std::string text = "LUT_3D_SIZE 33\n";
    // Blue is the outer loop and red the inner one, so red varies fastest line by line, as the
    // .cube layout lists entries.
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r)
                text +=
                    std::to_string(r / 32.0) + " " + std::to_string(g / 32.0) + " " + std::to_string(b / 32.0) + "\n";
    test::TempDir dir;
    EditRecipe recipe;
    recipe.lut = LUTRef(dir.write("identity.cube", text).string(), 1);
    // Red, green and blue vary independently, so lookups fall between table points and are
    // interpolated, not hit exactly.
    const auto in = test::makeImage(64, 16, [](int x, int row) -> std::array<float, 3> {
        const float v = float(x) / 63;
        return {v, float(row) / 15, v * v};
    });
    DevelopDiagnostics diagnostics;
    const auto out =
        EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {standardStages(), &diagnostics});
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_FALSE(out.isSameAs(in)); // the table was applied, not skipped
    EXPECT_LT(test::maxDifference(renderWhole(out), renderWhole(in)), 1e-3);
}

TEST(EditEngine, MissingLutRendersWithoutItAndSaysSo) {
    test::TempDir dir;
    const auto in = test::rampImage();
    // Both a missing absolute path and a bare relative name must leave the input handle untouched
    // and report exactly one lutUnavailable issue naming that path.
    for (const std::string& path : {(dir / "gone.cube").string(), std::string("relative.cube")}) {
        EditRecipe recipe;
        recipe.lut = LUTRef(path, 1);
        DevelopDiagnostics diagnostics;
        const auto out =
            EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {standardStages(), &diagnostics});
        EXPECT_TRUE(out.isSameAs(in));
        ASSERT_EQ(diagnostics.issues.size(), 1u);
        EXPECT_EQ(diagnostics.issues[0].kind, DevelopIssue::Kind::lutUnavailable);
        EXPECT_EQ(diagnostics.issues[0].subject, path);
    }
    // The file declares a size of 2, so 2³ = 8 entries are expected but only one is given. The
    // issue's detail must say so.
    const auto bad = dir.write("bad.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    EditRecipe recipe;
    recipe.lut = LUTRef(bad.string(), 1);
    DevelopDiagnostics diagnostics;
    EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {standardStages(), &diagnostics});
    ASSERT_TRUE(diagnostics.contains(DevelopIssue::Kind::lutUnavailable));
    EXPECT_NE(diagnostics.issues[0].detail.find("expected 8, got 1"), std::string::npos);
}

TEST(EditEngine, StagesThatCannotRunAreReportedNotHidden) {
    const auto in = test::rampImage();
    // An empty DevelopStages provides no mask, spot or lens stage, so each of these three edits
    // must show up as its own diagnostic.
    const DevelopStages none;
    EditRecipe recipe;
    recipe.locals.push_back(brightening("A"));
    recipe.spots.push_back(SpotEdit());
    recipe.lens.distortion = 0.3;
    DevelopDiagnostics diagnostics;
    const auto out = EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {none, &diagnostics});
    EXPECT_TRUE(out.isSameAs(in)); // a local without its mask is left out, not applied everywhere
    EXPECT_TRUE(diagnostics.contains(DevelopIssue::Kind::maskUnavailable));
    EXPECT_TRUE(diagnostics.contains(DevelopIssue::Kind::spotsNotRendered));
    EXPECT_TRUE(diagnostics.contains(DevelopIssue::Kind::lensNotRendered));
}

TEST(EditEngine, RangeRestrictionNarrowsTheMaskOnlyWhenActive) {
    RangeMaskSpec r;
    EXPECT_FALSE(EditEngine::rangeRestrictionActive(r));
    r.colorEnabled = true;
    // Colour selection alone does not activate the restriction until a target colour is set.
    EXPECT_FALSE(EditEngine::rangeRestrictionActive(r)); // switched on, nothing sampled
    r.colorTarget = NormColor(1, 0, 0);
    EXPECT_TRUE(EditEngine::rangeRestrictionActive(r));
    EXPECT_TRUE(EditEngine::rangeRestrictionActive(RangeMaskSpec::highlightsWindow()));

    // A selectivity of 0.5 halves the local's effect.
    DevelopStages stages;
    // The stub selectivity is 0.5 everywhere, whatever the spec.
    stages.rangeSelectivity = [](const RangeMaskSpec&, const image::Image& content) -> std::optional<image::Image> {
        return image::Image::constant({0.5f, 0.5f, 0.5f, 1}).cropped(content.extent());
    };
    const auto in = test::rampImage();
    EditRecipe recipe;
    recipe.locals.push_back(brightening("A"));
    recipe.locals[0].rangeMask = RangeMaskSpec::highlightsWindow();
    const LocalMaskImages masks{{"A", leftHalfWhite(64, 16)}};
    const auto out = renderWhole(EditEngine::render(recipe, in, SubjectMasks::none(), &masks, nullptr, {stages}));
    const auto ref = renderWhole(in);
    // Half of the exposure +1 effect gives v + 0.5 × (2v - v) = 1.5v inside the white mask half.
    EXPECT_NEAR(px(out, 20, 2)[0], 1.5f * px(ref, 20, 2)[0], 1e-4);
    EXPECT_NEAR(px(out, 50, 2)[0], px(ref, 50, 2)[0], 1e-6);
}

TEST(EditEngine, RegionRenderEqualsTheSameRegionOfTheWholeRender) {
    const auto in = test::makeImage(90, 70, [](int x, int row) -> std::array<float, 3> {
        return {float(x % 11) / 11, float(row % 9) / 9, float((x * row) % 13) / 13};
    });
    EditRecipe recipe;
    recipe.global.clarity = 0.5;
    recipe.global.contrast = 0.3;
    recipe.global.hsl.monochrome = 0.4;
    recipe.locals.push_back(brightening("A"));
    // Crop, straighten and orientation all move pixels, so the region check below also covers
    // geometry.
    recipe.crop.rect = {0.1, 0.2, 0.7, 0.6};
    recipe.crop.straightenDegrees = 4;
    recipe.crop.orientation = ImageOrientation(3, true);
    const LocalMaskImages masks{{"A", leftHalfWhite(90, 70)}};
    const auto out = EditEngine::render(recipe, in, SubjectMasks::none(), &masks, nullptr, {standardStages()});
    const auto bounds = image::RenderContext::wholeRegion(out);
    // The inner region is inset unevenly, by 5 and 3 on the low sides and by 4 and 6 on the high
    // ones, so its edges fall off the tile grid.
    test::expectRegionInvariant(out, image::IRect{bounds.x0 + 5, bounds.y0 + 3, bounds.x1 - 4, bounds.y1 - 6});
}

TEST(EditEngine, RenderFromFileDecodesAndReportsWhatItLeftOut) {
    test::TempDir dir;
    image::PixelBuffer buffer(24, 16);
    // Every fourth float is alpha, set to 1, and every colour channel is 0.25.
    for (std::size_t i = 0; i < buffer.pixels.size(); ++i) buffer.pixels[i] = (i % 4 == 3) ? 1.0f : 0.25f;
    auto jpeg = imageio::encodeJpeg(buffer, 0.95);
    ASSERT_TRUE(jpeg.hasValue());
    const auto photo = dir.write("photo.jpg", *jpeg);

    // A missing file gives no value at all, not an empty image.
    EXPECT_FALSE(EditEngine::renderFromRAW(EditRecipe(), dir / "missing.jpg", standardStages()).hasValue());

    EditRecipe recipe;
    recipe.global.exposureEV = 1;
    auto result = EditEngine::renderFromRAW(recipe, photo, standardStages());
    ASSERT_TRUE(result.hasValue());
    EXPECT_EQ(result->image.extent(), image::Rect(0, 0, 24, 16));
    EXPECT_TRUE(result->diagnostics.empty()) << result->diagnostics.summary();
    // Exposure +1 doubles 0.25 to 0.5. The 0.03 margin leaves room for JPEG coding error.
    EXPECT_NEAR(px(renderWhole(result->image), 3, 3)[1], 0.5f, 0.03f);

    // A subject mask without a vision provider: the render goes on and says so.
    EditRecipe subject;
    LocalAdjustment local = LocalAdjustment::newSubject();
    local.adjustment.exposureEV = 1;
    subject.locals.push_back(local);
    subject.lut = LUTRef((dir / "gone.cube").string(), 1);
    // A render that leaves parts out still produces an image. Both the missing vision raster and
    // the missing LUT are listed.
    auto partial = EditEngine::renderFromRAW(subject, photo, standardStages());
    ASSERT_TRUE(partial.hasValue());
    EXPECT_TRUE(partial->diagnostics.contains(DevelopIssue::Kind::visionRasterMissing));
    EXPECT_TRUE(partial->diagnostics.contains(DevelopIssue::Kind::lutUnavailable));
}

// A textured picture, so that neighbourhood filters have something to read.
image::Image texturedImage(int w, int h) {
    return test::makeImage(w, h, [w, h](int x, int row) -> std::array<float, 3> {
        const float u = float(x) / float(w), v = float(row) / float(h);
        // Every 3 × 3 block of pixels alternately adds 0.15 to red and blue, giving the
        // neighbourhood filters edges to read.
        const float checker = ((x / 3 + row / 3) % 2) ? 0.15f : 0.0f;
        return {0.1f + 0.6f * u + checker, 0.2f + 0.5f * v, 0.7f - 0.4f * u * v + checker};
    });
}

// A local over `mask` whose adjustments include blurs that read around each pixel.
LocalAdjustment detailedLocal(MaskSpec mask, std::vector<MaskOperand> operands = {}, RangeMaskSpec range = {}) {
    // Clarity, texture, dehaze and sharpness read around each pixel, so a mask support crop that
    // is too tight would change their results.
    GlobalAdjustments a;
    a.exposureEV = 0.7;
    a.clarity = 0.6;
    a.texture = 0.4;
    a.dehaze = 0.3;
    a.sharpness = 0.8;
    return LocalAdjustment("L", "local", std::move(mask), a, range, std::move(operands));
}

RadialMask radialAt(double x, double y, double r, double rotation = 0, bool inverted = false) {
    RadialMask m;
    m.center = NormPoint(x, y);
    m.radiusX = r;
    // The vertical radius is 0.6 of the horizontal, making an ellipse, so the rotation has a
    // visible effect.
    m.radiusY = r * 0.6;
    m.feather = 0.3;
    m.rotationDegrees = rotation;
    m.inverted = inverted;
    return m;
}

struct SupportCase {
    const char* name;
    LocalAdjustment local;
};

std::vector<SupportCase> supportCases() {
    LinearMask linear;
    linear.start = NormPoint(0.2, 0.1);
    linear.end = NormPoint(0.35, 0.4);
    LinearMask invertedLinear = linear;
    invertedLinear.inverted = true;
    BrushMask brush;
    brush.strokes.push_back(BrushStroke({NormPoint(0.6, 0.6), NormPoint(0.8, 0.7)}, 0.08, 0.5));
    BrushMask invertedBrush = brush;
    invertedBrush.inverted = true;
    RangeMaskSpec lum;
    lum.luminanceLow = 0.4;
    RangeMaskSpec colour;
    colour.colorEnabled = true;
    colour.colorTarget = NormColor{0.6, 0.4, 0.3};
    SubjectMask subject;
    // Each mask kind appears plain and inverted where it can be, along with union, intersect and
    // subtract combinations and a luminance range restriction.
    return {
        {"radial", detailedLocal(MaskSpec(radialAt(0.3, 0.4, 0.15, 25)))},
        {"invertedRadial", detailedLocal(MaskSpec(radialAt(0.3, 0.4, 0.15, 25, true)))},
        {"linear", detailedLocal(MaskSpec(linear))},
        {"invertedLinear", detailedLocal(MaskSpec(invertedLinear))},
        {"brush", detailedLocal(MaskSpec(brush))},
        {"invertedBrush", detailedLocal(MaskSpec(invertedBrush))},
        {"luminance", detailedLocal(MaskSpec::luminance(lum))},
        {"colour", detailedLocal(MaskSpec::color(colour, true))},
        {"subject", detailedLocal(MaskSpec(subject))},
        {"union",
         detailedLocal(MaskSpec(radialAt(0.2, 0.3, 0.1)), {MaskOperand("B", MaskSpec(brush), MaskOp::union_)})},
        {"intersect",
         detailedLocal(MaskSpec(radialAt(0.5, 0.5, 0.3)), {MaskOperand("B", MaskSpec(linear), MaskOp::intersect)})},
        {"subtract",
         detailedLocal(MaskSpec(brush), {MaskOperand("B", MaskSpec(radialAt(0.7, 0.65, 0.05)), MaskOp::subtract)})},
        {"rangeRestricted", detailedLocal(MaskSpec(radialAt(0.6, 0.5, 0.2, -40)), {}, lum)},
    };
}

// Only per-pixel sliders, which the chain applies inside the local's blend itself.
GlobalAdjustments perPixelAdjustments() {
    GlobalAdjustments a;
    a.exposureEV = 0.5;
    a.contrast = 0.3;
    a.saturation = -0.2;
    a.vibrance = 0.3;
    a.highlights = -0.4;
    a.shadows = 0.3;
    a.temperature = 0.2;
    a.hsl.bands[2].hue = 0.3;
    a.colorGrading.shadows.saturation = 0.4;
    return a;
}

// Every mask case with its detailed adjustments, then again with per-pixel sliders only.
std::vector<SupportCase> allSupportCases() {
    std::vector<SupportCase> cases = supportCases();
    // A second call builds fresh cases, so the copies get only per-pixel sliders. Each name
    // appears twice in the result.
    for (const SupportCase& c : supportCases()) {
        LocalAdjustment perPixel = c.local;
        perPixel.adjustment = perPixelAdjustments();
        cases.push_back({c.name, perPixel});
    }
    return cases;
}

TEST(EditEngine, SupportCropLeavesEveryMaskKindsPixelsUnchanged) {
    const image::Image in = texturedImage(96, 64);
    const DevelopStages cropping = DevelopStages::standard();
    DevelopStages whole = DevelopStages::standard();
    // With maskSupport cleared, the reference renders each local over the whole picture. The crop
    // must give the same bits, over the whole image and over an inner region.
    whole.maskSupport = nullptr;
    const image::IRect sub = image::IRect::fromSize(17, 9, 41, 30);
    const std::vector<SupportCase> cases = allSupportCases();
    for (const SupportCase& c : cases) {
        EditRecipe recipe;
        recipe.global.contrast = 0.2;
        recipe.locals = {c.local};
        const image::Image cropped = EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {cropping});
        const image::Image reference = EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {whole});
        EXPECT_EQ(test::maxDifference(renderWhole(cropped), renderWhole(reference)), 0) << c.name;
        EXPECT_EQ(test::maxDifference(test::renderRegion(cropped, sub), test::renderRegion(reference, sub)), 0)
            << c.name;
        // The local did something, so the comparison is not vacuous.
        if (std::string(c.name) != "subject") {
            EXPECT_GT(test::maxDifference(renderWhole(cropped), renderWhole(EditEngine::localInput(recipe, in))), 0.01)
                << c.name;
        }
    }
}

// The blend and the search for selected pixels run over blocks of eight where a row has
// them and pixel by pixel at its end: a row cut into pieces of many lengths and offsets
// gives the bits of the whole row.
TEST(EditEngine, LocalBlendDoesNotDependOnRowLength) {
    const image::Image in = texturedImage(96, 64);
    const DevelopStages stages = DevelopStages::standard();
    constexpr int kPieces[] = {1, 2, 3, 5, 7, 8, 9, 13, 16, 17, 24};
    constexpr std::size_t kCount = std::size(kPieces);
    const std::vector<SupportCase> cases = allSupportCases();
    for (const SupportCase& c : cases) {
        EditRecipe recipe;
        recipe.locals = {c.local};
        const image::Image out = EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {stages});
        const image::PixelBuffer whole = renderWhole(out);
        ASSERT_EQ(whole.width, 96);
        int differing = 0;
        // Rows 2, 9, 16 and so on are sampled. y flips the buffer row into the extent's
        // coordinates, whose y grows upwards.
        for (int row = 2; row < whole.height; row += 7) {
            const int y = whole.height - 1 - row;
            std::size_t piece = std::size_t(row);
            // Each piece's width n is the step taken after it, so the pieces tile the row with no
            // gap or overlap. Starting the sequence at the row index shifts the cut points from
            // row to row: row 2 starts with pieces of 3, 5 and 7. The last piece is clipped to the
            // row's end.
            for (int x = 0; x < whole.width; x += kPieces[piece++ % kCount]) {
                const int n = std::min(kPieces[piece % kCount], whole.width - x);
                const image::PixelBuffer part = test::renderRegion(out, {x, y, x + n, y + 1});
                for (int i = 0; i < n; ++i)
                    differing += std::memcmp(part.at(i, 0), whole.at(x + i, row), 4 * sizeof(float)) != 0;
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}

TEST(EditEngine, RadialLocalLeavesPixelsOutsideItsSupportBitIdentical) {
    const image::Image in = texturedImage(96, 64);
    EditRecipe recipe;
    recipe.global.exposureEV = 0.2;
    recipe.locals = {detailedLocal(MaskSpec(radialAt(0.3, 0.4, 0.12, 30)))};
    const DevelopStages stages = DevelopStages::standard();
    const image::Image out = EditEngine::render(recipe, in, SubjectMasks::none(), nullptr, nullptr, {stages});
    const image::Image running = EditEngine::localInput(recipe, in);
    // localMaskSupport gives the rectangle in the extent's coordinates outside which the local is
    // expected to leave pixels alone.
    const image::Rect support = localMaskSupport(recipe.locals[0], running.extent());
    ASSERT_FALSE(support.isNull());
    // The support must cover under half of the 96 × 64 picture, so plenty of pixels lie outside
    // it.
    ASSERT_LT(support.width * support.height, 0.5 * 96 * 64);
    const image::PixelBuffer a = renderWhole(out), b = renderWhole(running);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    int outside = 0, changedInside = 0;
    for (int row = 0; row < a.height; ++row) {
        for (int x = 0; x < a.width; ++x) {
            const double cx = x + 0.5, cy = a.height - 1 - row + 0.5; // extent y grows upwards
            // A pixel counts as inside only if its centre lies strictly within the support. Pixels
            // on the border are treated as outside and must be bit-identical to the running image.
            const bool inside =
                cx > support.minX() && cx < support.maxX() && cy > support.minY() && cy < support.maxY();
            const bool same = std::memcmp(a.at(x, row), b.at(x, row), 4 * sizeof(float)) == 0;
            if (!inside) {
                ++outside;
                EXPECT_TRUE(same) << x << "," << row;
            } else if (!same) {
                ++changedInside;
            }
        }
    }
    EXPECT_GT(outside, 0);
    // At least one pixel inside must change, which shows the local actually ran.
    EXPECT_GT(changedInside, 0);
}

} // namespace
} // namespace vesk
