#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/FusedColorLookup.h"
#include "Engine/Develop/StageKeeper.h"
#include "Platform/Image/Color.h"

namespace vesk {
namespace {

using FusedColorLookup::ColorSteps;

// A LUT of `n` points whose outputs are `f` of the lattice point; the text a user's file holds.
std::shared_ptr<const CubeLUT> fusedTestLut(int n, const std::function<std::array<double, 3>(double, double, double)>& f,
                                            const std::string& header = {}) {
    std::string text = header + fmt::format("LUT_3D_SIZE {}\n", n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const auto o = f(double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1));
                text += fmt::format("{:.6f} {:.6f} {:.6f}\n", o[0], o[1], o[2]);
            }
    auto lut = CubeLUT::fromText(text);
    EXPECT_TRUE(lut.hasValue());
    return lut ? std::make_shared<const CubeLUT>(std::move(lut).value()) : nullptr;
}

ToneCurveChannel fusedTestCurve(double mid) {
    return ToneCurveChannel({CurvePoint(0, 0.02), CurvePoint(0.25, 0.2), CurvePoint(0.5, mid), CurvePoint(1, 0.97)});
}

struct FusedCase {
    std::string name;
    ColorSteps steps;
    bool fuses;
};

std::vector<FusedCase> fusedCases() {
    ToneCurveAdjustments curve;
    curve.master = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.3, 0.4), CurvePoint(0.7, 0.62), CurvePoint(1, 1)});
    ToneCurveAdjustments steep;
    steep.master = fusedTestCurve(0.7);
    steep.red = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.4, 0.5), CurvePoint(1, 1)});
    ColorGradingAdjustments grading;
    grading.shadows = ColorGradeZone(220, 0.4, -0.1);
    grading.highlights = ColorGradeZone(40, 0.3, 0.1);
    grading.balance = 0.2;
    const auto warm = fusedTestLut(17, [](double r, double g, double b) {
        return std::array<double, 3>{std::min(1.0, r * 1.05 + 0.02), g, std::max(0.0, b * 0.92)};
    });
    // Outputs beyond 0...1, and an input domain other than 0...1.
    const auto wide = fusedTestLut(9, [](double r, double g, double b) {
        return std::array<double, 3>{1.4 * r - 0.1, g * g, 0.5 + 0.6 * (b - 0.5)};
    });
    const auto shifted = fusedTestLut(
        5, [](double r, double g, double b) { return std::array<double, 3>{g, b, r}; },
        "DOMAIN_MIN -0.1 -0.1 -0.1\nDOMAIN_MAX 1.2 1.2 1.2\n");
    return {
        {"curve and grading", {steep, grading, nullptr, 1}, true},
        {"every stage, lut mixed", {steep, grading, warm, 0.8}, true},
        {"lut beyond 0...1 after a curve", {curve, {}, wide, 1}, true},
        {"grading and a lut of another domain, half", {{}, grading, shifted, 0.5}, true},
        {"curve and lut", {curve, {}, warm, 1}, true},
        {"the curve alone", {steep, {}, nullptr, 1}, false},
        {"grading alone", {{}, grading, nullptr, 1}, false},
        {"the lut alone, half", {{}, {}, warm, 0.5}, false},
        {"lut at 0 after a curve", {curve, {}, warm, 0}, false},
    };
}

// Every colour of a coarse grid, the lattice's own points between them, and values
// outside 0...1 in every channel (linear), some translucent.
image::Image fusedTestColours() {
    std::vector<float> levels;
    for (int i = 0; i <= 20; ++i) levels.push_back(float(image::srgbDecode(i / 20.0)));
    for (float v : {-0.3f, -0.01f, 1.02f, 1.5f, 4.0f}) levels.push_back(v);
    const int n = int(levels.size());
    return test::makeImage(n * n, n, [&](int x, int row) -> std::array<float, 3> {
        return {levels[std::size_t(x % n)], levels[std::size_t(x / n)], levels[std::size_t(row)]};
    });
}

double worstEncodedDifference(const image::PixelBuffer& a, const image::PixelBuffer& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
        worst = std::max(worst, std::abs(image::srgbEncode(a.pixels[i]) - image::srgbEncode(b.pixels[i])));
    return worst;
}

TEST(FusedColorLookup, MatchesTheStagesWithinAnEightBitStepInsideAndOutsideZeroToOne) {
    const image::Image in = fusedTestColours();
    for (const FusedCase& c : fusedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FusedColorLookup::fuses(c.steps), c.fuses);
        const image::Image fused = FusedColorLookup::apply(c.steps, in);
        const image::Image chain = FusedColorLookup::chain(c.steps, in);
        EXPECT_EQ(fused.extent(), in.extent());
        const auto f = test::renderWhole(fused), s = test::renderWhole(chain);
        if (!c.fuses) {
            EXPECT_EQ(fused.digest(), chain.digest());
            continue;
        }
        EXPECT_NE(fused.digest(), chain.digest());
        EXPECT_LT(worstEncodedDifference(f, s), 1.0 / 255);
        // The stages did something: the bound is not met by a lookup that does nothing.
        EXPECT_GT(worstEncodedDifference(test::renderWhole(in), s), 4.0 / 255);
    }
}

