#pragma once
// Internal to the blurs: exact separable box cascades, the engine of boxBlur and of the
// wide Gaussians. One node per axis, so each can run on the strips it prefers (whole
// rows, whole columns) when the render context computes it whole.

#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::image::detail {

constexpr int kMaxBoxRadius = (1 << 17) - 1;

// Boxes of the given radii, one after another, first along x, then along y.
Image separableBoxes(const Image& image, const std::vector<int>& radii);

} // namespace vesk::image::detail
