#pragma once
// Telling an image container from its first bytes. TIFF-structured RAW files (DNG,
// CR2, NEF, ARW ...) also start like a TIFF; callers that know a RAW extension ask the
// RAW decoder first.

#include <string_view>

namespace vesk::imageio {

enum class ImageFormat { unknown, jpeg, png, tiff, heif };

// Needs at most the first 32 bytes; anything shorter or unrecognised is `unknown`.
ImageFormat sniffImageFormat(std::string_view head);

const char* imageFormatName(ImageFormat format);

} // namespace vesk::imageio
