#pragma once
// JPEG encoding for the engine's JPEG data operation: a float RGBA buffer (linear
// sRGB) becomes 8-bit sRGB (values clipped to 0...1, alpha ignored), encoded with
// libjpeg-turbo and tagged with an embedded sRGB ICC profile.
//
// `quality` 0...1 maps to libjpeg's quality round(quality × 100), at least 1; values
// outside 0...1 are clamped. Quality 0.9 and above keeps full chroma resolution
// (4:4:4), below it uses 4:2:0.

#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality);

} // namespace vesk::imageio
