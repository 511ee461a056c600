#pragma once
// A photo's metadata as a plain value, for copying into an exported file: the
// properties of image 0 that describe its pixels (size, orientation, depth, colour
// model, alpha, profile, thumbnail), and four dictionaries of entries named by exiv2
// key, each value kept as exiv2 stored it (type, count, little-endian bytes):
// - tiff: the descriptive tags of IFD0 only (Make, Model, DateTime, Artist, Copyright,
//   ImageDescription, Software, the resolution) plus Orientation, ImageWidth and
//   ImageLength. A RAW file's IFD0 also holds strip offsets, sub-IFDs, CFA and DNG tags
//   that would corrupt another file, so nothing else of IFD0 is taken. A tag is taken
//   only with a value: text without its NUL padding, none when nothing else is left;
// - exif: the Exif IFD without the maker note;
// - gps: the GPS IFD;
// - iptc: the IPTC datasets (a key may repeat, in the file's order).
// The IFD1 thumbnail's tags, maker notes and the source's XMP are never taken.
//
// readImageMetadata reads JPEG, PNG, TIFF and TIFF-based RAW files with exiv2, HEIF
// through libheif's EXIF item, and RAW files exiv2 cannot open from what LibRaw
// reports. It never throws: a file nothing can read, or whose reader throws on damage,
// gives nothing.
//
// The encode functions turn the value back into the blocks that files carry; they
// never throw either, and give an empty block when there is nothing to write or exiv2
// refuses it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::imageio {

struct MetadataValue {
    int type = 2;      // exiv2's TypeId (2: an ASCII string)
    std::string bytes; // the value as exiv2 copies it, little-endian
    // A text value as exiv2 stores ASCII strings (with the closing NUL).
    static MetadataValue text(std::string_view s);
    // The text of an ASCII, IPTC string or XMP text value, trailing NULs removed; nothing
    // for other types.
    std::optional<std::string> asText() const;
    friend bool operator==(const MetadataValue&, const MetadataValue&) = default;
};

struct MetadataEntry {
    std::string key; // exiv2 key, "Exif.Image.Make", "Iptc.Application2.Copyright" ...
    MetadataValue value;
    friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

using MetadataDictionary = std::vector<MetadataEntry>;

struct ImageMetadata {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<int> orientation;
    std::optional<int> depth;
    std::optional<std::string> colorModel;
    std::optional<bool> hasAlpha;
    std::optional<std::string> profileName;
    std::optional<std::string> namedColorSpace;
    std::optional<std::string> iccProfile;
    std::optional<std::string> thumbnail; // the embedded thumbnail's bytes

    std::optional<MetadataDictionary> tiff;
    std::optional<MetadataDictionary> exif;
    std::optional<MetadataDictionary> gps;
    std::optional<MetadataDictionary> iptc;

    friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;
};

// The first entry under `key`, or nothing.
const MetadataValue* findEntry(const std::optional<MetadataDictionary>& dictionary, std::string_view key);
// Every entry under `key` replaced by one with `value`, at the place of the first.
void setEntry(MetadataDictionary& dictionary, std::string_view key, MetadataValue value);
// The entries without those whose key is in `keys`.
MetadataDictionary withoutKeys(const MetadataDictionary& dictionary, const std::vector<std::string_view>& keys);

std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& path);

// The tiff, exif and GPS entries as a TIFF-structured EXIF block (little-endian), as a
// JPEG APP1 carries after "Exif\0\0" and a HEIF Exif item after its offset.
std::string encodeExifBlock(const ImageMetadata& metadata);
// The IPTC entries as IIM datasets.
std::string encodeIptcBlock(const ImageMetadata& metadata);
// The IPTC entries as a JPEG APP13 payload: "Photoshop 3.0\0" and an 8BIM resource.
std::string encodeIptcPhotoshopBlock(const ImageMetadata& metadata);
// The IPTC entries converted to an XMP packet (for HEIF, which carries no IPTC).
std::string encodeIptcAsXmp(const ImageMetadata& metadata);

// Adds the metadata's tiff, exif, GPS and IPTC entries to a TIFF file in memory (whose
// own structural tags stay as they are); the file unchanged when exiv2 refuses it.
std::string withTiffMetadata(std::string tiffFile, const ImageMetadata& metadata);

} // namespace vesk::imageio
