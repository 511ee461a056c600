#pragma once
// Bilinear sampling of a tile view, shared by transforms and warps. Pixel centres sit
// at i + 0.5; taps outside the view read as transparent black.

#include <cmath>

#include "Platform/Image/Tile.h"

namespace vesk::image::detail {

inline void bilinearSample(const TileView& v, double sx, double sy, float* out) {
    const double u = sx - 0.5, w = sy - 0.5;
    if (!(std::abs(u) < 1e9) || !(std::abs(w) < 1e9)) { // NaN or absurdly far
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    const double fu = std::floor(u), fw = std::floor(w);
    const int i0 = int(fu), j0 = int(fw);
    const float tx = float(u - fu), ty = float(w - fw);
    const float wts[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const int xs[4] = {i0, i0 + 1, i0, i0 + 1}, ys[4] = {j0, j0, j0 + 1, j0 + 1};
    float acc[4] = {0, 0, 0, 0};
    const bool inside = i0 >= v.rect.x0 && i0 + 1 < v.rect.x1 && j0 >= v.rect.y0 && j0 + 1 < v.rect.y1;
    for (int k = 0; k < 4; ++k) {
        if (wts[k] == 0.0f) continue;
        if (!inside && !v.rect.contains(xs[k], ys[k])) continue;
        const float* p = v.at(xs[k], ys[k]);
        for (int c = 0; c < 4; ++c) acc[c] += wts[k] * p[c];
    }
    for (int c = 0; c < 4; ++c) out[c] = acc[c];
}

} // namespace vesk::image::detail