TEST(FusedColorLookup, ValuesBeyondOneAndBelowZeroComeOutAsTheStagesGiveThem) {
    // Outputs of a LUT above 1 and below 0 are kept, and inputs above 1 read as the stages
    // read them.
    const auto cases = fusedCases();
    const auto it = std::find_if(cases.begin(), cases.end(),
                                 [](const FusedCase& c) { return c.name == "lut beyond 0...1 after a curve"; });
    ASSERT_NE(it, cases.end());
    const image::Image in = test::makeImage(4, 1, [](int x, int) -> std::array<float, 3> {
        const float v[4][3] = {{1, 0, 0.5f}, {4, -0.5f, 0.5f}, {0.9f, 0.5f, 0.5f}, {0, 1, 0.5f}};
        return {v[x][0], v[x][1], v[x][2]};
    });
    const auto f = test::renderWhole(FusedColorLookup::apply(it->steps, in));
    const auto s = test::renderWhole(FusedColorLookup::chain(it->steps, in));
    EXPECT_GT(test::px(f, 0, 0)[0], 1.1f);  // red 1 maps to 1.4 - 0.1 encoded
    EXPECT_LT(test::px(f, 3, 0)[0], -0.005f); // red 0 maps below 0
    EXPECT_GT(test::px(f, 1, 0)[0], 1.1f);  // red 4 reads as 1
    EXPECT_LT(worstEncodedDifference(f, s), 1.0 / 255);
}

TEST(FusedColorLookup, ASmoothGradientStaysSmooth) {
    // No banding: along a smooth ramp the lookup's 8-bit steps are those of the stages, at
    // most one code apart, and it turns back nowhere the stages do not.
    const int w = 2048;
    const image::Image ramp = test::makeImage(w, 3, [w](int x, int row) -> std::array<float, 3> {
        const double t = double(x) / (w - 1);
        const double v[3][3] = {{t, t, t}, {t, 0.6 * t, 0.3 * t}, {0.2 + 0.3 * t, 0.5 * t, t}};
        return {float(image::srgbDecode(v[row][0])), float(image::srgbDecode(v[row][1])),
                float(image::srgbDecode(v[row][2]))};
    });
    for (const FusedCase& c : fusedCases()) {
        if (!c.fuses) continue;
        SCOPED_TRACE(c.name);
        const auto f = test::renderWhole(FusedColorLookup::apply(c.steps, ramp));
        const auto s = test::renderWhole(FusedColorLookup::chain(c.steps, ramp));
        auto code = [](const image::PixelBuffer& b, int x, int row, int ch) {
            return int(std::lround(255 * std::clamp(image::srgbEncode(b.at(x, row)[ch]), 0.0, 1.0)));
        };
        int worst = 0;
        for (int row = 0; row < 3; ++row)
            for (int ch = 0; ch < 3; ++ch)
                for (int x = 1; x < w; ++x) {
                    const int df = code(f, x, row, ch) - code(f, x - 1, row, ch);
                    const int ds = code(s, x, row, ch) - code(s, x - 1, row, ch);
                    worst = std::max(worst, std::abs(df - ds));
                    if (ds >= 0) {
                        EXPECT_GE(df, -1) << row << " " << ch << " " << x;
                    }
                    if (ds <= 0) {
                        EXPECT_LE(df, 1) << row << " " << ch << " " << x;
                    }
                }
        EXPECT_LE(worst, 1);
    }
}

TEST(FusedColorLookup, ALivePreviewBuildsTheLookupOnlyForColourStagesThatRepeat) {
    // A drag of the colour stages renders them as they are; once they stay the same from
    // one build to the next (another slider moves), the lookup is built and used.
    const image::Image in = test::rampImage(32, 8);
    auto steps = fusedCases()[1].steps;
    ASSERT_TRUE(FusedColorLookup::fuses(steps));
    StageKeeper keeper;
    steps.lutAmount = 0.55; // not built yet by anyone
    EXPECT_EQ(FusedColorLookup::apply(steps, in, &keeper).digest(), FusedColorLookup::chain(steps, in).digest());
    steps.lutAmount = 0.6;
    EXPECT_EQ(FusedColorLookup::apply(steps, in, &keeper).digest(), FusedColorLookup::chain(steps, in).digest());
    const image::Digest repeated = FusedColorLookup::apply(steps, in, &keeper).digest(); // the same again
    EXPECT_NE(repeated, FusedColorLookup::chain(steps, in).digest());
    EXPECT_EQ(repeated, FusedColorLookup::apply(steps, in).digest());
    steps.lutAmount = 0.65; // built before (an export, without a keeper): used at first sight
    const image::Digest built = FusedColorLookup::apply(steps, in).digest();
    EXPECT_EQ(FusedColorLookup::apply(steps, in, &keeper).digest(), built);
    EXPECT_NE(built, FusedColorLookup::chain(steps, in).digest());
}

} // namespace
} // namespace vesk
