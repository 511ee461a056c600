#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Raw/BaseToneCurve.h"
#include "Platform/Raw/CameraDefaults.h"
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
    for (float x = -0.5f; x < 2.0f; x += 1e-4f)
        ASSERT_NEAR(table(x), raw::baseToneCurve(x), 2e-6f) << x;
    for (float x : {-0.5f, 0.0f, 0.3f, 1.0f, 3.0f}) {
        EXPECT_FLOAT_EQ(raw::boostToneCurve(x, 0), x);
        EXPECT_FLOAT_EQ(raw::boostToneCurve(x, 1), raw::baseToneCurve(x));
    }
}

// The documented examples and the edges of the arithmetic.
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
        for (int x = 0; x < 10; ++x)
            img.at(x, y)[0] = float(x);
    auto wide = raw::stretchPixelAspect(img, 1.5);
    EXPECT_EQ(wide.width, 15);
    EXPECT_EQ(wide.height, 4);
    EXPECT_FLOAT_EQ(wide.at(3, 1)[0], 2.0f);
    auto tall = raw::stretchPixelAspect(img, 0.5);
    EXPECT_EQ(tall.width, 10);
    EXPECT_EQ(tall.height, 8);
    EXPECT_EQ(raw::stretchPixelAspect(img, 1.0).width, 10);
}
