#pragma once
// The three formats an export writes, with what the file name and the encoder need of
// each: JPEG and HEIC from 8-bit sRGB and lossy, TIFF from 16-bit sRGB and lossless.

#include <array>
#include <string_view>

namespace vesk {

enum class ExportFormat { jpeg, heic, tiff16 };

inline constexpr std::array<ExportFormat, 3> kExportFormats{ExportFormat::jpeg, ExportFormat::heic,
                                                            ExportFormat::tiff16};

// "jpg", "heic", "tiff".
std::string_view fileExtension(ExportFormat format);
// The uniform type identifier: "public.jpeg", "public.heic", "public.tiff".
std::string_view utType(ExportFormat format);
// 8 or 16.
int bitsPerComponent(ExportFormat format);
bool isLossy(ExportFormat format);

} // namespace vesk
