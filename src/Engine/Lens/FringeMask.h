#pragma once
// The fringe mask: where defringe acts. Edge strength (Sobel magnitude × 2, largest
// channel), dilated by a disc of 2.5 pixels and feathered by a Gaussian of 1.5 pixels,
// each step with the edges extended. Defringe.h blends its colour cube through it.

#include <cstddef>
#include <functional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

inline constexpr double kDefringeEdgeDilate = 2.5;
inline constexpr double kDefringeMaskFeather = 1.5; // standard deviation of the feather
inline constexpr int kDefringeFeatherReach = 5;     // its sampled kernel's reach, 3 sigma rounded up
inline constexpr double kDefringeEdgeIntensity = 2.0;

// Edge strength of `src` (linear RGBA): per channel the Sobel gradient magnitude / 4 ×
// 2, the largest of the three, with the edges extended. Needs `src` over
// edgeRegionOfInterest(region).
image::IRect edgeRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeEdges(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                       std::ptrdiff_t rowStride);

// Maximum over a disc of radius kDefringeEdgeDilate (edges extended). Needs `src` over
// dilationRegionOfInterest(region).
image::IRect dilationRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeDilation(const image::PlaneView& src, const PixelRect& extent, const image::IRect& region, float* out,
                          std::ptrdiff_t rowStride);

// The whole fringe mask: edges, dilation and the feather of kDefringeMaskFeather, in one
// pass over a region (0 outside the extent). Needs `src` over
// fringeMaskRegionOfInterest(region): the region grown by the reach of all three.
image::IRect fringeMaskRegionOfInterest(const image::IRect& region, const PixelRect& extent);
void renderFringeMask(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride);

// The same mask row by row, for callers that make their source pixels row by row too:
// `sourceRow(yy)` gives a view that holds source row yy over the columns of
// fringeMaskRegionOfInterest(region), valid until the next call (rows are asked for in
// ascending order, none twice in a row); `maskRow(y, values)` receives each row y of the
// region within the extent, bottom up, over the region's columns within the extent.
// Source row y has been asked for before mask row y arrives, and at most
// kFringeMaskRowLead rows after it. Uses per-thread scratch: one at a time per thread.
inline constexpr int kFringeMaskRowLead = 1 + int(kDefringeEdgeDilate) + kDefringeFeatherReach;
void streamFringeMask(const PixelRect& extent, const image::IRect& region,
                      const std::function<image::TileView(int)>& sourceRow,
                      const std::function<void(int, const float*)>& maskRow);

} // namespace vesk
