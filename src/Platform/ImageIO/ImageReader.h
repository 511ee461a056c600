#pragma once
// Display-referred reading (without the composite over black, which the engine
// does): JPEG, PNG, TIFF and HEIF, told apart
// by content, not by extension. The result is float RGBA in linear light with sRGB
// primaries, straight alpha, upright: the file's orientation is applied exactly once.
//
// The file is opened by the shared rule (ImageFile) and read whole, up to
// kMaxImageFileBytes.

#include <filesystem>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/ImageFormat.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

struct ReadOptions {
    // > 0: the caller wants an image whose longest edge is about this size; decoders
    // that can decode smaller cheaply (JPEG DCT scaling, HEIF thumbnails) may return
    // one whose longest edge is at least this, and images of more than 64 megapixels
    // are reduced by a whole factor as they are converted (alpha-weighted box means),
    // never holding their full float image. 0: full resolution.
    int minLongEdge = 0;
};

Expected<image::PixelBuffer, Error> readImage(const std::filesystem::path& path, const ReadOptions& options = {});

// The same from bytes already in memory.
Expected<image::PixelBuffer, Error> decodeImage(std::string_view bytes, const ReadOptions& options = {});

// The decoder step alone: samples as stored, orientation not applied.
Expected<SampleImage, Error> decodeSamples(std::string_view bytes, ImageFormat format, int minLongEdge = 0);

} // namespace vesk::imageio
