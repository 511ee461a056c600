#pragma once
// JPEG decoding with libjpeg-turbo. Grey, RGB (YCbCr) and CMYK/YCCK files; the ICC
// profile and the EXIF orientation are returned with the samples (not applied).
//
// `minLongEdge` > 0 asks for a small image: the decoder then uses the DCT's own
// scaling (1/2, 1/4 or 1/8), the smallest whose longest edge is still at least
// `minLongEdge`; this is how thumbnails of large JPEGs stay cheap.
//
// Limits: the pixel cap from the header before anything is allocated, libjpeg's
// memory limit for its coefficient buffers, and at most 1000 progressive scans.
// A truncated file fails (fileReadCorruptFile) rather than decoding half grey.

#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

struct JpegHeader {
    int width = 0;
    int height = 0;
};

Expected<JpegHeader, Error> readJpegHeader(std::string_view bytes);

// Reads the header and starts decompressing as a plain libjpeg reader does (default
// output, warnings let through), and fails where such a reader's start would fail.
// Used to look at JPEG data before a library that cannot recover from those failures
// gets it.
Expected<void, Error> checkJpegStart(std::string_view bytes);

Expected<SampleImage, Error> decodeJpeg(std::string_view bytes, int minLongEdge = 0);

} // namespace vesk::imageio
