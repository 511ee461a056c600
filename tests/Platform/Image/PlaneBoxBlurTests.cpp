#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Platform/Image/Plane.h"

namespace vesk::image {
namespace {

Plane filled(int w, int h, float v) {
    Plane p(IRect(0, 0, w, h));
    std::fill(p.data.begin(), p.data.end(), v);
    return p;
}

TEST(PlaneBoxBlur, FlatPlanesStayFlat) {
    for (const int r : {1, 3, 40}) { // 40: wider than the plane, every tap clamped
        Plane p = filled(67, 9, 0.3f), tmp = filled(67, 9, -1.0f);
        boxBlurPlane(p, r, tmp);
        // The mean is taken as sum × 1/(2r + 1), so only to float rounding.
        for (float v : p.data) ASSERT_NEAR(v, 0.3f, 1e-7f) << "radius " << r;
    }
}

TEST(PlaneBoxBlur, AnImpulseSpreadsOverItsBoxAndEdgesRepeatOutward) {
    const int w = 150, h = 130, r = 2; // more than 64 columns: several column blocks
    Plane p = filled(w, h, 0.0f), tmp = filled(w, h, 0.0f);
    p.row(60)[70] = 1.0f;
    boxBlurPlane(p, r, tmp);
    const float cell = 1.0f / 5 / 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = std::abs(x - 70) <= r && std::abs(y - 60) <= r;
            ASSERT_NEAR(p.row(y)[x], inside ? cell : 0.0f, 1e-7f) << x << "," << y;
        }
    // A corner pixel counts r + 1 times along each axis (the edge repeated outward).
    Plane corner = filled(8, 8, 0.0f), scratch = filled(8, 8, 0.0f);
    corner.row(0)[0] = 1.0f;
    boxBlurPlane(corner, r, scratch);
    EXPECT_NEAR(corner.row(0)[0], 9.0f / 25, 1e-6f);
    EXPECT_NEAR(corner.row(2)[2], 1.0f / 25, 1e-6f);
    EXPECT_EQ(corner.row(3)[0], 0.0f);
}

TEST(PlaneBoxBlur, RadiusZeroLeavesThePlane) {
    Plane p = filled(5, 4, 0.25f), tmp = filled(5, 4, 0.0f);
    p.row(1)[2] = std::nanf("");
    boxBlurPlane(p, 0, tmp);
    EXPECT_TRUE(std::isnan(p.row(1)[2]));
    EXPECT_EQ(p.row(3)[4], 0.25f);
}

} // namespace
} // namespace vesk::image
