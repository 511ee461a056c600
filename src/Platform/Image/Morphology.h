#pragma once
// Morphological maximum and minimum: the per-channel maximum (minimum) over the disc of
// the given radius around each pixel (offsets with dx^2 + dy^2 <= r^2). Like the blurs
// it does not clamp: put clampedToExtent() before it. Exact, so the result never
// depends on tiling. radius < 1 returns the input itself.

#include "Platform/Image/Image.h"

namespace vesk::image {

Image morphologyMaximum(const Image& image, double radius);
Image morphologyMinimum(const Image& image, double radius);

} // namespace vesk::image
