// The row passes' edge rule and in-place bands: a kernel run through them gives what
// the same kernel gives with its reads clamped to the picture, at any width and height.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Platform/Image/EdgeRows.h"
#include "Platform/Image/InPlaceBands.h"

using namespace vesk;

namespace {

// An uneven picture, so that a row or column read from the wrong place shows.
std::vector<float> rowPassPicture(int w, int h) {
    std::vector<float> v(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[std::size_t(y) * w + x] = float((x * 7 + y * 13) % 29) + 0.25f * float(x % 3);
    return v;
}

// Weighted sum over a (2r+1)² window, every read clamped to the picture: the reference.
float rowPassClampedSum(const std::vector<float>& v, int w, int h, int x, int y, int r) {
    float s = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            s +=
                float(dy + 2 * r + 1) * v[std::size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
    return s;
}

} // namespace

TEST(RowPasses, KernelsOverEdgeRowsAndExtendedColumnsSeeTheEdgeRepeated) {
    // Widths below, at and above the kernel's reach on both sides, one row to several.
    for (int r : {1, 2, 3})
        for (int w : {1, 2, r, 2 * r, 2 * r + 1, 37})
            for (int h : {1, 3, 9}) {
                SCOPED_TRACE(testing::Message() << "reach " << r << ", " << w << "x" << h);
                const std::vector<float> v = rowPassPicture(w, h);
                std::vector<float> out(std::size_t(w), -1.0f);
                for (int y = 0; y < h; ++y) {
                    // Room for the widest window; the rows past this one's are never read.
                    const float* window[7];
                    image::edgeRows(
                        y, r, h, [&](int j) { return &v[std::size_t(j) * w]; }, window);
                    for (int k = 2 * r + 1; k < 7; ++k) window[k] = window[2 * r];
                    std::vector<int> written(std::size_t(w), 0);
                    image::overExtendedColumns(window, w, r, [&](const float* const* in, int origin, int x0, int x1) {
                        for (int x = x0; x < x1; ++x) {
                            float s = 0;
                            for (int dy = -r; dy <= r; ++dy)
                                for (int dx = -r; dx <= r; ++dx)
                                    s += float(dy + 2 * r + 1) * in[dy + r][x + dx - origin];
                            out[std::size_t(x)] = s;
                            ++written[std::size_t(x)];
                        }
                    });
                    for (int x = 0; x < w; ++x) {
                        EXPECT_EQ(written[std::size_t(x)], 1) << "column " << x;
                        EXPECT_EQ(out[std::size_t(x)], rowPassClampedSum(v, w, h, x, y, r)) << x << "," << y;
                    }
                }
            }
}

TEST(RowPasses, InPlaceBandsGiveWhatAPassIntoFreshMemoryGives) {
    // A vertical sum over ±reach rows written over its own input, band by band, with the
    // rows a band reads beyond itself taken from their copies: heights within one band,
    // at a boundary and past several, reaches 1 to 3.
    constexpr int kW = 5;
    for (int reach : {1, 2, 3})
        for (int h : {1, 7, image::InPlaceBands::bandRows(), image::InPlaceBands::bandRows() + 1, 200}) {
            SCOPED_TRACE(testing::Message() << "reach " << reach << ", height " << h);
            std::vector<float> v = rowPassPicture(kW, h);
            std::vector<float> expected(v.size());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < kW; ++x) {
                    float s = 0;
                    for (int d = -reach; d <= reach; ++d) s += v[std::size_t(image::edgeRow(y + d, h)) * kW + x];
                    expected[std::size_t(y) * kW + x] = float(y) + s;
                }
            const image::InPlaceBands bands(h, reach);
            std::vector<float> kept(std::max<std::size_t>(1, bands.keptRows()) * kW);
            bands.keep([&](int y, std::size_t slot) {
                ASSERT_LT(slot, bands.keptRows());
                std::copy_n(&v[std::size_t(y) * kW], kW, &kept[slot * kW]);
            });
            bands.run([&](int y0, int y1) {
                // The band's own rows as they were, then each written in place.
                const int ya = std::max(0, y0 - reach), yb = std::min(h, y1 + reach);
                std::vector<float> before(std::size_t(yb - ya) * kW);
                for (int y = ya; y < yb; ++y) {
                    const float* row = y >= y0 && y < y1 ? &v[std::size_t(y) * kW] : &kept[bands.slotOf(y) * kW];
                    std::copy_n(row, kW, &before[std::size_t(y - ya) * kW]);
                }
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < kW; ++x) {
                        float s = 0;
                        for (int d = -reach; d <= reach; ++d)
                            s += before[std::size_t(image::edgeRow(y + d, h) - ya) * kW + x];
                        v[std::size_t(y) * kW + x] = float(y) + s;
                    }
            });
            EXPECT_EQ(v, expected);
        }
}
