#pragma once
// Whole-pixel regions of the develop engine's pixel frame (origin at the bottom left of
// the plane, y up), as the region kernels of masks, lens corrections and spots find
// them from recipe geometry. The kernels work on the image graph's own vocabulary:
// regions are image::IRect, RGBA pixels image::TileView, single-channel pixels
// image::PlaneView; they fill exactly the region they are asked for, so a graph node
// can call them per tile.

#include <cstddef>

#include "Engine/Recipe/NormGeometry.h"
#include "Platform/Image/Digest.h"
#include "Platform/Image/Extent.h"
#include "Platform/Image/Plane.h"
#include "Platform/Image/Tile.h"

namespace vesk {

// The pixels of an extent: those whose centre lies inside it (left and bottom edges
// inclusive). Empty for an extent without area or with a non-finite edge.
image::IRect pixelRegion(const PixelRect& extent);

// Every pixel a continuous rectangle [x0, x1) x [y0, y1) touches (rounded outwards),
// clamped to +-kFar; empty when it has no area or a NaN edge.
image::IRect coveringRegion(double x0, double y0, double x1, double y1);

// Pixels whose centres lie within the closed box [x0, x1] x [y0, y1].
image::IRect centresWithin(double x0, double y0, double x1, double y1);

// Zeroes the pixels of `region` (an output buffer of `channels` floats a pixel, rows
// `rowStride` floats apart) that lie outside `keep`: the kernels' pixels beyond the
// extent. Returns the part of `region` inside `keep`.
image::IRect zeroOutside(const image::IRect& keep, const image::IRect& region, float* out, std::ptrdiff_t rowStride,
                         int channels);

// 1 − v for the coverage values of `region` (one float a pixel) inside `keep`, the
// extent's pixels: outside it they stay 0.
void invertInside(const image::IRect& region, const image::IRect& keep, float* out, std::ptrdiff_t rowStride);

inline PixelRect toPixelRect(const image::Rect& e) { return {e.x, e.y, e.width, e.height}; }

} // namespace vesk
