#pragma once
// The first step of the engine's thumbnail operation: a small upright picture of a
// file, cheap where the file allows it.
//
// Order: the file's own embedded picture when one is at least `maxPixel` on its
// longest edge (a JPEG's EXIF thumbnail, a HEIF thumbnail item, a RAW file's preview
// through LibRaw), else the image itself decoded small (JPEG with DCT scaling; PNG,
// TIFF, HEIF whole). A RAW file without a large enough preview fails here; the
// engine's fallback then decodes the RAW data (Platform/Raw, half size).
//
// The result is linear sRGB float RGBA, oriented exactly once (a RAW preview takes the
// RAW file's orientation, not its own), shrunk by area averaging so its longest edge is
// at most `maxPixel`, never enlarged.

#include <filesystem>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

Expected<image::PixelBuffer, Error> thumbnail(const std::filesystem::path& path, int maxPixel);

} // namespace vesk::imageio
