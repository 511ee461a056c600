#pragma once
// 16-bit TIFF encoding: RGB without alpha, uncompressed, sRGB-encoded, with the sRGB ICC
// profile embedded, fed a strip at a time (top first) as the render delivers rows, so
// the float picture is never held whole. The file is held in memory. A file that would
// pass 4 GiB is written as BigTIFF; below that as classic TIFF, which every reader
// takes.
//
// Metadata (the descriptive IFD0 tags, EXIF, GPS and IPTC) is added by exiv2 once the
// pixels are written; exiv2 cannot write BigTIFF, so such a file carries the profile
// only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/ImageMetadata.h"

namespace vesk::imageio {

class TiffStreamEncoder {
public:
    TiffStreamEncoder(int width, int height, std::optional<ImageMetadata> metadata = std::nullopt);
    ~TiffStreamEncoder();
    TiffStreamEncoder(const TiffStreamEncoder&) = delete;
    TiffStreamEncoder& operator=(const TiffStreamEncoder&) = delete;

    // Linear float RGBA rows (alpha dropped), all of the picture's width.
    Expected<void, Error> addRows(const image::PixelBuffer& strip);
    // Rows already in 16-bit sRGB, three values a pixel.
    Expected<void, Error> addRgb16Rows(const std::uint16_t* rgb, int rows);
    // The file, once every row has been added.
    Expected<std::string, Error> finish();

    // True when a picture of this size is written as BigTIFF.
    static bool needsBigTiff(int width, int height);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::imageio
