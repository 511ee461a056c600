/*
 * Exercises Adjustments::apply, which runs the global develop sliders, and the helpers it derives
 * its parameters from. Neutral or non-finite settings must hand back the input image handle, and
 * the numeric mappings must give fixed values: radius scale, contrast factor, tone points,
 * white-balance target and dehaze points. Each slider must move pixels of small synthetic images
 * in its expected direction. Further cases render whole images, regions and single pixels and
 * compare them. They check that radii grow with image size, that an extreme radius is held at a
 * limit, and that partial renders match whole ones.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/Adjustments.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Engine/Color/WhiteBalance.h"
#include "Engine/Color/WhiteBalanceSampler.h"
#include "Engine/Develop/DevelopColorFilters.h"

namespace vesk {
namespace {

using test::px;
using test::renderWhole;

// Shared NaN for the cases that expect a non-number slider value to act as no change.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Adjustments, NeutralAndOutOfScopeSettingsReturnTheInputHandle) {
    const image::Image in = test::rampImage();
    std::vector<std::function<void(GlobalAdjustments&)>> edits = {
        [](GlobalAdjustments&) {},
        [](GlobalAdjustments& a) { a.sharpenRadius = 3; },
        [](GlobalAdjustments& a) { a.hsl.monochrome = 1; },
        [](GlobalAdjustments& a) { a.colorGrading.blending = 0.2; },
        [](GlobalAdjustments& a) { a.denoiseDetail = 1; },   // detail alone does nothing
        [](GlobalAdjustments& a) { a.denoiseColor = kNaN; }, // not a number acts as 0
        [](GlobalAdjustments& a) { a.dehaze = kNaN; },
        [](GlobalAdjustments& a) { a.texture = kNaN; },
        [](GlobalAdjustments& a) { a.exposureEV = kNaN; }, // would poison every pixel
        [](GlobalAdjustments& a) { a.temperature = std::numeric_limits<double>::infinity(); },
    };
    // Each edit starts from default settings, and isSameAs demands the very input handle, so
    // building even an identity filter fails the case.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        GlobalAdjustments a;
        edits[i](a);
        EXPECT_TRUE(Adjustments::apply(a, in).isSameAs(in)) << "case " << i;
    }
}

TEST(Adjustments, RadiusScaleFollowsTheLongestSide) {
    // The expected scale is the longest side over 1800: 3600 gives 2, 1800 gives 1 and 450 gives
    // 0.25. Infinite and null extents fall back to 1.
    EXPECT_DOUBLE_EQ(Adjustments::radiusScale({0, 0, 3600, 100}), 2.0);
    EXPECT_DOUBLE_EQ(Adjustments::radiusScale({0, 0, 900, 1800}), 1.0);
    EXPECT_DOUBLE_EQ(Adjustments::radiusScale({0, 0, 450, 300}), 0.25);
    EXPECT_DOUBLE_EQ(Adjustments::radiusScale(image::Rect::infinite()), 1.0);
    EXPECT_DOUBLE_EQ(Adjustments::radiusScale(image::Rect::null()), 1.0);
}

TEST(Adjustments, DecoderNoiseReductionSkipsOnlyFullResolution) {
    GlobalAdjustments a;
    a.denoiseLuminance = 0.5;
    // 4000 wide gives a radius scale of about 2.2, while the 1800-wide preview gives 1.
    const auto big = image::Image::constant({0.3f, 0.3f, 0.3f, 1}).cropped({0, 0, 4000, 8}); // s > 1.5
    const auto preview = image::Image::constant({0.3f, 0.3f, 0.3f, 1}).cropped({0, 0, 1800, 8});
    // The third argument skips luminance denoise and the fourth skips colour denoise, but only on
    // the big image. The preview is still denoised with the flag set.
    EXPECT_TRUE(Adjustments::apply(a, big, true, false).isSameAs(big));
    EXPECT_FALSE(Adjustments::apply(a, big, false, true).isSameAs(big)); // colour flag is independent
    EXPECT_FALSE(Adjustments::apply(a, preview, true, false).isSameAs(preview));
    a = {};
    a.denoiseColor = 0.5;
    EXPECT_TRUE(Adjustments::apply(a, big, false, true).isSameAs(big));
    EXPECT_FALSE(Adjustments::apply(a, big, true, false).isSameAs(big));
}

TEST(Adjustments, DerivedParameters) {
    // The factor is 1 + 0.4 × slider, so 0.5 gives 1.15.
    EXPECT_DOUBLE_EQ(Adjustments::contrastFactor(1), 1.4);
    EXPECT_DOUBLE_EQ(Adjustments::contrastFactor(-1), 0.6);
    EXPECT_DOUBLE_EQ(Adjustments::contrastFactor(0.5), 1.15);

    GlobalAdjustments a;
    a.highlights = 0.5;
    const auto p = Adjustments::tonePoints(a);
    // Highlights 0.5 lifts only the 0.75 point, by 0.15 × 0.5, to 0.825. The other points stay on
    // the diagonal.
    const double want[5][2] = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.825}, {1, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(p[std::size_t(i)][0], want[i][0], 1e-12);
        EXPECT_NEAR(p[std::size_t(i)][1], want[i][1], 1e-12);
    }
    a = {};
    a.blacks = 1;
    // Blacks move the 0 point by 0.12 per unit, and whites move the 1 point by the same amount, so
    // the curve can leave [0, 1].
    EXPECT_NEAR(Adjustments::tonePoints(a)[0][1], 0.12, 1e-12);
    a.blacks = -1;
    EXPECT_NEAR(Adjustments::tonePoints(a)[0][1], -0.12, 1e-12);
    a = {};
    a.whites = 1;
    EXPECT_NEAR(Adjustments::tonePoints(a)[4][1], 1.12, 1e-12);

    // The target is 6500 − 4000 × temperature in kelvin (0.25 → 5500, 1 → 2500, −1 → 10500), and
    // 100 × tint (−0.5 → −50).
    EXPECT_EQ(Adjustments::whiteBalanceTarget(0.25, -0.5), (std::array<double, 2>{5500, -50}));
    EXPECT_EQ(Adjustments::whiteBalanceTarget(1, 0)[0], 2500);
    EXPECT_EQ(Adjustments::whiteBalanceTarget(-1, 0)[0], 10500);
    // At full dehaze the first curve point drops to −0.18 and the second rises to 0.15.
    EXPECT_NEAR(Adjustments::dehazePoints(1)[0][1], -0.18, 1e-12);
    EXPECT_NEAR(Adjustments::dehazePoints(1)[1][1], 0.15, 1e-12);
}

TEST(Adjustments, ToneCurvePassesThroughItsPoints) {
    const develop::TonePoints pts{{{0, -0.05}, {0.25, 0.3}, {0.5, 0.5}, {0.75, 0.7}, {1, 1.05}}};
    for (const auto& p : pts) EXPECT_NEAR(develop::toneCurveValue(pts, p[0]), p[1], 1e-12);
    // Straight continuation beyond the ends keeps highlights above 1 ordered.
    EXPECT_GT(develop::toneCurveValue(pts, 1.5), develop::toneCurveValue(pts, 1.2));
}

// Images the slider cases look at.
image::Image stepImage() {
    // A vertical step at column 32 gives clarity and texture an edge to overshoot or soften.
    return test::makeImage(64, 16, [](int x, int) -> std::array<float, 3> {
        const float v = x < 32 ? 0.2f : 0.6f;
        return {v, v, v};
    });
}
// 4 rows, dark left of the middle column, bright from it on.
image::Image wideStepImage(int w) {
    // An 1800-wide copy keeps the radius scale at 1, and 3600 doubles it.
    return test::makeImage(w, 4, [w](int x, int) -> std::array<float, 3> {
        const float v = x < w / 2 ? 0.2f : 0.6f;
        return {v, v, v};
    });
}
image::Image greyImage() {
    // Flat grey, so vignette changes show against a known 0.4.
    return test::makeImage(48, 32, [](int, int) -> std::array<float, 3> { return {0.4f, 0.4f, 0.4f}; });
}
image::Image noisyImage() {
    return test::makeImage(48, 32, [](int x, int row) -> std::array<float, 3> {
        // n, from −0.02 to 0.02, is added to all channels as luminance noise. c, from −0.09 to
        // 0.09, goes into red and, negated, into blue, so red minus blue carries colour noise of
        // 2c.
        const float n = float(((x * 7 + row * 13) % 5) - 2) * 0.01f;
        const float c = float(((x * 3 + row * 11) % 7) - 3) * 0.03f;
        return {0.4f + n + c, 0.4f + n, 0.4f + n - c};
    });
}

// Returns the population variance of one channel, or of red minus blue when chroma is set. It
// reads only pixels at least 4 from each edge.
double variance(const image::PixelBuffer& b, int channel, bool chroma) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int row = 4; row < b.height - 4; ++row)
        for (int x = 4; x < b.width - 4; ++x) {
            const auto p = px(b, x, row);
            const double v = chroma ? double(p[0] - p[2]) : double(p[std::size_t(channel)]);
            sum += v, sum2 += v * v, ++n;
        }
    const double m = sum / n;
    // Mean of the squares minus the square of the mean.
    return sum2 / n - m * m;
}

// One named slider check: how to build the input, how to set the slider, and a predicate over the
// input and output renders.
struct SliderCase {
    std::string name;
    std::function<image::Image()> input;
    std::function<void(GlobalAdjustments&)> set;
    std::function<bool(const image::PixelBuffer& in, const image::PixelBuffer& out)> expect;
};

TEST(Adjustments, EachSliderMovesPixelsTheRightWay) {
    auto ramp = [] { return test::rampImage(); };
    // Ramp columns for dark, middle, bright and last, read on row 2. Row 14 is where the
    // red-minus-blue spread of a coloured pixel is measured.
    const int dark = 8, mid = 32, bright = 56, top = 63, colourRow = 14;
    // Luma of one pixel, on row 2 unless a row is given.
    auto L = [](const image::PixelBuffer& b, int x, int row = 2) { return test::luma(px(b, x, row)); };
    auto spread = [](const std::array<float, 4>& p) { return p[0] - p[2]; };
    const std::vector<SliderCase> cases = {
        {"exposure+", ramp, [](auto& a) { a.exposureEV = 1; },
         [&](auto& i, auto& o) { return std::abs(L(o, mid) - 2 * L(i, mid)) < 1e-4; }},
        {"exposure-", ramp, [](auto& a) { a.exposureEV = -1; },
         [&](auto& i, auto& o) { return std::abs(L(o, mid) - 0.5f * L(i, mid)) < 1e-4; }},
        {"contrast+", ramp, [](auto& a) { a.contrast = 1; },
         [&](auto& i, auto& o) { return L(o, dark) < L(i, dark) && L(o, bright) > L(i, bright); }},
        {"contrast-", ramp, [](auto& a) { a.contrast = -1; },
         [&](auto& i, auto& o) { return L(o, dark) > L(i, dark) && L(o, bright) < L(i, bright); }},
        {"saturation-1", ramp, [](auto& a) { a.saturation = -1; },
         [&](auto&, auto& o) {
             // Saturation −1 must leave the pixel grey, with all three channels within 1e-4 of
             // each other.
             const auto p = px(o, bright, colourRow);
             return std::abs(p[0] - p[2]) < 1e-4 && std::abs(p[0] - p[1]) < 1e-4;
         }},
        {"saturation+", ramp, [](auto& a) { a.saturation = 0.5; },
         [&](auto& i, auto& o) { return spread(px(o, bright, colourRow)) > spread(px(i, bright, colourRow)) + 0.05f; }},
        {"vibrance+", ramp, [](auto& a) { a.vibrance = 1; },
         [&](auto& i, auto& o) { return spread(px(o, bright, colourRow)) > spread(px(i, bright, colourRow)) + 0.01f; }},
        {"vibrance-", ramp, [](auto& a) { a.vibrance = -1; },
         [&](auto& i, auto& o) { return spread(px(o, bright, colourRow)) < spread(px(i, bright, colourRow)) - 0.01f; }},
        {"highlights-", ramp, [](auto& a) { a.highlights = -1; },
         [&](auto& i, auto& o) { return L(o, bright) < L(i, bright) - 0.01f; }},
        {"shadows+", ramp, [](auto& a) { a.shadows = 1; },
         [&](auto& i, auto& o) { return L(o, dark) > L(i, dark) + 0.01f; }},
        {"whites+", ramp, [](auto& a) { a.whites = 1; },
         [&](auto& i, auto& o) { return L(o, top) > L(i, top) + 0.01f; }},
        {"blacks-", ramp, [](auto& a) { a.blacks = -1; }, [&](auto& i, auto& o) { return L(o, 1) < L(i, 1); }},
        {"temperature+ warms", ramp, [](auto& a) { a.temperature = 0.5; },
         [&](auto&, auto& o) { return px(o, mid, 2)[0] > px(o, mid, 2)[2] + 0.01f; }},
        {"temperature- cools", ramp, [](auto& a) { a.temperature = -0.5; },
         [&](auto&, auto& o) { return px(o, mid, 2)[2] > px(o, mid, 2)[0] + 0.01f; }},
        {"tint+ towards magenta", ramp, [](auto& a) { a.tint = 0.5; },
         [&](auto&, auto& o) {
             const auto p = px(o, mid, 2);
             // Magenta here means green sits more than 0.005 below the mean of red and blue.
             return p[1] < 0.5f * (p[0] + p[2]) - 0.005f;
         }},
        {"dehaze+ deepens darks", ramp, [](auto& a) { a.dehaze = 1; },
         [&](auto& i, auto& o) { return L(o, dark) < L(i, dark); }},
        {"clarity+ overshoots", stepImage, [](auto& a) { a.clarity = 1; },
         [&](auto&, auto& o) { return L(o, 32) > 0.6f && L(o, 31) < 0.2f; }},
        {"clarity- softens", stepImage, [](auto& a) { a.clarity = -1; },
         [&](auto&, auto& o) { return L(o, 32) < 0.6f && L(o, 31) > 0.2f; }},
        {"texture+ overshoots", stepImage, [](auto& a) { a.texture = 1; },
         [&](auto&, auto& o) { return L(o, 32) > 0.6f && L(o, 31) < 0.2f; }},
        {"texture- softens", stepImage, [](auto& a) { a.texture = -1; },
         [&](auto&, auto& o) { return L(o, 32) < 0.6f && L(o, 31) > 0.2f; }},
        {"sharpness+ overshoots", [] { return wideStepImage(1800); }, [](auto& a) { a.sharpness = 1; },
         [&](auto&, auto& o) { return L(o, 900, 1) > 0.6f && L(o, 899, 1) < 0.2f; }},
        {"vignette- darkens corners", greyImage, [](auto& a) { a.vignette = -1; },
         [&](auto&, auto& o) { return L(o, 0, 0) < 0.2f && std::abs(L(o, 24, 16) - 0.4f) < 1e-3f; }},
        {"vignette -0.5 darkens only the corners", greyImage, [](auto& a) { a.vignette = -0.5; },
         [&](auto&, auto& o) {
             // Both corners of the 48 by 32 grey image must drop from 0.4 into the range 0.15 to
             // 0.25.
             const bool corners = L(o, 0, 0) < 0.25f && L(o, 47, 31) < 0.25f && L(o, 0, 0) > 0.15f;
             // Within a quarter of the diagonal of the centre nothing changes.
             const bool middle = std::abs(L(o, 24, 16) - 0.4f) < 1e-4f && std::abs(L(o, 14, 16) - 0.4f) < 1e-4f &&
                                 std::abs(L(o, 24, 5) - 0.4f) < 1e-4f;
             return corners && middle;
         }},
        {"vignette+ lightens corners", greyImage, [](auto& a) { a.vignette = 1; },
         [&](auto&, auto& o) { return L(o, 0, 0) > 0.7f && std::abs(L(o, 24, 16) - 0.4f) < 0.02f; }},
        {"denoiseLuminance smooths", noisyImage, [](auto& a) { a.denoiseLuminance = 1; },
         [&](auto& i, auto& o) { return variance(o, 1, false) < 0.5 * variance(i, 1, false); }},
        {"denoiseLuminance keeps edges", [] { return wideStepImage(200); }, [](auto& a) { a.denoiseLuminance = 1; },
         [&](auto&, auto& o) { return std::abs(L(o, 100, 1) - 0.6f) < 0.01f && std::abs(L(o, 99, 1) - 0.2f) < 0.01f; }},
        {"denoiseColor smooths colour", noisyImage, [](auto& a) { a.denoiseColor = 1; },
         [&](auto& i, auto& o) { return variance(o, 0, true) < 0.5 * variance(i, 0, true); }},
    };
    // Besides its own predicate, every case must keep the input extent.
    for (const auto& c : cases) {
        const image::Image in = c.input();
        GlobalAdjustments a;
        c.set(a);
        const image::Image out = Adjustments::apply(a, in);
        EXPECT_EQ(out.extent(), in.extent()) << c.name;
        // Both images are rendered whole, so the predicates index plain pixel buffers.
        EXPECT_TRUE(c.expect(renderWhole(in), renderWhole(out))) << c.name;
    }
}

TEST(Adjustments, SampledWhiteBalanceNeutralisesTheCast) {
    // A grey patch under a colour cast: sample it, apply the suggested temperature and
    // tint, render, and the patch must come out nearer neutral.
    struct Case {
        const char* name;
        std::array<float, 3> cast;
    };
    const Case cases[] = {{"warm", {1.25f, 1.0f, 0.75f}},
                          {"cool", {0.8f, 1.0f, 1.3f}},
                          {"green", {0.9f, 1.2f, 0.9f}},
                          {"magenta", {1.1f, 0.85f, 1.1f}}};
    // Largest channel distance from the mean, relative to the mean. The warm cast on 0.3 gives
    // 0.375, 0.3, 0.225 with mean 0.3, so 0.075 / 0.3 = 0.25.
    auto castOf = [](const RGBColor& c) {
        const double m = (c.r + c.g + c.b) / 3;
        return std::max({std::abs(c.r - m), std::abs(c.g - m), std::abs(c.b - m)}) / m;
    };
    for (const Case& c : cases) {
        const image::Image in = test::makeImage(40, 30, [&](int, int) -> std::array<float, 3> {
            return {0.3f * c.cast[0], 0.3f * c.cast[1], 0.3f * c.cast[2]};
        });
        const NormPoint centre{0.5, 0.5};
        // Averages the default patch at the centre. An empty result fails the case before any
        // comparison.
        const auto before = WhiteBalanceSampler::meanRGB(in, centre, WhiteBalanceSampler::defaultPatch);
        ASSERT_TRUE(before) << c.name;
        // The starting settings are 0, 0, so the suggestion is shift's reading alone.
        const auto wb = WhiteBalance::neutralize(*before, 0, 0);
        GlobalAdjustments a;
        a.temperature = wb.temperature;
        a.tint = wb.tint;
        const auto after =
            WhiteBalanceSampler::meanRGB(Adjustments::apply(a, in), centre, WhiteBalanceSampler::defaultPatch);
        ASSERT_TRUE(after) << c.name;
        // The cast has to fall below 70 % of its starting value, not vanish.
        EXPECT_LT(castOf(*after), 0.7 * castOf(*before))
            << c.name << ": " << castOf(*before) << " -> " << castOf(*after);
    }
}

TEST(Adjustments, VisualRadiiScaleWithTheImage) {
    // The same picture at twice the size: the halo of sharpening and clarity is twice as
    // wide, so the response at distance 2d matches the small image's at distance d.
    struct Case {
        const char* name;
        std::function<void(GlobalAdjustments&)> set;
        int offset;
    };
    // Offsets are distances from the step in small-image pixels: sharpness is probed 2 out,
    // texture 4 and clarity 30.
    const Case cases[] = {{"sharpness", [](auto& a) { a.sharpness = 1; }, 2},
                          {"clarity", [](auto& a) { a.clarity = 0.5; }, 30},
                          {"texture", [](auto& a) { a.texture = 1; }, 4}};
    for (const auto& c : cases) {
        GlobalAdjustments a;
        c.set(a);
        const auto small = renderWhole(Adjustments::apply(a, wideStepImage(1800)));
        const auto large = renderWhole(Adjustments::apply(a, wideStepImage(3600)));
        for (int side : {-1, 1}) {
            // Right of the step, pixel 900 + d is at distance d. On the left the mirror of 900 is
            // 899, so the pixel is 899 − d; with d = 2 that is 897.
            const float s = test::luma(px(small, 900 + (side > 0 ? c.offset : -c.offset - 1), 1));
            // The pair of large pixels whose centres average twice the small one's distance.
            const int first = 1800 + (side > 0 ? 2 * c.offset : -2 * c.offset - 2);
            const float l = 0.5f * (test::luma(px(large, first, 1)) + test::luma(px(large, first + 1, 1)));
            const float base = side > 0 ? 0.6f : 0.2f;
            // The small image's response must stand more than 0.005 off the flat level, so the
            // next comparison has something to compare.
            EXPECT_GT(std::abs(s - base), 0.005f) << c.name;
            // The tolerance is a quarter of the small image's deviation from the flat level.
            EXPECT_NEAR(l, s, 0.25f * std::abs(s - base)) << c.name << " side " << side;
        }
    }
}

TEST(Adjustments, AbsurdSharpeningRadiusStillRenders) {
    GlobalAdjustments a;
    a.sharpness = 1;
    // Far beyond the slider's range.
    a.sharpenRadius = 1e7;
    const auto out = Adjustments::apply(a, test::rampImage());
    auto r = test::testContext().renderFloat(out, image::RenderContext::wholeRegion(out));
    ASSERT_TRUE(r.hasValue());
    // The radius is held at ten times the slider's end: the picture is the one of that
    // radius, whole and finite.
    GlobalAdjustments held = a;
    // The reference radius is ten times the descriptor's upper bound. The render at 1e7 must match
    // it bit for bit, which shows the radius is held there.
    held.sharpenRadius = 10 * AdjustmentDescriptor::sharpenRadius().range.upperBound;
    const auto heldOut = Adjustments::apply(held, test::rampImage());
    auto expected = test::testContext().renderFloat(heldOut, image::RenderContext::wholeRegion(heldOut));
    ASSERT_TRUE(expected.hasValue());
    EXPECT_EQ(r->width, expected->width);
    EXPECT_EQ(r->height, expected->height);
    EXPECT_TRUE(std::all_of(r->pixels.begin(), r->pixels.end(), [](float v) { return std::isfinite(v); }));
    // std::equal over both ranges also fails if the lengths differ.
    EXPECT_TRUE(std::equal(r->pixels.begin(), r->pixels.end(), expected->pixels.begin(), expected->pixels.end()));
}

TEST(Adjustments, RegionRenderEqualsTheSameRegionOfTheWholeRender) {
    // Channel patterns repeating every 9, 7 and 5 pixels give the spatial stages detail to act on.
    const image::Image in = test::makeImage(80, 60, [](int x, int row) -> std::array<float, 3> {
        return {float(x % 9) / 9, float(row % 7) / 7, float((x + row) % 5) / 5};
    });
    // Many stages at once, including neighbourhood ones (denoise, clarity, texture, sharpness) and
    // vignette, which depends on where a pixel sits in the whole extent.
    GlobalAdjustments a;
    a.denoiseLuminance = 0.6;
    a.denoiseColor = 0.4;
    a.denoiseDetail = 0.3;
    a.exposureEV = 0.3;
    a.contrast = 0.4;
    a.highlights = -0.3;
    a.dehaze = 0.5;
    a.clarity = 0.5;
    a.texture = -0.4;
    a.sharpness = 0.6;
    a.vignette = -0.4;
    a.temperature = 0.2;
    const image::Image out = Adjustments::apply(a, in);
    // An interior region with odd offsets on every side.
    test::expectRegionInvariant(out, image::IRect{13, 7, 63, 47});
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// The colour stages run several pixels at a time where the processor allows and one at
// a time for a row's remainder. A pixel must come out the same either way, whatever its
// coverage and however odd its values: each pixel of a long row is compared, bit for
// bit, with the same pixel rendered as a region of its own.
TEST(Adjustments, ColourStagesGiveEveryPixelTheSameResultInAnyRowLength) {
    // The special pixels cover NaN and infinite channels, alpha of 0, 0.5 and NaN, a negative
    // channel and values far above 1.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<std::array<float, 4>> pixels = {
        {0.2f, 0.4f, 0.6f, 1},   {0.1f, 0.05f, 0.3f, 0.5f}, {0, 0, 0, 1},          {0.3f, 0.2f, 0.1f, 0},
        {-0.1f, 0.2f, 0.4f, 1},  {1e-6f, 0.5f, 0.9f, 1},    {20, 3, 0.5f, 1},      {nan, 0.2f, 0.2f, 1},
        {0.5f, 0.5f, 0.5f, nan}, {0.7f, 0.1f, inf, 1},      {0.9f, 0.9f, 0.1f, 1}, {0.25f, 0.25f, 0.25f, 0.25f},
    };
    for (int i = 0; i < 41; ++i) // ordinary colours in between, an odd count in all
        pixels.push_back({0.02f * float(i), 0.5f - 0.01f * float(i), 0.3f + 0.005f * float(i), i % 5 ? 1.0f : 0.6f});
    // 12 special pixels plus 41 ordinary ones make w = 53.
    const int w = int(pixels.size());
    // A one-row buffer; channel 3 is alpha.
    auto buffer = std::make_shared<image::PixelBuffer>(w, 1);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) buffer->at(x, 0)[c] = pixels[std::size_t(x)][std::size_t(c)];
    const image::Image in = image::Image::fromBuffer(buffer);

    // A curve with a raised black point, so the tone stage changes values across the range.
    const develop::TonePoints curve{{{0, 0.02}, {0.25, 0.3}, {0.5, 0.5}, {0.75, 0.7}, {1, 1}}};
    // colorControls takes contrast then saturation, as the case names show.
    const std::vector<std::pair<const char*, image::Image>> stages = {
        {"contrast and saturation", develop::colorControls(in, 1.3, 0.7)},
        {"contrast", develop::colorControls(in, 1.2, 1)},
        {"saturation", develop::colorControls(in, 1, 1.4)},
        {"vibrance", develop::vibrance(in, 0.4)},
        {"tone curve", develop::toneCurve(in, curve)},
    };
    // NaN matches only NaN; every other value must compare equal.
    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (const auto& [name, img] : stages) {
        const image::PixelBuffer row = test::renderWhole(img);
        for (int x = 0; x < w; ++x) {
            // Each pixel is rendered as a 1 by 1 region, a row of length one.
            const image::PixelBuffer one = test::renderRegion(img, image::IRect{x, 0, x + 1, 1});
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(same(row.at(x, 0)[c], one.at(0, 0)[c]))
                    << name << ", pixel " << x << ", channel " << c << ": " << row.at(x, 0)[c] << " vs "
                    << one.at(0, 0)[c];
        }
    }
}

} // namespace
} // namespace vesk
