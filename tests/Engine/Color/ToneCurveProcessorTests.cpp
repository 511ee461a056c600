/*
 * Checks ToneCurveProcessor, which turns curve points into tone values. evaluate reads one channel
 * curve at x. compose runs the master curve and then each colour channel's curve. sampledCurve and
 * curvesData tabulate curves, and applyCurves looks colours up in a curvesData table.
 * cachedCubeData builds a 32-point cube when the curves are not the identity. tangent gives the
 * slopes that keep the curve from overshooting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Color/ToneCurveProcessor.h"

using namespace vesk;

namespace {
ToneCurveChannel curve(std::initializer_list<std::pair<double, double>> pts) {
    std::vector<CurvePoint> points;
    // The points keep the order they are given in; the ToneCurveChannel constructor receives them
    // unsorted.
    for (auto [x, y] : pts) points.emplace_back(x, y);
    return ToneCurveChannel(points);
}
} // namespace

TEST(ToneCurveProcessor, EvaluatesTheNamedShapes) {
    struct Case {
        const char* name;
        ToneCurveChannel channel;
        double x, y;
    };
    // Inputs below the first point give the first y, and inputs above the last give the last y.
    // NaN also gives the first y. A run of equal y values stays flat between its points, and a
    // peak point is reached exactly.
    const Case cases[] = {
        {"identity", ToneCurveChannel(), 0.37, 0.37},
        {"straight line to 0.5", curve({{0, 0}, {1, 0.5}}), 0.3, 0.15},
        {"flat run stays flat", curve({{0, 0.2}, {0.5, 0.2}, {1, 1}}), 0.33, 0.2},
        {"flat run end", curve({{0, 0.2}, {0.5, 0.2}, {1, 1}}), 0.5, 0.2},
        {"peak reaches 1", curve({{0, 0}, {0.5, 1}, {1, 0}}), 0.5, 1},
        {"below the range is the start", curve({{0, 0.1}, {1, 0.9}}), -3, 0.1},
        {"above the range is the end", curve({{0, 0.1}, {1, 0.9}}), 7, 0.9},
        {"NaN input is the start", curve({{0, 0.1}, {1, 0.9}}), std::numeric_limits<double>::quiet_NaN(), 0.1},
        {"unsorted points are normalised", curve({{1, 1}, {0.5, 0.7}, {0, 0}}), 0.5, 0.7},
    };
    for (const Case& c : cases) { EXPECT_NEAR(ToneCurveProcessor::evaluate(c.channel, c.x), c.y, 1e-12) << c.name; }
}

TEST(ToneCurveProcessor, MonotoneAndBounded) {
    const ToneCurveChannel rising = curve({{0, 0}, {0.1, 0.5}, {0.2, 0.55}, {0.6, 0.6}, {0.65, 0.98}, {1, 1}});
    const ToneCurveChannel peak = curve({{0, 0}, {0.5, 1}, {1, 0}});
    const ToneCurveChannel swing = curve({{0, 1}, {0.05, 0}, {0.1, 1}, {0.15, 0}, {1, 1}});
    double previous = -1;
    // 1001 evenly spaced x values are tested. The rising curve must never decrease, and the peak
    // and the steep swing must stay within [0, 1].
    for (int i = 0; i <= 1000; ++i) {
        const double x = i / 1000.0;
        const double y = ToneCurveProcessor::evaluate(rising, x);
        EXPECT_GE(y, previous) << x;
        previous = y;
        for (const ToneCurveChannel* c : {&peak, &swing}) {
            const double v = ToneCurveProcessor::evaluate(*c, x);
            EXPECT_GE(v, 0) << x;
            EXPECT_LE(v, 1) << x;
        }
    }
}

TEST(ToneCurveProcessor, SampledCurveMatchesEvaluate) {
    const ToneCurveChannel c = curve({{0, 0.05}, {0.3, 0.4}, {0.7, 0.65}, {1, 0.95}});
    struct Case {
        int count;
        std::size_t values;
    };
    // A count of n gives n + 1 samples at i/n. A count of 1 or less is treated as 1, giving two
    // samples, at x = 0 and x = 1.
    for (Case k : {Case{-5, 2}, Case{0, 2}, Case{1, 2}, Case{2, 3}, Case{96, 97}, Case{256, 257}}) {
        const auto samples = ToneCurveProcessor::sampledCurve(c, k.count);
        ASSERT_EQ(samples.size(), k.values) << k.count;
        const int div = k.count > 1 ? k.count : 1;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The samples must equal evaluate exactly, so the table uses the same arithmetic.
            EXPECT_EQ(samples[i], ToneCurveProcessor::evaluate(c, static_cast<double>(i) / div)) << k.count << " " << i;
        }
        EXPECT_EQ(samples.front(), 0.05);
        EXPECT_EQ(samples.back(), 0.95);
    }
    // The identity curve samples to the identity table.
    const auto identity = ToneCurveProcessor::sampledCurve(ToneCurveChannel(), 255);
    for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_NEAR(identity[i], i / 255.0, 1e-15);
}

TEST(ToneCurveProcessor, EvaluateDoesNotChangeTheStoredCurve) {
    ToneCurveChannel c = curve({{0.8, 0.2}, {0.2, 0.9}});
    const ToneCurveChannel before = c;
    // The stored points are unsorted. evaluate works on them without reordering the channel
    // itself.
    ToneCurveProcessor::evaluate(c, 0.5);
    EXPECT_EQ(c, before);
}

TEST(ToneCurveProcessor, ComposeAppliesMasterThenChannel) {
    ToneCurveAdjustments adj;
    adj.master = curve({{0, 0}, {0.5, 0.6}, {1, 1}});
    adj.red = curve({{0, 0}, {0.6, 0.3}, {1, 1}});
    // The master curve maps 0.5 to 0.6, then red maps 0.6 to 0.3. Green and blue keep the
    // identity, so they stay at 0.6.
    const RGBColor out = ToneCurveProcessor::compose(adj, 0.5, 0.5, 0.5);
    EXPECT_NEAR(out.r, 0.3, 1e-12);
    EXPECT_NEAR(out.g, 0.6, 1e-12);
    EXPECT_NEAR(out.b, 0.6, 1e-12);
}

TEST(ToneCurveProcessor, CurvesTable) {
    ToneCurveAdjustments adj;
    // 256 rows of three interleaved floats take 768 floats, or 3072 bytes.
    EXPECT_EQ(ToneCurveProcessor::curvesData(adj, 256).size() * sizeof(float), 3072u);
    const auto tiny = ToneCurveProcessor::curvesData(adj, 1);
    ASSERT_EQ(tiny.size(), 6u);
    // A count of 1 still gives two rows, for 0 and 1.
    EXPECT_EQ(tiny, (std::vector<float>{0, 0, 0, 1, 1, 1}));

    // Identity curves give the identity table, and applying it gives the input back.
    const auto identity = ToneCurveProcessor::curvesData(adj, ToneCurveProcessor::sampleCount);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(identity[static_cast<std::size_t>(i * 3 + c)], i / 255.0f, 1e-6);
    // 0.1234 falls between samples, so getting it back to within 1e-6 shows that applyCurves
    // interpolates between rows.
    const auto out = ToneCurveProcessor::applyCurves(identity, 0.1234f, 0.5f, 0.999f);
    EXPECT_NEAR(out[0], 0.1234f, 1e-6);
    EXPECT_NEAR(out[1], 0.5f, 1e-6);
    EXPECT_NEAR(out[2], 0.999f, 1e-6);

    adj.blue = curve({{0, 1}, {1, 0}});
    const auto inverted = ToneCurveProcessor::curvesData(adj, 256);
    // Inputs outside [0, 1] are clamped: -1 reads row 0 and 2 reads the last row. Inverted blue
    // maps 0.25 to 0.75.
    const auto lookedUp = ToneCurveProcessor::applyCurves(inverted, -1.0f, 2.0f, 0.25f);
    EXPECT_NEAR(lookedUp[0], 0, 1e-6);
    EXPECT_NEAR(lookedUp[1], 1, 1e-6);
    EXPECT_NEAR(lookedUp[2], 0.75, 1e-6);
}

TEST(ToneCurveProcessor, FallbackCubeAndCache) {
    ToneCurveAdjustments identity;
    EXPECT_TRUE(ToneCurveProcessor::isIdentity(identity));
    // Identity curves build no cube.
    EXPECT_EQ(ToneCurveProcessor::cachedCubeData(identity), nullptr);

    ToneCurveAdjustments adj;
    adj.green = curve({{0, 0}, {0.5, 0.8}, {1, 1}});
    EXPECT_FALSE(ToneCurveProcessor::isIdentity(adj));
    SharedCubeData cube = ToneCurveProcessor::cachedCubeData(adj);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->size, 32);
    // A second request for the same adjustments returns the cached pointer.
    EXPECT_EQ(ToneCurveProcessor::cachedCubeData(adj), cube);
    // (31 + 32*10 + 1024*0)*4 is lattice point (31, 10, 0), whose input is (1, 10/31, 0).
    const std::size_t i = (31 + 32 * 10 + 1024 * 0) * 4;
    const RGBColor want = ToneCurveProcessor::compose(adj, 1, 10 / 31.0, 0);
    EXPECT_FLOAT_EQ(cube->values[i], static_cast<float>(want.r));
    EXPECT_FLOAT_EQ(cube->values[i + 1], static_cast<float>(want.g));
    EXPECT_FLOAT_EQ(cube->values[i + 2], static_cast<float>(want.b));
}

TEST(ToneCurveProcessor, Tangents) {
    // Slopes never exceed three times a neighbouring secant and vanish at peaks.
    std::vector<CurvePoint> p = {CurvePoint(0, 0), CurvePoint(0.1, 0.9), CurvePoint(1, 1)};
    // The secant from (0, 0) to (0.1, 0.9) is 9, and from (0.1, 0.9) to (1, 1) it is 0.1/0.9. The
    // slope at the middle point is held to three times the smaller one.
    EXPECT_NEAR(ToneCurveProcessor::tangent(p, 1), 3 * (0.1 / 0.9), 1e-12);
    std::vector<CurvePoint> peak = {CurvePoint(0, 0), CurvePoint(0.5, 1), CurvePoint(1, 0)};
    // The secants on either side of the peak change sign, so the slope there is 0. The end points
    // take their own secants, 2 and -2.
    EXPECT_EQ(ToneCurveProcessor::tangent(peak, 1), 0);
    EXPECT_NEAR(ToneCurveProcessor::tangent(peak, 0), 2, 1e-12);
    EXPECT_NEAR(ToneCurveProcessor::tangent(peak, 2), -2, 1e-12);
}
