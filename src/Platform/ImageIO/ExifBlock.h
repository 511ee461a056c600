#pragma once
// A small, bounded reader of the two things decoders need from an EXIF block before
// any pixel is decoded: the orientation tag and where the embedded thumbnail is. Full
// metadata goes through ImageProperties (exiv2). Every offset is checked against the
// block, so a damaged block yields defaults, never a read outside it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::imageio {

struct ExifSummary {
    int orientation = 1; // EXIF orientation 1...8 from IFD0; 1 when absent or invalid
    // The JPEG thumbnail of IFD1: offset from the start of the TIFF header and length.
    std::optional<std::uint32_t> thumbnailOffset;
    std::optional<std::uint32_t> thumbnailLength;
};

// `tiff` starts at the TIFF header ("II*\0" or "MM\0*"), as in a JPEG APP1 block after
// "Exif\0\0", a PNG eXIf chunk or a HEIF Exif item after its offset field.
ExifSummary readExifSummary(std::string_view tiff);

} // namespace vesk::imageio
