#pragma once
// Telling an image container from its first bytes. TIFF-structured RAW files (DNG,
// CR2, NEF, ARW ...) also start like a TIFF; callers that know a RAW extension ask the
// RAW decoder first.

#include <filesystem>
#include <string_view>

namespace vesk::imageio {

enum class ImageFormat { unknown, jpeg, png, tiff, heif };

// Needs at most the first 32 bytes; anything shorter or unrecognised is `unknown`.
ImageFormat sniffImageFormat(std::string_view head);

const char* imageFormatName(ImageFormat format);

// True for TIFF-structured files that are RAW candidates: TIFF content in a file whose
// extension is not .tif or .tiff (DNG, CR2, NEF, ARW ... all start like a TIFF). Such
// files go to LibRaw first; a plain TIFF with its own extension never does, so a
// 16-bit grey scan is not mistaken for sensor data.
bool mayBeTiffBasedRaw(ImageFormat format, const std::filesystem::path& path);

} // namespace vesk::imageio
