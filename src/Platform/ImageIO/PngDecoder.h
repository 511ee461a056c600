#pragma once
// PNG decoding with libpng: every bit depth and colour type (palettes and low bit
// depths are expanded, tRNS becomes alpha, 16-bit stays 16-bit). Colour: an iCCP
// profile, else the sRGB chunk, else gAMA/cHRM turned into a profile, else sRGB. The
// EXIF orientation of an eXIf chunk is returned, not applied.
//
// Limits: the pixel cap from IHDR before any row is allocated, libpng's user limits,
// and caps on ancillary chunks (count and size), so text-chunk bombs fail cleanly.

#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

Expected<SampleImage, Error> decodePng(std::string_view bytes);

// The same, handing a non-interlaced image's rows to `sink` as they are decoded instead
// of keeping them: the result then has no data (its orientation, read after the rows,
// is set). An interlaced image is decoded whole as by decodePng, its data filled.
Expected<SampleImage, Error> decodePng(std::string_view bytes, const SampleRowSink& sink);

} // namespace vesk::imageio
