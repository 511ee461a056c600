#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "Platform/Raw/BaseToneCurve.h"
#include "Platform/Raw/CameraDefaults.h"
#include "Platform/Raw/DetailFilters.h"
#include "Platform/Raw/RawDecodeParams.h"
#include "Platform/Raw/RawFilter.h"
#include "Platform/Raw/TemperatureTint.h"

using namespace vesk;

TEST(TemperatureTint, RoundTripsAcrossTheRange) {
    for (double t : {2000.0, 2856.0, 3200.0, 4000.0, 5000.0, 6504.0, 8000.0, 12000.0, 30000.0}) {
        for (double tint : {-80.0, -10.0, 0.0, 15.0, 100.0}) {
            auto xy = raw::chromaticityFromTemperature({t, tint});
            auto back = raw::temperatureFromChromaticity(xy);
            EXPECT_NEAR(back.temperature, t, t * 1e-3) << t << " " << tint;
            EXPECT_NEAR(back.tint, tint, 0.2) << t << " " << tint;
        }
    }
}

TEST(TemperatureTint, KnownWhitePoints) {
    struct Case {
        double x, y, temperature, tolerance;
    };
    // Illuminant A lies on the Planckian locus; D65 slightly off it.
    for (const Case& c : {Case{0.44757, 0.40745, 2856, 10}, Case{0.31271, 0.32902, 6504, 40}}) {
        auto tt = raw::temperatureFromChromaticity({c.x, c.y});
        EXPECT_NEAR(tt.temperature, c.temperature, c.tolerance);
    }
    EXPECT_NEAR(raw::temperatureFromChromaticity({0.44757, 0.40745}).tint, 0, 1);
}

TEST(BaseToneCurve, FixesEndsLiftsMidGreyAndIsMonotoneAndContinuous) {
    EXPECT_FLOAT_EQ(raw::baseToneCurve(0), 0);
    EXPECT_NEAR(raw::baseToneCurve(1), 1, 1e-6);
    EXPECT_NEAR(raw::baseToneCurve(0.18f), 0.2155f, 0.001f);
    float previous = raw::baseToneCurve(-1);
    for (float x = -1; x <= 4; x += 0.001f) {
        float y = raw::baseToneCurve(x);
        ASSERT_GE(y, previous) << x;
        previous = y;
    }
    for (float edge : {0.0f, 1.0f})
        EXPECT_NEAR(raw::baseToneCurve(edge - 1e-4f), raw::baseToneCurve(edge + 1e-4f), 2e-4f);
    const raw::BaseToneCurveTable table;
    for (float x = -0.5f; x < 2.0f; x += 1e-4f) ASSERT_NEAR(table(x), raw::baseToneCurve(x), 2e-6f) << x;
    for (float x : {-0.5f, 0.0f, 0.3f, 1.0f, 3.0f}) {
        EXPECT_FLOAT_EQ(raw::boostToneCurve(x, 0), x);
        EXPECT_FLOAT_EQ(raw::boostToneCurve(x, 1), raw::baseToneCurve(x));
    }
}

// The per-pixel pass boosts three channels at once: bit for bit what one at a time
// gives, inside the table and out of it (any lane outside sends all three the slow way).
TEST(BaseToneCurve, ThreeAtOnceMatchesOneAtATime) {
    const raw::BaseToneCurveTable table;
    const float values[] = {-0.3f, 0.0f, 1e-7f, 0.0421f, 0.18f, 0.5f, 0.99999f, 1.0f, 1.7f};
    for (float amount : {0.0f, 0.6f, 1.0f, 1.8f})
        for (float a : values)
            for (float b : values)
                for (float c : {0.25f, 0.9f, 1.2f}) {
                    const auto out = table.boost3(raw::BaseToneCurveTable::Lanes{a, b, c, 7.0f}, amount);
                    const float in[3] = {a, b, c};
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(out[i], table.boost(in[i], amount)) << a << " " << b << " " << c << " " << amount;
                }
}

