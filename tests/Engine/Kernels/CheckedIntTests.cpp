/*
 * Pins down how doubles convert to clamped integers and how pixel-space rectangles become integer
 * pixel regions. checkedToInt rounds by the given mode, clamps into [lo, hi] and returns the
 * fallback for NaN. checkedCount turns a double into a count between 1 and the cap. pixelRegion
 * keeps pixels whose centres lie in an x, y, width, height extent, coveringRegion keeps every
 * pixel touched by an x0, y0, x1, y1 box, and centresWithin keeps pixels whose centres lie in such
 * a box, boundaries included. Huge values clamp to image::IRect::kFar.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Engine/Kernels/CheckedInt.h"
#include "Engine/Kernels/PixelRegions.h"

using namespace vesk;

TEST(CheckedInt, RoundsClampsAndMapsNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        Rounding r;
        int expected;
    };
    for (const Case& c :
         {Case{2.5, Rounding::nearest, 3}, Case{-2.5, Rounding::nearest, -3}, Case{2.5, Rounding::down, 2},
          Case{-2.5, Rounding::down, -3}, Case{2.1, Rounding::up, 3}, Case{1e300, Rounding::down, 1000},
          Case{-1e300, Rounding::up, -1000}, Case{inf, Rounding::nearest, 1000}, Case{-inf, Rounding::nearest, -1000},
          Case{nan, Rounding::down, 7}, Case{999.9, Rounding::up, 1000}}) {
        // Nearest rounds halves away from zero (−2.5 to −3), down is floor, up is ceiling,
        // out-of-range values clamp to ±1000, and NaN yields the fallback 7.
        EXPECT_EQ(checkedToInt<int>(c.v, c.r, -1000, 1000, 7), c.expected) << c.v;
    }
    // The full range of a 64-bit integer stays defined at its ends.
    constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(checkedToInt<std::int64_t>(1e30, Rounding::down, lo, hi, 0), hi);
    EXPECT_EQ(checkedToInt<std::int64_t>(-1e30, Rounding::down, lo, hi, 0), lo);
    // This double equals 2^63, one past the largest int64, so it must clamp to hi rather than
    // overflow.
    EXPECT_EQ(checkedToInt<std::int64_t>(9.2233720368547758e18, Rounding::down, lo, hi, 0), hi);
    // A NaN or fractional count still yields 1, and a huge one stops at the 4000 cap.
    EXPECT_EQ(checkedCount<int>(nan, 4000), 1);
    EXPECT_EQ(checkedCount<int>(0.2, 4000), 1);
    EXPECT_EQ(checkedCount<int>(1e12, 4000), 4000);
}

TEST(PixelRegions, PixelRegionKeepsPixelsWhoseCentresLieInside) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PixelRect e;
        image::IRect expected;
    };
    // {10, 20, 5, 5} becomes {10, 20, 15, 25}, so the expected IRect holds corner coordinates.
    // {0.4, 0, 2.2, 1} spans x 0.4...2.6, holding the centres 0.5, 1.5 and 2.5, hence pixels 0 to
    // 3.
    for (const Case& c : {Case{{0, 0, 400, 200}, {0, 0, 400, 200}}, Case{{10, 20, 5, 5}, {10, 20, 15, 25}},
                          Case{{0.4, 0, 2.2, 1}, {0, 0, 3, 1}}, Case{{0, 0, 0.4, 1}, {}}, Case{{0, 0, 0, 10}, {}},
                          Case{{nan, 0, 10, 10}, {}}, Case{{0, 0, 1e300, 10}, {0, 0, image::IRect::kFar, 10}},
                          Case{{0, 0, 1e308, 1e308}, {0, 0, image::IRect::kFar, image::IRect::kFar}},
                          Case{{-5, -5, 10, 10}, {-5, -5, 5, 5}}}) {
        EXPECT_EQ(pixelRegion(c.e), c.expected) << c.e.x << "," << c.e.width;
    }
    EXPECT_EQ(coveringRegion(0.5, 0.5, 2.2, 1.0), (image::IRect{0, 0, 3, 1}));
    EXPECT_TRUE(coveringRegion(nan, 0, 1, 1).isEmpty());
    EXPECT_EQ(coveringRegion(-1e300, -1e300, 1e300, 1e300),
              (image::IRect{-image::IRect::kFar, -image::IRect::kFar, image::IRect::kFar, image::IRect::kFar}));
    EXPECT_EQ(centresWithin(0.5, 0.5, 2.5, 0.5), (image::IRect{0, 0, 3, 1}));
    // Outsetting by kFar saturates at −kFar instead of overflowing.
    EXPECT_EQ((image::IRect{0, 0, 4, 4}).outset(image::IRect::kFar, image::IRect::kFar).x0, -image::IRect::kFar);
}
