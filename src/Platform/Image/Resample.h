#pragma once
// Scaling with antialiasing. The image is scaled about the plane's origin, like the
// platform's scale transforms: extent (x sx, y sy, w sx, h sy). Edges are handled by
// clamping inside, so a constant image stays constant up to its edges.

#include "Platform/Image/Image.h"

namespace vesk::image {

// Lanczos scale transform: Lanczos-3, widened by 1 / scale when shrinking so that it
// also averages (antialiases); x is scaled by scale * aspectRatio, y by scale. A scale
// of 1 with aspect 1 returns the input; a scale that is not a positive finite number
// returns the empty image.
Image lanczosScale(const Image& image, double scale, double aspectRatio = 1.0);

// Area (box) resampling to independent x and y scales: each output pixel is the mean
// of the input under its footprint (at least one input pixel wide). No ringing; what
// histogram sampling uses.
Image areaScale(const Image& image, double sx, double sy);

} // namespace vesk::image
