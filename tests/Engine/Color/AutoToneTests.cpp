/*
 * Checks the automatic tone suggestions: AutoAdjust::suggest turns a mean colour into exposure, a
 * fixed contrast, temperature and tint, and AutoLevels turns 256-bin histograms into black and
 * white endpoints and then into blacks, whites, temperature and tint. Each table case writes its
 * expected value as the formula it should follow, so the numbers can be retraced. Malformed input
 * (NaN means, wrong bin counts, empty histograms, counts near the 64-bit limit) is checked to give
 * neutral or defined results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Color/AutoAdjust.h"
#include "Engine/Color/AutoLevels.h"

using namespace vesk;

TEST(AutoAdjust, SuggestionsFromTheMeanColour) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        RGBColor mean;
        double exposure, temperature, tint;
    };
    // Expected exposure is log2(0.45 / luma) with Rec. 709 weights, clamped to ±1.5 at the check
    // below; target grey 0.45 gives log2(1) = 0. For slight blue, blue minus red is 0.04, and 1.25
    // · 0.04 / 0.5 = 0.1 of temperature. The warm cast's −0.5 sits at the temperature bound, and
    // black's expected 1.5 is the exposure bound.
    const Case cases[] = {
        {"target grey", {0.45, 0.45, 0.45}, 0, 0, 0},
        {"warm cast at the bound",
         {0.6, 0.5, 0.4},
         std::log2(0.45 / (0.2126 * 0.6 + 0.7152 * 0.5 + 0.0722 * 0.4)),
         -0.5,
         0},
        {"black asks for the most light and no colour", {0, 0, 0}, 1.5, 0, 0},
        {"unmeasurable counts as mid grey", AutoAdjust::fallbackMeanColor, std::log2(0.45 / 0.5), 0, 0},
        {"a failed measurement counts as mid grey", {nan, 0.2, 0.2}, std::log2(0.45 / 0.5), 0, 0},
        {"white is darkened at most 1.5 stops", {1, 1, 1}, std::log2(0.45), 0, 0},
        {"green cast", {0.45, 0.6, 0.45}, std::log2(0.45 / (0.2126 * 0.45 + 0.7152 * 0.6 + 0.0722 * 0.45)), 0, 0.5},
        {"slight blue",
         {0.48, 0.5, 0.52},
         std::log2(0.45 / (0.2126 * 0.48 + 0.7152 * 0.5 + 0.0722 * 0.52)),
         1.25 * 0.04 / 0.5,
         0},
    };
    for (const Case& c : cases) {
        const GlobalAdjustments g = AutoAdjust::suggest(c.mean);
        // The expected exposure is clamped here so cases may state the unclamped formula; white's
        // log2(0.45) ≈ −1.15 stays inside.
        EXPECT_NEAR(g.exposureEV, std::clamp(c.exposure, -1.5, 1.5), 1e-12) << c.name;
        EXPECT_EQ(g.contrast, 0.06) << c.name;
        EXPECT_NEAR(g.temperature, c.temperature, 1e-12) << c.name;
        EXPECT_NEAR(g.tint, c.tint, 1e-12) << c.name;
        // Nothing else is touched.
        GlobalAdjustments rest = g;
        // Zeroing the four suggested fields must leave a neutral set, so suggest changes nothing
        // else.
        rest.exposureEV = rest.contrast = rest.temperature = rest.tint = 0;
        EXPECT_TRUE(rest.isNeutral()) << c.name;
    }
    // The fallback mean counts as grey 0.5: log2(0.45 / 0.5) = log2(0.9) ≈ −0.152.
    EXPECT_NEAR(AutoAdjust::suggest(AutoAdjust::fallbackMeanColor).exposureEV, -0.152, 1e-3);
}

// Only finite extents of at least 1 are measurable; 0.5, 0, infinity and NaN are refused.
TEST(AutoAdjust, MeasurableExtents) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(AutoAdjust::isMeasurable(1, 1));
    EXPECT_TRUE(AutoAdjust::isMeasurable(4000, 3000));
    EXPECT_FALSE(AutoAdjust::isMeasurable(0.5, 100));
    EXPECT_FALSE(AutoAdjust::isMeasurable(100, 0));
    EXPECT_FALSE(AutoAdjust::isMeasurable(inf, inf));
    EXPECT_FALSE(AutoAdjust::isMeasurable(std::nan(""), 10));
}

TEST(AutoLevels, Endpoints) {
    std::vector<std::int64_t> flat(256, 1000);
    // With 1000 in every bin and 1280 as the second argument, the endpoints land one bin in from
    // each end: 1/255 and 254/255.
    auto e = AutoLevels::endpoints(flat, 1280);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->first, 1 / 255.0);
    EXPECT_DOUBLE_EQ(e->second, 254 / 255.0);

    std::vector<std::int64_t> zeros(256, 0);
    // An all-zero histogram gives the full range 0 to 1.
    e = AutoLevels::endpoints(zeros, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, 0);
    EXPECT_EQ(e->second, 1);

    // Only exactly 256 bins are accepted; 255 or 257 give no endpoints.
    EXPECT_FALSE(AutoLevels::endpoints(std::vector<std::int64_t>(255, 1), 0));
    EXPECT_FALSE(AutoLevels::endpoints(std::vector<std::int64_t>(257, 1), 0));

    // Counts near the 64-bit limit must not wrap around to a negative sum.
    std::vector<std::int64_t> huge(256, 0);
    // Adding these two counts would overflow int64, yet the endpoints still come out as bins 10
    // and 11.
    huge[10] = std::numeric_limits<std::int64_t>::max();
    huge[11] = std::numeric_limits<std::int64_t>::max();
    e = AutoLevels::endpoints(huge, 1e18);
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->first, 10 / 255.0);
    EXPECT_DOUBLE_EQ(e->second, 11 / 255.0);
}

TEST(AutoLevels, Suggestions) {
    auto flat = [](std::int64_t count) {
        HistogramData h = HistogramData::empty();
        h.luma.assign(256, count);
        h.red.assign(256, count);
        h.green.assign(256, count);
        h.blue.assign(256, count);
        return h;
    };
    {
        const GlobalAdjustments g = AutoLevels::suggest(flat(1000));
        // Blacks is minus the black endpoint over 0.12: (1/255) / 0.12 ≈ 0.0327, with whites
        // mirrored on the other side.
        EXPECT_NEAR(g.blacks, -(1 / 255.0) / 0.12, 1e-12);
        EXPECT_NEAR(g.blacks, -0.0327, 1e-4);
        EXPECT_NEAR(g.whites, 0.0327, 1e-4);
        EXPECT_EQ(g.temperature, 0);
        EXPECT_EQ(g.tint, 0);
    }
    {
        HistogramData oneBin = HistogramData::empty();
        oneBin.luma[128] = 5000;
        // A single filled bin has no spread, so nothing is suggested.
        EXPECT_TRUE(AutoLevels::suggest(oneBin).isNeutral()) << "no spread";
    }
    EXPECT_TRUE(AutoLevels::suggest(HistogramData::empty()).isNeutral());
    {
        HistogramData shortLuma = flat(1000);
        // A short luma makes the whole suggestion neutral, while a short red below only suppresses
        // temperature and tint.
        shortLuma.luma.resize(255);
        EXPECT_TRUE(AutoLevels::suggest(shortLuma).isNeutral());
    }
    {
        HistogramData shortRed = flat(1000);
        shortRed.red.resize(255);
        const GlobalAdjustments g = AutoLevels::suggest(shortRed);
        EXPECT_NE(g.blacks, 0);
        EXPECT_NE(g.whites, 0);
        EXPECT_EQ(g.temperature, 0);
        EXPECT_EQ(g.tint, 0);
    }
    {
        // Red starts at 40, green at 20, blue at 0: a warm black point.
        HistogramData h = HistogramData::empty();
        for (int i = 0; i < 256; ++i) h.luma[static_cast<std::size_t>(i)] = 100;
        h.red[40] = h.green[20] = h.blue[0] = 25600;
        h.red[250] = h.green[250] = h.blue[250] = 25600;
        const GlobalAdjustments g = AutoLevels::suggest(h);
        // Temperature is (blue start − red start) · 2.5 = (0 − 40/255) · 2.5 ≈ −0.39, inside the
        // ±0.5 clamp; for tint, 40/255 · 0.5 equals green's 20/255, so it works out to 0.
        EXPECT_NEAR(g.temperature, std::clamp((0 - 40 / 255.0) * 2.5, -0.5, 0.5), 1e-12);
        EXPECT_NEAR(g.tint, (20 / 255.0 - (40 / 255.0) * 0.5) * 2.5, 1e-12);
    }
    {
        // A histogram squeezed into the middle asks for the strongest stretch.
        HistogramData mid = HistogramData::empty();
        mid.luma[100] = 500;
        mid.luma[160] = 500;
        const GlobalAdjustments g = AutoLevels::suggest(mid);
        // Content only in bins 100 and 160 asks for the largest stretch, so blacks and whites
        // reach their limits of −1 and 1.
        EXPECT_EQ(g.blacks, -1);
        EXPECT_EQ(g.whites, 1);
    }
}
