#pragma once
// HEIF/HEIC decoding with libheif: the primary image, 8-bit or high bit depth (kept
// at 16 bits), with alpha when present. libheif applies the file's own rotation and
// mirroring (irot/imir), which is where HEIF stores orientation; the EXIF orientation
// inside a HEIF file only repeats it and is never applied a second time, so the
// samples come back with orientation 1. Colour: an embedded ICC profile, or nclx
// primaries and transfer turned into a profile; PQ and HLG content is read as sRGB.
//
// `minLongEdge` > 0 lets the decoder use the smallest embedded thumbnail whose
// longest edge is at least that.
//
// Limits: libheif's image size limit (32768 pixels a side) while parsing, then the
// pixel cap on the primary image's size before decoding.

#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

Expected<SampleImage, Error> decodeHeif(std::string_view bytes, int minLongEdge = 0);

struct HeifSummary {
    int width = 0; // of the primary image, after its transformations
    int height = 0;
    std::string exif; // TIFF-structured EXIF block of the primary image, empty when none
};

// Reads the primary image's size and EXIF block without decoding pixels.
Expected<HeifSummary, Error> readHeifSummary(std::string_view bytes);

} // namespace vesk::imageio
