#pragma once
// JPEG encoding for the engine's JPEG data operation: a float RGBA buffer (linear
// sRGB) becomes 8-bit sRGB (values clipped to 0...1, alpha ignored), encoded with
// libjpeg-turbo and tagged with an embedded sRGB ICC profile.
//
// The largest side libjpeg takes is 65,500 pixels: anything larger (or empty) fails
// cleanly at the first call.
//
// `quality` 0...1 maps to libjpeg's quality round(quality × 100), at least 1; values
// outside 0...1 are clamped. Quality 0.9 and above keeps full chroma resolution
// (4:4:4), below it uses 4:2:0.
//
// Bands of rows are encoded in parallel and joined: the file is baseline JPEG with the
// standard Huffman tables and a restart marker after every row of MCUs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

Expected<std::string, Error> encodeJpeg(const image::PixelBuffer& image, double quality);

// The bytes of a file these encoders wrote that are not its coded picture data (the
// markers, tables and metadata up to the start of the scan, and the end marker): they do
// not grow with the picture. 0 for data that is not such a file.
std::size_t jpegFixedBytes(const std::string& file);

// Metadata written after the start of the file, in this order: EXIF as APP1 (then no
// JFIF header precedes it), the sRGB profile (always), IPTC as APP13. A block too large
// for one marker segment is left out.
struct JpegMetadataSegments {
    std::string exif; // TIFF-structured, without the "Exif\0\0" prefix
    std::string iptc; // the whole APP13 payload ("Photoshop 3.0\0" and 8BIM resources)
};

// The same encoding fed a strip at a time (any number of rows per strip, all of the
// picture's width), top first or, through addStrip, in any order, so a large render never
// has to be held whole: the bytes are exactly encodeJpeg's for the same pixels. After a
// failure every later call fails.
class JpegStreamEncoder {
public:
    JpegStreamEncoder(int width, int height, double quality, JpegMetadataSegments segments = {});
    ~JpegStreamEncoder();
    JpegStreamEncoder(const JpegStreamEncoder&) = delete;
    JpegStreamEncoder& operator=(const JpegStreamEncoder&) = delete;

    Expected<void, Error> addRows(const image::PixelBuffer& strip);
    // Rows already in 8-bit sRGB, three bytes a pixel, all of the picture's width.
    Expected<void, Error> addRgbRows(const std::uint8_t* rgb, int rows);
    // The same rows, from memory the caller keeps unchanged until finish() has returned
    // or the encoder is gone: they are encoded where they are, not copied. Each call's
    // rows follow the rows of the call before in that memory (one picture, top first),
    // or the call fails.
    Expected<void, Error> addKeptRgbRows(const std::uint8_t* rgb, int rows);
    // Rows firstRow ... firstRow + strip.height − 1 of the picture, from any thread, at
    // once with other strips and in any order (a render handing over its strips as they
    // are made): each band is encoded once all its rows are in. Each row comes once;
    // strips do not mix with the calls above.
    Expected<void, Error> addStrip(int firstRow, const image::PixelBuffer& strip);
    // The file, once every row has been added. It is joined as its bands finish and
    // handed over, not copied: a second call fails.
    Expected<std::string, Error> finish();

private:
    Expected<void, Error> addRowsFrom(int rows, const std::function<void(int row, std::uint8_t* rgb)>& fill);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::imageio
