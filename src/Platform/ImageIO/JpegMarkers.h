#pragma once
// The metadata segments of a JPEG that decoding needs, found by walking the markers
// before the first scan: the EXIF block (APP1 "Exif") and the ICC profile (APP2
// "ICC_PROFILE" chunks, joined in sequence order). Bounded: segments must lie inside
// the bytes and the profile may not exceed kMaxMetadataBytes; a damaged set of ICC
// chunks yields no profile.

#include <string>
#include <string_view>

namespace vesk::imageio {

struct JpegMetadataBlocks {
    std::string_view exif; // TIFF-structured, points into the JPEG bytes; empty when absent
    std::string icc;       // empty when absent or damaged
};

JpegMetadataBlocks readJpegMetadataBlocks(std::string_view jpeg);

} // namespace vesk::imageio
