#include "Platform/Raw/Demosaic.h"

#include <algorithm>

#include <tbb/parallel_for.h>

namespace vesk::raw {

namespace {

inline int mirror(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
}

// The mosaic sample at (x + dx, y + dy), mirrored at the borders when `edge` is set.
template <bool edge> inline float sample(const BayerImage& m, int x, int y, int dx, int dy) {
    if constexpr (edge) return m.at(mirror(x + dx, m.width), mirror(y + dy, m.height));
    return m.values[std::size_t(y + dy) * m.width + (x + dx)];
}

// Malvar–He–Cutler at one site; coefficients are eighths.
template <bool edge> inline void interpolate(const BayerImage& m, int x, int y, float* out) {
    auto s = [&](int dx, int dy) { return sample<edge>(m, x, y, dx, dy); };
    const int c = m.colorAt(x, y);
    const float center = s(0, 0);
    const float cross1 = s(-1, 0) + s(1, 0) + s(0, -1) + s(0, 1);
    const float cross2 = s(-2, 0) + s(2, 0) + s(0, -2) + s(0, 2);
    const float diag = s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1);
    out[3] = 1.0f;
    if (c == 1) {
        // Green site: the colour to the left and right, and the one above and below.
        const float h1 = s(-1, 0) + s(1, 0), v1 = s(0, -1) + s(0, 1);
        const float h2 = s(-2, 0) + s(2, 0), v2 = s(0, -2) + s(0, 2);
        const float along = (5 * center + 4 * h1 - h2 - diag + 0.5f * v2) / 8;  // colour of the row neighbours
        const float across = (5 * center + 4 * v1 - v2 - diag + 0.5f * h2) / 8; // colour of the column neighbours
        const int rowColor = m.colorAt(x + 1, y);
        out[1] = center;
        out[rowColor] = along;
        out[2 - rowColor] = across;
        return;
    }
    // Red or blue site: green from the cross, the opposite colour from the diagonals.
    out[c] = center;
    out[1] = (4 * center + 2 * cross1 - cross2) / 8;
    out[2 - c] = (6 * center + 2 * diag - 1.5f * cross2) / 8;
}

} // namespace

bool isBayerPattern(const std::array<int, 4>& p) {
    int counts[3] = {0, 0, 0};
    for (int c : p) {
        if (c < 0 || c > 2) return false;
        ++counts[c];
    }
    // The greens must sit on a diagonal, so every row and every column holds green.
    return counts[0] == 1 && counts[1] == 2 && counts[2] == 1 && ((p[0] == 1 && p[3] == 1) || (p[1] == 1 && p[2] == 1));
}

image::PixelBuffer demosaicFullSize(const BayerImage& m) {
    image::PixelBuffer out(m.width, m.height);
    if (m.width <= 0 || m.height <= 0) return out;
    const bool tiny = m.width < 5 || m.height < 5;
    tbb::parallel_for(0, m.height, [&](int y) {
        float* row = out.row(y);
        if (tiny || y < 2 || y >= m.height - 2) {
            for (int x = 0; x < m.width; ++x)
                interpolate<true>(m, x, y, row + std::size_t(x) * 4);
            return;
        }
        // Interior rows: only the two columns at each end need mirroring.
        for (int x = 0; x < 2; ++x)
            interpolate<true>(m, x, y, row + std::size_t(x) * 4);
        for (int x = 2; x < m.width - 2; ++x)
            interpolate<false>(m, x, y, row + std::size_t(x) * 4);
        for (int x = m.width - 2; x < m.width; ++x)
            interpolate<true>(m, x, y, row + std::size_t(x) * 4);
    });
    return out;
}

image::PixelBuffer demosaicHalfSize(const BayerImage& m) {
    image::PixelBuffer out(m.width / 2, m.height / 2);
    tbb::parallel_for(0, out.height, [&](int y) {
        float* row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            float sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                int sx = 2 * x + (k & 1), sy = 2 * y + (k >> 1);
                sum[m.colorAt(sx, sy)] += m.at(sx, sy);
            }
            float* p = row + std::size_t(x) * 4;
            p[0] = sum[0];
            p[1] = sum[1] * 0.5f;
            p[2] = sum[2];
            p[3] = 1.0f;
        }
    });
    return out;
}

} // namespace vesk::raw
