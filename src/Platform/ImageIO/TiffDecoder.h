#pragma once
// TIFF decoding with libtiff, first image of the file only. Grey, RGB and CMYK with
// 8 or 16-bit integer or 32-bit float samples, contiguous or planar, in strips or
// tiles, with an optional alpha sample, are read directly at full precision; other
// layouts (palettes, 1-bit, YCbCr, Lab ...) through libtiff's 8-bit RGBA reader. The
// ICC profile and the orientation tag are returned with the samples (not applied).
// Float samples without a profile count as linear light.
//
// Limits: the pixel cap from the header before any allocation, and libtiff's cap on
// any single allocation (kMaxDecoderAllocationBytes).

#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

Expected<SampleImage, Error> decodeTiff(std::string_view bytes);

// The same, handing the rows of a contiguous image that is read directly to `sink` a
// strip row or a row of tiles at a time instead of keeping them: the result then has
// no data. Planar images and those read through the RGBA reader are decoded whole,
// their data filled.
Expected<SampleImage, Error> decodeTiff(std::string_view bytes, const SampleRowSink& sink);

} // namespace vesk::imageio
