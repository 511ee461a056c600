#pragma once
// Neighbourhood filters the develop chain needs beyond the shared image library:
// luminance sharpening, the 3x3 median, the edge detector and the rest of the
// noise-reduction flatness mask. Like the library's blurs they do not clamp: callers put
// clampedToExtent() before and a crop after. Formulas: docs/filters-develop.md.

#include "Platform/Image/Image.h"

namespace vesk::develop {

// Sharpen luminance: every channel gains sharpness * (Y - blur(Y)), Y the Rec. 709
// luma of the linear colour and blur a Gaussian of sigma = radius over the clamped
// image; the chroma is untouched. Extent: the input's. sharpness 0 or radius <= 0
// returns the input.
image::Image sharpenLuminance(const image::Image& image, double sharpness, double radius);

// Median filter: the per-channel median of the 3x3 neighbourhood.
image::Image medianFilter(const image::Image& image);

// Edges: per colour channel, intensity times the Sobel gradient magnitude divided by
// 32 (a quarter of the per-pixel derivative), so that the noise-reduction mask reads the
// fine grain left after its median and blur as flat and real edges as edges; alpha 1.
image::Image edges(const image::Image& image, double intensity);

// The noise-reduction flatness mask after its median and blur: white where the image is
// flat, black near edges and texture. Exactly
//   invert(G_1(max_disc5(clamp(60 · maximumComponent(edges(smoothed, 4)), 0, 1))))
// with each step after the clamp reading the previous one clamped to `extent`, computed
// in one node on a single grey value per pixel. `smoothed` must cover `extent` grown by
// nine pixels (a blur of a clamped image does). Extent: `extent`; an empty or infinite
// extent gives an empty image.
image::Image flatnessMask(const image::Image& smoothed, const image::Rect& extent);

} // namespace vesk::develop