// Worked examples and the edges of the arithmetic.
TEST(RawDecodeParams, RaisesCameraDefaultsByTheRecipeAmounts) {
    struct Case {
        const char* name;
        float cameraDefault;
        double amount;
        float noiseReduction, sharpness;
    };
    const Case cases[] = {
        {"half of the way", 0.2f, 0.5, 0.6f, 0.2f + 1.3f * 0.5f},
        {"full sharpness", 0.4f, 1.0, 1.0f, 1.5f},
        {"default above 1.5", 2.0f, 1.0, 1.0f, 2.0f},
        {"zero keeps", 0.3f, 0.0, 0.3f, 0.3f},
        {"negative keeps", 0.3f, -1.0, 0.3f, 0.3f},
        {"beyond one, unclamped", 0.2f, 2.0, 1.8f, 2.8f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(raw::raisedNoiseReduction(c.cameraDefault, c.amount), c.noiseReduction) << c.name;
        EXPECT_FLOAT_EQ(raw::raisedSharpness(c.cameraDefault, c.amount), c.sharpness) << c.name;
    }
}

TEST(CameraDefaults, FollowIsoAndSensorType) {
    struct Case {
        double iso;
        bool mosaic;
        float luminance, color, sharpness;
    };
    for (const Case& c :
         {Case{0, true, 0, 0.25f, 0.4f}, Case{100, true, 0, 0.25f, 0.4f}, Case{800, true, 0.3f, 0.3f, 0.4f},
          Case{3200, false, 0.5f, 0.4f, 0.2f}, Case{409600, true, 0.6f, 0.6f, 0.4f}}) {
        auto d = raw::cameraDetailDefaults(c.iso, c.mosaic);
        EXPECT_NEAR(d.luminanceNoiseReduction, c.luminance, 1e-6) << c.iso;
        EXPECT_NEAR(d.colorNoiseReduction, c.color, 1e-6) << c.iso;
        EXPECT_FLOAT_EQ(d.sharpness, c.sharpness) << c.iso;
    }
}

TEST(PixelAspect, StretchesNonSquarePixels) {
    image::PixelBuffer img(10, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) img.at(x, y)[0] = float(x);
    auto wide = raw::stretchPixelAspect(img, 1.5);
    EXPECT_EQ(wide.width, 15);
    EXPECT_EQ(wide.height, 4);
    EXPECT_FLOAT_EQ(wide.at(3, 1)[0], 2.0f);
    auto tall = raw::stretchPixelAspect(img, 0.5);
    EXPECT_EQ(tall.width, 10);
    EXPECT_EQ(tall.height, 8);
    EXPECT_EQ(raw::stretchPixelAspect(img, 1.0).width, 10);
}

// The shared-sweep detail pass works in bands, working out rows near a band's edge
// twice, and may take ready-made working memory: its pixels must be those of noise
// reduction, the per-pixel pass and sharpening run one after the other, for every mix
// of amounts.
TEST(DetailFilters, SharedSweepsGiveTheSamePixelsAsSeparatePasses) {
    // Tall enough for several bands of the shared sweep, a last band shorter than the
    // blur's reach, and degenerate sizes.
    for (const auto& size : {std::pair{45, 150}, std::pair{6, 129}, std::pair{5, 130}, std::pair{1, 1}, std::pair{2, 5},
                             std::pair{7, 1}}) {
        // Plain variables: the lambdas below capture them, and clang 14 cannot capture a
        // structured binding.
        const int w = size.first, h = size.second;
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        image::PixelBuffer source(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = source.at(x, y);
                const float l =
                    0.3f + 0.25f * std::sin(0.7f * x) * std::cos(0.45f * y) + 0.2f * float((x * 7 + y * 13) % 5) / 5;
                p[0] = l * (0.8f + 0.01f * x), p[1] = l, p[2] = l * (1.1f - 0.01f * y), p[3] = 1;
            }
        // A per-pixel pass that is not its own inverse, so a missed or doubled row shows.
        auto perPixel = [w](int, float* p) {
            for (int x = 0; x < w; ++x, p += 4) p[0] = 0.9f * p[0] + 0.1f * p[2], p[2] = p[2] * p[2] + 0.05f;
        };
        struct Case {
            const char* name;
            raw::DetailAmounts amounts;
        };
        const Case cases[] = {
            {"everything", {0.5f, 0.4f, 0.8f, 1.0f}},
            {"colour noise and sharpening", {0.0f, 0.3f, 0.4f, 1.0f}},
            {"luminance noise only", {0.6f, 0.0f, 0.0f, 1.0f}},
            {"sharpening only, half size", {0.0f, 0.0f, 1.2f, 0.5f}},
            {"nothing", {0.0f, 0.0f, 0.0f, 1.0f}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            image::PixelBuffer expected = source;
            raw::reduceNoise(expected, c.amounts.luminanceNoiseReduction, c.amounts.colorNoiseReduction,
                             c.amounts.pixelScale, [&](int y) { perPixel(y, expected.row(y)); });
            raw::sharpen(expected, c.amounts.sharpness, c.amounts.pixelScale);
            // No scratch, one made for this sweep, one made for another size and amounts
            // (whose memory fits where it is large enough, and is left alone elsewhere).
            for (const char* scratchKind : {"without", "with scratch", "with another sweep's scratch"}) {
                image::PixelBuffer out;
                const std::string_view kind = scratchKind;
                raw::DetailScratch scratch = kind == "with scratch" ? raw::DetailScratch(w, h, c.amounts)
                                             : kind == "without"    ? raw::DetailScratch()
                                                                 : raw::DetailScratch(w + 3, h + 1, cases[0].amounts);
                raw::reduceNoiseAndSharpen(
                    w, h, raw::rowsOf(source),
                    [&]() -> image::PixelBuffer& {
                        out = image::PixelBuffer(w, h);
                        return out;
                    },
                    c.amounts, perPixel, [&] { return &scratch; });
                EXPECT_EQ(out.pixels, expected.pixels) << scratchKind;
            }
        }
    }
}
