#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "DevelopTestImages.h"
#include "Engine/Develop/DevelopDetailFilters.h"

namespace vesk {
namespace {

using test::px;

TEST(DevelopDetailFilters, MedianMatchesASortedNeighbourhood) {
    // A deterministic, irregular pattern with ties, steps and isolated peaks.
    const int w = 37, h = 23;
    auto value = [](int x, int row, int c) {
        return float(((x * 31 + row * 17 + c * 7) ^ (x * row)) % 11) / 10.0f;
    };
    const image::Image in = test::makeImage(w, h, [&](int x, int row) -> std::array<float, 3> {
        return {value(x, row, 0), value(x, row, 1), value(x, row, 2)};
    });
    const auto out = test::renderWhole(develop::medianFilter(in.clampedToExtent()).cropped(in.extent()));
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    auto clampedValue = [&](int x, int row, int c) {
        return value(std::clamp(x, 0, w - 1), std::clamp(row, 0, h - 1), c);
    };
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::array<float, 9> v{};
                int k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) v[std::size_t(k++)] = clampedValue(x + dx, row + dy, c);
                std::sort(v.begin(), v.end());
                ASSERT_EQ(px(out, x, row)[std::size_t(c)], v[4]) << x << "," << row << " channel " << c;
            }
}

} // namespace
} // namespace vesk
