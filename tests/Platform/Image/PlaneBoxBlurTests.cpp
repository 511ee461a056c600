#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
        Plane p = filled(67, 9, 0.3f);
        boxBlurPlane(p, r);
        // The mean is taken as sum × 1/(2r + 1), so only to float rounding.
        for (float v : p.data) ASSERT_NEAR(v, 0.3f, 1e-7f) << "radius " << r;
    }
}

TEST(PlaneBoxBlur, AnImpulseSpreadsOverItsBoxAndEdgesRepeatOutward) {
    const int w = 150, h = 130, r = 2; // more than 64 columns: several column blocks
    Plane p = filled(w, h, 0.0f);
    p.row(60)[70] = 1.0f;
    boxBlurPlane(p, r);
    const float cell = 1.0f / 5 / 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = std::abs(x - 70) <= r && std::abs(y - 60) <= r;
            ASSERT_NEAR(p.row(y)[x], inside ? cell : 0.0f, 1e-7f) << x << "," << y;
        }
    // A corner pixel counts r + 1 times along each axis (the edge repeated outward).
    Plane corner = filled(8, 8, 0.0f);
    corner.row(0)[0] = 1.0f;
    boxBlurPlane(corner, r);
    EXPECT_NEAR(corner.row(0)[0], 9.0f / 25, 1e-6f);
    EXPECT_NEAR(corner.row(2)[2], 1.0f / 25, 1e-6f);
    EXPECT_EQ(corner.row(3)[0], 0.0f);
}

TEST(PlaneBoxBlur, RadiusZeroLeavesThePlane) {
    Plane p = filled(5, 4, 0.25f);
    p.row(1)[2] = std::nanf("");
    boxBlurPlane(p, 0);
    EXPECT_TRUE(std::isnan(p.row(1)[2]));
    EXPECT_EQ(p.row(3)[4], 0.25f);
}

// The plane is blurred in place: every value must be the mean over its box of the
// values before the blur, never of values the blur already wrote. Compared with the
// two passes summed directly, on values that differ everywhere, at sizes where the
// kept rows wrap round many times, where the radius passes the plane, and with a short
// last group of rows.
TEST(PlaneBoxBlur, EveryValueIsTheMeanOfTheValuesBeforeTheBlur) {
    struct Case {
        int w, h, r;
    };
    for (const Case c : {Case{150, 37, 3}, Case{9, 5, 7}, Case{130, 66, 1}, Case{70, 6, 2}}) {
        Plane p(IRect(0, 0, c.w, c.h));
        std::uint32_t seed = 12345;
        for (float& v : p.data) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1u << 24);
        }
        auto clamped = [](int i, int n) { return std::clamp(i, 0, n - 1); };
        std::vector<double> rows(p.data.size()), want(p.data.size());
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double sum = 0;
                for (int k = -c.r; k <= c.r; ++k) sum += p.row(y)[clamped(x + k, c.w)];
                rows[std::size_t(y) * c.w + x] = sum / (2 * c.r + 1);
            }
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double sum = 0;
                for (int k = -c.r; k <= c.r; ++k) sum += rows[std::size_t(clamped(y + k, c.h)) * c.w + x];
                want[std::size_t(y) * c.w + x] = sum / (2 * c.r + 1);
            }
        boxBlurPlane(p, c.r);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_NEAR(p.row(y)[x], want[std::size_t(y) * c.w + x], 1e-5)
                    << c.w << "x" << c.h << " radius " << c.r << " at " << x << "," << y;
    }
}

Plane planeOfNoise(int w, int h, std::uint32_t seed) {
    Plane p(IRect(0, 0, w, h));
    for (float& v : p.data) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1u << 24);
    }
    return p;
}

// The passes on their own, over several planes of different sizes at once, and the pass
// along rows done by the caller in groups of any size, give every plane the very values
// boxBlurPlane gives it alone.
TEST(PlaneBoxBlur, PassesOverSeveralPlanesGiveEachPlaneItsOwnBlur) {
    struct Case {
        int w, h;
    };
    const int r = 2;
    std::vector<Plane> planes, alone;
    for (const Case c : {Case{150, 37}, Case{9, 5}, Case{70, 11}}) {
        planes.push_back(planeOfNoise(c.w, c.h, std::uint32_t(c.w * 1000 + c.h)));
        alone.push_back(planes.back());
        boxBlurPlane(alone.back(), r);
    }
    // The first plane's rows in groups of 3, 7 and 5 (fewer and more than are summed
    // side by side); the others through the pass over planes.
    Plane& first = planes[0];
    for (int y = 0, n = 0; y < first.height(); y += n) {
        const int sizes[] = {3, 7, 5, 5};
        n = std::min(sizes[(y / 3) % 4], first.height() - y);
        std::vector<float*> rows;
        for (int j = 0; j < n; ++j) rows.push_back(first.row(y + j));
        boxBlurRows(rows.data(), n, first.width(), r);
    }
    Plane* const others[] = {&planes[1], &planes[2]};
    boxBlurAlongRows(others, r);
    Plane* const all[] = {&planes[0], &planes[1], &planes[2]};
    boxBlurAlongColumns(all, r);
    for (std::size_t i = 0; i < planes.size(); ++i)
        EXPECT_EQ(planes[i].data, alone[i].data) << "plane " << i;
}

} // namespace
} // namespace vesk::image
