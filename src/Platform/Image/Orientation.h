#pragma once
// The pixel operation behind `ImageOrientation::apply`. The value type
// `ImageOrientation` lives in the Engine (src/Engine/Recipe/ImageOrientation.h), which
// Platform must not depend on; its apply wraps this function.

#include "Platform/Image/Image.h"

namespace vesk::image {

// Mirrors left to right about the extent's vertical centre line (when `mirrored`), then
// turns clockwise `quarterTurns` times (normalised to 0...3 by its two low bits), then
// moves the result back to the input's origin; an odd turn count swaps width and height.
// Pixels are moved exactly, never interpolated. The identity, and an image whose extent
// is infinite, null or without area, return the input itself.
Image orient(const Image& image, int quarterTurns, bool mirrored);

} // namespace vesk::image
