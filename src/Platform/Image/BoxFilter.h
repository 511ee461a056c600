#pragma once
// Internal to the blurs: exact separable box cascades, the engine of boxBlur and of the
// wide Gaussians. Wide cascades are one node per axis, so each can run on the strips it
// prefers (whole rows, whole columns) when the render context computes it whole; narrow
// ones, computed within the tiles of their consumer, are one node for both axes, so a
// tile's horizontal result is never stored whole.

#include <vector>

#include "Platform/Image/Image.h"
#include "Platform/Image/Simd.h"

namespace vesk::image::detail {

constexpr int kMaxBoxRadius = (1 << 17) - 1;

// Boxes of the given radii (up to three; more run as successive cascades), one after
// another, first along x, then along y.
Image separableBoxes(const Image& image, const std::vector<int>& radii);

// The same blur of a grey picture (red = green = blue in every pixel, as a colour matrix
// with three equal rows makes) clamped to its extent: the very pixels separableBoxes
// gives it, computed on its red and alpha planes alone (on the red one alone where every
// alpha read is the same number). Any other image goes to separableBoxes.
Image separableBoxesOfGrey(const Image& image, const std::vector<int>& radii);

// The cascades use the widest vectors vectorBits() allows (Simd.h: 512, 256 or 128 bits,
// the last being the plain x86-64 set, also run when the vector paths are off).

} // namespace vesk::image::detail
