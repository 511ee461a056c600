#pragma once
// Pictures and decoders shared by the export tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "TestSupport/GradientImage.h"

namespace vesk::test {

struct Decoded {
    int width = 0, height = 0, bits = 0, channels = 0;
    std::string icc;
};

Decoded decodeJpegInfo(const std::string& bytes);
Decoded decodeHeicInfo(const std::string& bytes);
Decoded decodeTiffInfo(const std::string& bytes);
// The Exif block of a HEIC file (TIFF-structured) and its XMP packet.
std::string heicExif(const std::string& bytes);
std::string heicXmp(const std::string& bytes);

} // namespace vesk::test
