#pragma once
// Shrinking a buffer by exact area averaging (a box filter whose footprint is the
// output pixel's area in the input), in linear light: no aliasing, no ringing, and a
// flat field stays flat. Used for thumbnails; the image graph's Lanczos downscale is
// the one for rendering.

#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

// The size of a `width` × `height` image scaled so its longest edge is at most
// `maxEdge` (never enlarged; each side at least 1, rounded).
void fitWithin(int width, int height, int maxEdge, int& outWidth, int& outHeight);

// Returns `input` itself when it already fits.
image::PixelBuffer downscaleToFit(image::PixelBuffer input, int maxEdge);

// Area-average resampling to exactly `width` × `height` (each not larger than the input's).
image::PixelBuffer areaResample(const image::PixelBuffer& input, int width, int height);

} // namespace vesk::imageio
