#pragma once
// Blending an adjusted image over a base image through a mask: the adjusted pixel where
// the mask is 1, the base where it is 0, linearly between, on all four channels. Mask
// values outside 0...1 are clamped and NaN counts as 0, so a damaged mask can never
// extrapolate or poison the picture. A per-pixel stage: every input covers the region.

#include <cstddef>

#include "Engine/Kernels/PixelRegions.h"

namespace vesk {

void blendThroughMask(const image::TileView& base, const image::TileView& adjusted, const image::PlaneView& mask,
                      const image::IRect& region, float* out, std::ptrdiff_t rowStride);

} // namespace vesk
