#pragma once
// JPEG encoding for the engine's JPEG data operation: a float RGBA buffer (linear
// sRGB) becomes 8-bit sRGB (values clipped to 0...1, alpha ignored), encoded with
// libjpeg-turbo and tagged with an embedded sRGB ICC profile.
//
// `quality` 0...1 maps to libjpeg's quality round(quality × 100), at least 1; values
// outside 0...1 are clamped. Quality 0.9 and above keeps full chroma resolution
// (4:4:4), below it uses 4:2:0.
//
// Bands of rows are encoded in parallel and joined: the file is baseline JPEG with the
// standard Huffman tables and a restart marker after every row of MCUs.

#include <memory>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality);

// The same encoding fed a strip at a time, top first (any number of rows per strip, all
// of the picture's width), so a large render never has to be held whole: the bytes are
// exactly encodeJpeg's for the same pixels. After a failure every later call fails.
class JpegStreamEncoder {
public:
    JpegStreamEncoder(int width, int height, double quality);
    ~JpegStreamEncoder();
    JpegStreamEncoder(const JpegStreamEncoder&) = delete;
    JpegStreamEncoder& operator=(const JpegStreamEncoder&) = delete;

    Expected<void, Error> addRows(const image::PixelBuffer& strip);
    // The file, once every row has been added.
    Expected<std::string, Error> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::imageio
