/*
 * Classifies an image container from its leading bytes and maps the result to a display name;
 * mayBeTiffBasedRaw combines a sniffed TIFF with the path's extension to pick out RAW candidates.
 * Sniffing only compares fixed signatures against the given bytes, so a short head simply matches
 * fewer patterns.
 */
#include "Platform/ImageIO/ImageFormat.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vesk::imageio {

namespace {

// substr clamps to the view's length, so a head shorter than the prefix compares as a shorter
// string and fails.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isHeifBrand(std::string_view brand) {
    static constexpr std::array<std::string_view, 9> brands = {"heic", "heix", "heim", "heis", "hevc",
                                                               "hevx", "mif1", "msf1", "avif"};
    for (auto b : brands)
        if (brand == b) return true;
    return false;
}

} // namespace

ImageFormat sniffImageFormat(std::string_view head) {
    if (startsWith(head, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n")) return ImageFormat::png;
    if (startsWith(head, std::string_view("II*\0", 4)) || startsWith(head, std::string_view("MM\0*", 4)) ||
        startsWith(head, std::string_view("II+\0", 4)) || startsWith(head, std::string_view("MM\0+", 4)))
        return ImageFormat::tiff;
    // ISO base media file: a box "ftyp" first, whose major brand (or one of the first
    // compatible brands) names a HEIF image.
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
        if (isHeifBrand(head.substr(8, 4))) return ImageFormat::heif;
        // Compatible brands follow the major brand and a four-byte minor version, so they start at
        // byte 16 and are read in steps of four while a whole brand still fits.
        for (std::size_t at = 16; at + 4 <= head.size(); at += 4)
            if (isHeifBrand(head.substr(at, 4))) return ImageFormat::heif;
    }
    return ImageFormat::unknown;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg:
        return "JPEG";
    case ImageFormat::png:
        return "PNG";
    case ImageFormat::tiff:
        return "TIFF";
    case ImageFormat::heif:
        return "HEIF";
    case ImageFormat::unknown:
        break;
    }
    return "unknown";
}

} // namespace vesk::imageio

namespace vesk::imageio {

bool mayBeTiffBasedRaw(ImageFormat format, const std::filesystem::path& path) {
    if (format != ImageFormat::tiff) return false;
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The extension is compared after lowercasing, so "scan.TIF" is a plain TIFF, while "shot.NEF"
    // and a path with no extension at all count as RAW candidates.
    return ext != ".tif" && ext != ".tiff";
}

} // namespace vesk::imageio
