#include "Engine/Develop/StageKeeper.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "TestSupport/StandardStages.h"
#include "Engine/Develop/EditEngine.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {
namespace {

using image::Image;

Image texturedImage() {
    return test::makeImage(96, 64, [](int x, int row) -> std::array<float, 3> {
        const float v = 0.5f + 0.4f * float(std::sin(0.37 * x) * std::cos(0.23 * row));
        return {v, 0.8f * v + 0.1f, 0.3f + 0.2f * float(x % 7) / 7.0f};
    });
}

// A stage before every point the keeper sees, each off its default.
EditRecipe everyStage() {
    EditRecipe r;
    r.global.denoiseLuminance = 0.3;
    r.global.denoiseColor = 0.3;
    r.global.exposureEV = 0.2;
    r.global.contrast = 0.1;
    r.global.dehaze = 0.2;
    r.global.clarity = 0.3;
    r.global.texture = 0.2;
    r.global.hsl.bands[0] = HSLBand(0.1, 0.2, -0.1);
    r.global.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.55), CurvePoint(1, 1)});
    r.global.colorGrading.shadows = ColorGradeZone(220, 0.2, 0);
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.25, 0.2);
    radial.id = "RADIAL";
    radial.adjustment.exposureEV = 0.5;
    r.locals.push_back(radial);
    return r;
}

// The largest difference of two renders of one size; infinite when the sizes differ or a
// value is not a number, so NaN never passes.
double worstDifference(const image::PixelBuffer& a, const image::PixelBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = std::abs(double(a.pixels[i]) - double(b.pixels[i]));
        if (!(d <= worst)) worst = std::isnan(d) ? INFINITY : d;
    }
    return worst;
}

// A kept picture splits the fused evaluation of the chain's point stages at the point it
// is kept, which may round the last bit of a float differently; a picture made for
// another recipe differs by tenths (the changes below are required to differ by more
// than kShows).
constexpr double kSame = 1e-5;
constexpr double kShows = 1e-2;

image::PixelBuffer renderIn(image::RenderContext& context, const Image& x) {
    auto r = context.renderFloat(x, image::RenderContext::wholeRegion(x));
    EXPECT_TRUE(r.hasValue());
    return r ? std::move(*r) : image::PixelBuffer();
}

TEST(StageKeeper, MarksAPointOnlyWhenItsKeyRepeatsTheLastBuilds) {
    StageKeeper keeper;
    const Image a = image::exposure(texturedImage(), 0.3);
    const Image b = image::exposure(test::rampImage(96, 64), 0.3);
    EXPECT_TRUE(keeper.at(KeptPoint::denoised, a).isSameAs(a)); // nothing seen yet
    const Image again = keeper.at(KeptPoint::denoised, a);
    EXPECT_EQ(again.node()->role(), image::NodeRole::Cache);
    EXPECT_TRUE(keeper.at(KeptPoint::denoised, b).isSameAs(b));           // changed: not kept
    EXPECT_TRUE(keeper.at(KeptPoint::beforeClarity, b).isSameAs(b));      // points are separate
    EXPECT_EQ(keeper.at(KeptPoint::denoised, b).node()->role(), image::NodeRole::Cache);
    keeper.reset();
    EXPECT_TRUE(keeper.at(KeptPoint::denoised, b).isSameAs(b));

    // The decoded base itself is never copied into the keep.
    const Image source = texturedImage();
    keeper.at(KeptPoint::denoised, source);
    EXPECT_TRUE(keeper.at(KeptPoint::denoised, source).isSameAs(source));
}

// A drag through the keeper: two builds of one recipe (the second keeps its points), then
// recipes that change one parameter before each point. Every frame must be what a plain
// render of its own recipe gives: a kept picture is never read for a recipe whose
// upstream differs.
TEST(StageKeeper, KeptPicturesNeverOutliveAnUpstreamChange) {
    struct Change {
        std::string name;
        std::function<void(EditRecipe&)> apply;
    };
    const Change changes[] = {
        {"noise reduction (before every point)", [](EditRecipe& r) { r.global.denoiseColor = 0.6; }},
        {"exposure (after the first point)", [](EditRecipe& r) { r.global.exposureEV = -0.4; }},
        {"clarity (after the second point and the blur it blends with)", [](EditRecipe& r) { r.global.clarity = -0.2; }},
        {"tone curve (after the fourth point)",
         [](EditRecipe& r) {
             r.global.toneCurve.master =
                 ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.35), CurvePoint(1, 1)});
         }},
        {"a local (after every point)", [](EditRecipe& r) { r.locals[0].adjustment.exposureEV = -0.7; }},
    };
    const Image base = texturedImage();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        image::RenderContext context(image::RenderSettings{32, 2});
        StageKeeper keeper;
        const EditEngine::ChainContext keeping{test::standardStages(), nullptr, &keeper};
        auto frame = [&](const EditRecipe& r) {
            return renderIn(context, EditEngine::renderSpotInput(r, base, SubjectMasks::none(), nullptr, nullptr,
                                                                 std::nullopt, keeping));
        };
        auto plain = [&](const EditRecipe& r) {
            image::RenderContext fresh(image::RenderSettings{32, 2});
            return renderIn(fresh, EditEngine::renderSpotInput(r, base, SubjectMasks::none(), nullptr, nullptr,
                                                               std::nullopt, {test::standardStages()}));
        };
        const EditRecipe before = everyStage();
        EditRecipe after = before;
        change.apply(after);
        const image::PixelBuffer wantBefore = plain(before), wantAfter = plain(after);
        ASSERT_GT(worstDifference(wantBefore, wantAfter), kShows); // the change shows

        EXPECT_LE(worstDifference(frame(before), wantBefore), kSame);
        EXPECT_LE(worstDifference(frame(before), wantBefore), kSame); // marks its points, keeps them
        EXPECT_GT(context.cachedBytes(), 0u);
        EXPECT_LE(worstDifference(frame(before), wantBefore), kSame); // reads them back
        EXPECT_LE(worstDifference(frame(after), wantAfter), kSame);
        EXPECT_LE(worstDifference(frame(after), wantAfter), kSame);
        EXPECT_LE(worstDifference(frame(after), wantAfter), kSame);
        EXPECT_LE(worstDifference(frame(before), wantBefore), kSame); // back along the drag
        EXPECT_LE(worstDifference(frame(before), wantBefore), kSame);
    }
}

// Without a keeper nothing is marked: other renders of the chain (export, zoom tiles)
// are unchanged.
TEST(StageKeeper, ChainWithoutKeeperKeepsNothing) {
    image::RenderContext context(image::RenderSettings{32, 2});
    const Image x = EditEngine::renderSpotInput(everyStage(), texturedImage(), SubjectMasks::none(), nullptr, nullptr,
                                                std::nullopt, {test::standardStages()});
    renderIn(context, x);
    renderIn(context, x);
    EXPECT_EQ(context.cachedBytes(), 0u);
}

} // namespace
} // namespace vesk
