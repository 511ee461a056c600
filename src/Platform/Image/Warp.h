#pragma once
// A general warp: each output pixel samples the input (bilinearly) at a position given
// by an inverse-mapping function. The caller states how far the mapping reaches, so the
// region asked of the input stays small; samples outside what the input provides are
// transparent. Usually the input is clampedToExtent() and the result cropped.

#include <functional>
#include <string>

#include "Platform/Image/Image.h"

namespace vesk::image {

struct WarpSpec {
    // Fills sx[i], sy[i] with the input position sampled for output pixel (x0 + i, y),
    // whose centre is (x0 + i + 0.5, y + 0.5). Called concurrently; must be pure.
    std::function<void(int x0, int y, int n, double* sx, double* sy)> map;
    // The input region that `map` reads for an output region (bilinear taps included:
    // grow by one pixel beyond the positions it can produce).
    std::function<IRect(const IRect& out)> inputRegion;
    // Names the mapping and its parameters for cache keys: two warps with equal keys
    // must map identically.
    std::string key;
    std::vector<double> parameters;
};

// The warped image over `extent`.
Image warp(const Image& input, const Rect& extent, WarpSpec spec);

} // namespace vesk::image
