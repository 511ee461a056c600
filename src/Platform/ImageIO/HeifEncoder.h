#pragma once
// HEIC encoding with libheif and its x265 encoder, from a whole 8-bit sRGB picture (the
// encoder wants every row before it starts). The file embeds the sRGB ICC profile, the
// EXIF block as an Exif item and any further metadata as an XMP item.
//
// Quality 0...1 maps to libheif's lossy quality round(quality × 100), which its x265
// plugin turns into x265's constant rate factor (the higher the quality, the lower the
// factor); values outside 0...1 are clamped, NaN reads as 0.92. Chroma is
// subsampled 4:2:0. x265 runs with the "ultrafast" preset: a size-limited export may
// encode eight times, and slower presets cost seconds per attempt at 24 megapixels
// for a few per cent of size.

#include <cstdint>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/Bitmap.h"

namespace vesk::imageio {

using Rgb8Bitmap = image::Bitmap<std::uint8_t, 3>;

struct HeifMetadataItems {
    std::string exif; // TIFF-structured
    std::string xmp;  // an XMP packet
};

// The x265 preset the encoder uses.
inline constexpr const char* kHeifEncoderPreset = "ultrafast";

// 8-bit sRGB pixels held elsewhere, three bytes a pixel, rows top first without gaps:
// `bytes` counts what `pixels` holds.
struct Rgb8Rows {
    int width = 0;
    int height = 0;
    const std::uint8_t* pixels = nullptr;
    std::size_t bytes = 0;
};

// Fails (fileWriteFailed) for an empty picture (or pixels short of width × height × 3
// bytes), one libheif or x265 refuses, or a missing HEVC encoder.
Expected<std::string, Error> encodeHeic(const Rgb8Rows& picture, double quality,
                                        const HeifMetadataItems& metadata = {});
inline Expected<std::string, Error> encodeHeic(const Rgb8Bitmap& picture, double quality,
                                               const HeifMetadataItems& metadata = {}) {
    return encodeHeic(Rgb8Rows{picture.width, picture.height, picture.pixels.data(), picture.pixels.size()}, quality,
                      metadata);
}

} // namespace vesk::imageio
