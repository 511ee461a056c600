#pragma once
// The Lanczos resampling the export's resize and the enlargement's fallback share.

#include "Platform/Image/Image.h"

namespace vesk::UpscaleEngine {

// The image resampled with Lanczos (antialiased when shrinking) to exactly `width` ×
// `height`: vertical scale height / extent height, horizontal scale following from the
// width, cropped to the target size at the output extent's origin. The input itself
// when a target side is not above 0, the extent is infinite, null or smaller than a
// pixel, the scale or ratio is not a positive finite number, or nothing comes out.
image::Image lanczos(const image::Image& image, int width, int height);

} // namespace vesk::UpscaleEngine
