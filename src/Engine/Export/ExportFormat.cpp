/*
 * Maps each export format to its file extension, type identifier, bit depth and lossiness; after
 * each switch, JPEG values serve only an out-of-range enum value.
 */
#include "Engine/Export/ExportFormat.h"

namespace vesk {

std::string_view fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg:
        return "jpg";
    case ExportFormat::heic:
        return "heic";
    case ExportFormat::tiff16:
        return "tiff";
    }
    return "jpg";
}

std::string_view utType(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg:
        return "public.jpeg";
    case ExportFormat::heic:
        return "public.heic";
    case ExportFormat::tiff16:
        return "public.tiff";
    }
    return "public.jpeg";
}

// Only TIFF is 16-bit and lossless.
int bitsPerComponent(ExportFormat format) { return format == ExportFormat::tiff16 ? 16 : 8; }

bool isLossy(ExportFormat format) { return format != ExportFormat::tiff16; }

} // namespace vesk
