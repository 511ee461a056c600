/*
 * Builds an export's metadata from the source file. It is read with imageio, then rebuilt with
 * only the Exif, TIFF, GPS and IPTC dictionaries, minus the size, colour-space and orientation
 * keys, and stamped with the Software name. sanitizedProperties chains these three steps and
 * yields nothing when the read fails.
 */
#include "Engine/Export/ExportMetadata.h"

namespace vesk::ExportMetadata {

using imageio::ImageMetadata;

const std::vector<std::string_view>& strippedExifKeys() {
    static const std::vector<std::string_view> keys{"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
                                                    "Exif.Photo.ColorSpace"};
    return keys;
}

const std::vector<std::string_view>& strippedTiffKeys() {
    static const std::vector<std::string_view> keys{"Exif.Image.Orientation", "Exif.Image.ImageWidth",
                                                    "Exif.Image.ImageLength"};
    return keys;
}

std::optional<ImageMetadata> sourceProperties(const std::filesystem::path& path) {
    return imageio::readImageMetadata(path);
}

// out starts empty, so any top-level field other than the four dictionaries copied below is
// dropped; the profile argument is not read.
ImageMetadata sanitized(const ImageMetadata& p, OutputProfile) {
    ImageMetadata out;
    // The top-level pixel properties stay unset; the dictionaries follow.
    const auto without = [](const std::optional<imageio::MetadataDictionary>& d,
                            const std::vector<std::string_view>& keys) -> std::optional<imageio::MetadataDictionary> {
        if (!d) return std::nullopt;
        auto kept = imageio::withoutKeys(*d, keys);
        // A dictionary that held only stripped keys (say just the orientation) becomes absent
        // rather than empty.
        if (kept.empty()) return std::nullopt;
        return kept;
    };
    out.exif = without(p.exif, strippedExifKeys());
    out.tiff = without(p.tiff, strippedTiffKeys());
    out.gps = p.gps;
    out.iptc = p.iptc;
    return out;
}

ImageMetadata stampingSoftware(ImageMetadata p, std::string_view name) {
    // A missing TIFF dictionary starts empty, so the stamp always leaves a TIFF dictionary holding
    // Software.
    imageio::MetadataDictionary tiff = p.tiff ? std::move(*p.tiff) : imageio::MetadataDictionary{};
    imageio::setEntry(tiff, "Exif.Image.Software", imageio::MetadataValue::text(name));
    p.tiff = std::move(tiff);
    return p;
}

std::optional<ImageMetadata> sanitizedProperties(const std::filesystem::path& path, OutputProfile profile) {
    auto source = sourceProperties(path);
    if (!source) return std::nullopt;
    return stampingSoftware(sanitized(*source, profile), software);
}

} // namespace vesk::ExportMetadata
