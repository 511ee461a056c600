/*
 * Reads a photo's metadata into an ImageMetadata value and turns that value back into EXIF, IPTC
 * and XMP blocks or into a TIFF file. readImageMetadata sniffs the file; read then sends JPEG and
 * PNG to exiv2, HEIF to libheif's EXIF item, and TIFF or unknown files to exiv2 with LibRaw as the
 * fallback. Each exiv2 value crosses into the value as a MetadataValue (type id plus little-endian
 * bytes) through valueOf and goes back through exiv2Value. Every public entry calls
 * initialiseExiv2 first and catches all exceptions, which lets the helpers throw.
 */
#include "Platform/ImageIO/ImageMetadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <libraw/libraw.h>

// exiv2 0.27 still names std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Platform/ImageIO/Exiv2Setup.h"
#include "Platform/ImageIO/HeifDecoder.h"
#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/ImageFormat.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/MetadataBytes.h"
#include "Platform/ImageIO/RawSource.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vesk::imageio {

namespace {

// The descriptive tags of IFD0 that may travel to another file, and the three that
// describe the pixels (kept so that sanitising can drop them by name).
constexpr std::array kTiffTags = {
    "Make",        "Model",       "DateTime",       "Artist",      "Copyright",  "Software",   "ImageDescription",
    "XResolution", "YResolution", "ResolutionUnit", "Orientation", "ImageWidth", "ImageLength"};

// Linear search over the allowlist by exiv2 tag name alone, so the caller must already have
// checked that the datum belongs to the Image group.
bool isTiffTag(const std::string& tagName) {
    return std::find(kTiffTags.begin(), kTiffTags.end(), tagName) != kTiffTags.end();
}

// Copies the value in exiv2's little-endian form; the type id is kept even for a value of size
// zero, which then has empty bytes.
MetadataValue valueOf(const Exiv2::Value& v) {
    MetadataValue out;
    out.type = int(v.typeId());
    const long size = v.size();
    if (size > 0) {
        out.bytes.resize(std::size_t(size));
        v.copy(reinterpret_cast<Exiv2::byte*>(out.bytes.data()), Exiv2::littleEndian);
    }
    return out;
}

// The inverse of valueOf: a fresh exiv2 value of the stored type reads the bytes back, and a
// nonzero result from read becomes an exception that exifDataOf and iptcDataOf catch per entry.
Exiv2::Value::AutoPtr exiv2Value(const MetadataValue& v) {
    auto value = Exiv2::Value::create(Exiv2::TypeId(v.type));
    if (value->read(reinterpret_cast<const Exiv2::byte*>(v.bytes.data()), long(v.bytes.size()), Exiv2::littleEndian) !=
        0)
        throw Exiv2::Error(Exiv2::kerInvalidTypeValue);
    return value;
}

// A descriptive IFD0 tag's value as it may travel to another file, or nothing when it
// holds nothing: cameras fill unset text tags (DateTime, Artist, Copyright) with NULs,
// and an empty or NUL-padded text tag makes TIFF readers warn. Text loses its padding
// (one NUL closes it); a text of only NULs, and a value without a byte, are left out.
std::optional<MetadataValue> descriptiveValue(const Exiv2::Value& v) {
    MetadataValue out = valueOf(v);
    const auto type = Exiv2::TypeId(out.type);
    if (type == Exiv2::asciiString || type == Exiv2::undefined || type == Exiv2::string) {
        // Example: an ASCII "Canon" followed by three NULs has its last non-NUL at index 4, is cut
        // to 5 bytes and gets one NUL back; undefined and string values are cut without a closing
        // NUL.
        const std::size_t end = out.bytes.find_last_not_of('\0');
        if (end == std::string::npos) return std::nullopt;
        out.bytes.resize(end + 1);
        if (type == Exiv2::asciiString) out.bytes.push_back('\0');
    }
    // Non-text values also pass through here, so any value with no bytes is dropped.
    if (out.bytes.empty()) return std::nullopt;
    return out;
}

// Only the first component counts, converted with toLong; a tag present with a count of zero gives
// nothing.
std::optional<std::int64_t> firstInteger(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    const long v = it->toLong(0);
    return std::int64_t(v);
}

void fromExif(const Exiv2::ExifData& exif, ImageMetadata& m) {
    MetadataDictionary tiff, photo, gps;
    bool thumbnail = false;
    // Each datum is sorted by exiv2's group name; a datum of any other group is skipped.
    for (const auto& d : exif) {
        const std::string group = d.groupName();
        if (group == "Image") {
            if (isTiffTag(d.tagName()))
                if (auto value = descriptiveValue(d.value())) tiff.push_back({d.key(), std::move(*value)});
        } else if (group == "Photo") {
            // The maker note holds offsets into the source file; the interoperability
            // pointer is rebuilt by the writer.
            if (d.tag() != 0x927c && d.tag() != 0xa005) photo.push_back({d.key(), valueOf(d.value())});
        } else if (group == "GPSInfo") {
            gps.push_back({d.key(), valueOf(d.value())});
        } else if (group == "Thumbnail") {
            // A datum of the Thumbnail group only marks that a thumbnail exists; its tags are
            // never copied, and the thumbnail's bytes are extracted after the loop.
            thumbnail = true;
        }
    }
    // Values outside 1 to 8 leave orientation unset.
    if (auto o = firstInteger(exif, "Exif.Image.Orientation"); o && *o >= 1 && *o <= 8) m.orientation = int(*o);
    // Only the first sample's bit count is taken, so an RGB file with 8,8,8 gives depth 8.
    if (auto bits = firstInteger(exif, "Exif.Image.BitsPerSample"); bits && *bits > 0) m.depth = int(*bits);
    if (auto photometric = firstInteger(exif, "Exif.Image.PhotometricInterpretation")) {
        // 0 and 1 both map to Gray; a PhotometricInterpretation value not listed leaves colorModel
        // unset.
        switch (*photometric) {
        case 0:
        case 1:
            m.colorModel = "Gray";
            break;
        case 2:
            m.colorModel = "RGB";
            break;
        case 5:
            m.colorModel = "CMYK";
            break;
        case 8:
            m.colorModel = "Lab";
            break;
        default:
            break;
        }
    }
    // hasAlpha is only ever set true here; without ExtraSamples it stays unset, not false.
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.ExtraSamples")) != exif.end()) m.hasAlpha = true;
    if (thumbnail) {
        Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf buf = thumb.copy();
        // std::max keeps a negative DataBuf size from becoming a huge length.
        m.thumbnail = std::string(reinterpret_cast<const char*>(buf.pData_), std::size_t(std::max(0L, buf.size_)));
    }
    // An empty dictionary stays unset, so the optional tells whether anything was found.
    if (!tiff.empty()) m.tiff = std::move(tiff);
    if (!photo.empty()) m.exif = std::move(photo);
    if (!gps.empty()) m.gps = std::move(gps);
}

void fromIptc(const Exiv2::IptcData& iptc, ImageMetadata& m) {
    MetadataDictionary out;
    // Every dataset is kept in file order, repeated keys included.
    for (const auto& d : iptc) out.push_back({d.key(), valueOf(d.value())});
    if (!out.empty()) m.iptc = std::move(out);
}

std::optional<ImageMetadata> withExiv2(const ImageFile& file, ImageFormat format) {
    // Reading is bounded by kMaxImageFileBytes; a failed read gives nothing rather than an error.
    auto bytes = readMetadataBytes(file, format, kMaxImageFileBytes);
    if (!bytes) return std::nullopt;
    auto image = Exiv2::ImageFactory::open(bytes->data(), long(bytes->size()));
    if (!image.get()) return std::nullopt;
    // readMetadata may throw on a damaged file; for JPEG and PNG the exception reaches
    // readImageMetadata's catch, for TIFF and unknown files the catch in read.
    image->readMetadata();
    ImageMetadata m;
    // The pixel size is set only when exiv2 reports both sides positive.
    if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
        m.pixelWidth = image->pixelWidth();
        m.pixelHeight = image->pixelHeight();
    }
    fromExif(image->exifData(), m);
    fromIptc(image->iptcData(), m);
    // The profile exiv2 extracted from the container is preferred; the InterColorProfile EXIF tag
    // is the fallback, taken as raw bytes through valueOf.
    if (const Exiv2::DataBuf* icc = image->iccProfile(); icc && icc->size_ > 0)
        m.iccProfile = std::string(reinterpret_cast<const char*>(icc->pData_), std::size_t(icc->size_));
    else if (auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
             it != image->exifData().end() && it->size() > 0)
        m.iccProfile = valueOf(it->value()).bytes;
    return m;
}

std::optional<ImageMetadata> withLibheif(const ImageFile& file) {
    // readHeifSummary is given the whole file, read up to kMaxImageFileBytes.
    auto bytes = file.readAll(kMaxImageFileBytes);
    if (!bytes) return std::nullopt;
    auto summary = readHeifSummary(*bytes);
    if (!summary) return std::nullopt;
    ImageMetadata m;
    // An EXIF payload over kMaxMetadataBytes is ignored, leaving only the size; a decode that
    // throws ends the whole read through readImageMetadata's catch.
    if (!summary->exif.empty() && summary->exif.size() <= kMaxMetadataBytes) {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(summary->exif.data()),
                                  std::uint32_t(summary->exif.size()));
        fromExif(exif, m);
    }
    // The size comes from the summary without the positivity check the exiv2 path makes.
    m.pixelWidth = summary->width;
    m.pixelHeight = summary->height;
    return m;
}

// What LibRaw reports of a RAW file exiv2 cannot read, as the tags exiv2 would give.
ImageMetadata withLibRaw(RawSource& source) {
    const auto& d = source.libraw().imgdata;
    ImageMetadata m;
    MetadataDictionary tiff, photo;
    // Null or empty LibRaw strings are skipped, so unset fields add no entry.
    auto text = [](MetadataDictionary& dict, const char* key, const char* s) {
        if (s && *s) dict.push_back({key, MetadataValue::text(s)});
    };
    auto rational = [](MetadataDictionary& dict, const char* key, double v) {
        // NaN, infinities, zero, negatives and values of a million or more are left out.
        if (!(std::isfinite(v) && v > 0 && v < 1e6)) return;
        Exiv2::URationalValue r;
        // Values below 1 become 1/n with n rounded, so a shutter of 0.004 gives 1/250; others keep
        // three decimals, so an aperture of 2.8 gives 2800/1000.
        r.value_.push_back(v < 1 ? Exiv2::URational(1, std::uint32_t(std::lround(1 / v)))
                                 : Exiv2::URational(std::uint32_t(std::lround(v * 1000)), 1000));
        dict.push_back({key, valueOf(r)});
    };
    text(tiff, "Exif.Image.Make", d.idata.make);
    text(tiff, "Exif.Image.Model", d.idata.model);
    text(tiff, "Exif.Image.Artist", d.other.artist);
    text(tiff, "Exif.Image.ImageDescription", d.other.desc);
    rational(photo, "Exif.Photo.ExposureTime", d.other.shutter);
    rational(photo, "Exif.Photo.FNumber", d.other.aperture);
    rational(photo, "Exif.Photo.FocalLength", d.other.focal_len);
    // ISO is stored as an unsigned short after rounding, so 99.6 becomes 100.
    if (std::isfinite(d.other.iso_speed) && d.other.iso_speed >= 1 && d.other.iso_speed < 65536) {
        Exiv2::UShortValue iso;
        iso.value_.push_back(std::uint16_t(std::lround(d.other.iso_speed)));
        photo.push_back({"Exif.Photo.ISOSpeedRatings", valueOf(iso)});
    }
    text(photo, "Exif.Photo.LensModel", d.lens.Lens);
    // LibRaw's timestamp is formatted in local time as EXIF's colon-separated date and time text;
    // if localtime_r fails the entry is left out.
    if (d.other.timestamp > 0) {
        std::tm tm{};
        std::time_t t = d.other.timestamp;
        if (localtime_r(&t, &tm))
            photo.push_back(
                {"Exif.Photo.DateTimeOriginal",
                 MetadataValue::text(fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec))});
    }
    if (d.sizes.width > 0 && d.sizes.height > 0) {
        m.pixelWidth = d.sizes.width;
        m.pixelHeight = d.sizes.height;
    }
    // Orientation is taken from RawSource as it reports it.
    m.orientation = source.orientation();
    if (!tiff.empty()) m.tiff = std::move(tiff);
    if (!photo.empty()) m.exif = std::move(photo);
    return m;
}

std::optional<ImageMetadata> read(const std::filesystem::path& path) {
    auto sniffed = openAndSniff(path);
    if (!sniffed) return std::nullopt;
    // The file is kept in a shared pointer so it can be handed on to RawSource::open.
    const std::shared_ptr<const ImageFile> file = std::move(sniffed->file);
    const ImageFormat format = sniffed->format;
    switch (format) {
    case ImageFormat::jpeg:
    case ImageFormat::png:
        return withExiv2(*file, format);
    case ImageFormat::heif:
        return withLibheif(*file);
    case ImageFormat::tiff:
    case ImageFormat::unknown: {
        // exiv2 reads TIFF and most TIFF-based RAW formats whole; what it cannot open
        // (or throws on) falls back to LibRaw's report.
        try {
            // exiv2 runs first for TIFF and unknown files; its exceptions are caught here so the
            // LibRaw fallback still gets its turn.
            if (auto m = withExiv2(*file, format)) return m;
        } catch (const std::exception&) {}
        // Unknown content always tries LibRaw, a TIFF only when mayBeTiffBasedRaw finds an
        // extension other than .tif or .tiff, so a plain TIFF that exiv2 refuses gives nothing.
        if (format == ImageFormat::unknown || mayBeTiffBasedRaw(format, path))
            if (auto raw = RawSource::open(file)) return withLibRaw(*raw);
        return std::nullopt;
    }
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

Exiv2::ExifData exifDataOf(const ImageMetadata& m) {
    Exiv2::ExifData exif;
    // Entries are added in the order tiff, exif, gps; an unset dictionary is skipped.
    for (const auto* dict : {&m.tiff, &m.exif, &m.gps})
        if (*dict)
            for (const auto& e : **dict) {
                try {
                    exif.add(Exiv2::ExifKey(e.key), exiv2Value(e.value).get());
                } catch (const std::exception&) {
                    // An entry exiv2 cannot take back is left out, never the whole block.
                }
            }
    return exif;
}

Exiv2::IptcData iptcDataOf(const ImageMetadata& m) {
    Exiv2::IptcData iptc;
    if (m.iptc)
        for (const auto& e : *m.iptc) {
            try {
                // Repeated IPTC keys are each added, keeping their order; a failing entry is
                // dropped alone.
                iptc.add(Exiv2::IptcKey(e.key), exiv2Value(e.value).get());
            } catch (const std::exception&) {}
        }
    return iptc;
}

std::string bytesOf(const Exiv2::DataBuf& buf) {
    // A DataBuf of size zero or less gives an empty string.
    return buf.size_ > 0 ? std::string(reinterpret_cast<const char*>(buf.pData_), std::size_t(buf.size_))
                         : std::string();
}

} // namespace

MetadataValue MetadataValue::text(std::string_view s) {
    MetadataValue v;
    v.type = int(Exiv2::asciiString);
    // Example: "Sony" becomes five bytes, the text and one NUL, matching exiv2's ASCII form.
    v.bytes.assign(s);
    v.bytes.push_back('\0');
    return v;
}

std::optional<std::string> MetadataValue::asText() const {
    // Only ASCII, IPTC string and XMP text types count; undefined bytes give nothing even when
    // they hold text.
    if (type != int(Exiv2::asciiString) && type != int(Exiv2::string) && type != int(Exiv2::xmpText))
        return std::nullopt;
    std::string s = bytes;
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The returned pointer refers into the vector and is valid only until the dictionary changes.
const MetadataValue* findEntry(const std::optional<MetadataDictionary>& dictionary, std::string_view key) {
    if (!dictionary) return nullptr;
    for (const auto& e : *dictionary)
        if (e.key == key) return &e.value;
    return nullptr;
}

void setEntry(MetadataDictionary& dictionary, std::string_view key, MetadataValue value) {
    // Example: keys [A, B, A] with setEntry(A, v) become [A=v, B]; a key not present is appended
    // at the end.
    auto first = std::find_if(dictionary.begin(), dictionary.end(), [&](const auto& e) { return e.key == key; });
    if (first == dictionary.end()) {
        dictionary.push_back({std::string(key), std::move(value)});
        return;
    }
    first->value = std::move(value);
    // Duplicates are removed only after first, so the surviving entry keeps its place and the
    // others keep their order.
    dictionary.erase(std::remove_if(first + 1, dictionary.end(), [&](const auto& e) { return e.key == key; }),
                     dictionary.end());
}

MetadataDictionary withoutKeys(const MetadataDictionary& dictionary, const std::vector<std::string_view>& keys) {
    MetadataDictionary out;
    // Entries whose key is not listed are copied in their order; each entry costs a linear search
    // of keys.
    for (const auto& e : dictionary)
        if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) out.push_back(e);
    return out;
}

std::optional<ImageMetadata> readImageMetadata(const std::filesystem::path& path) {
    // exiv2 and LibRaw throw on damaged files (and may run out of memory): such a file
    // has no readable metadata, and the export goes on without it.
    try {
        // initialiseExiv2 runs inside the try, so an exception from it also yields nothing.
        initialiseExiv2();
        return read(path);
    } catch (...) { return std::nullopt; }
}

std::string encodeExifBlock(const ImageMetadata& metadata) {
    try {
        initialiseExiv2();
        Exiv2::ExifData exif = exifDataOf(metadata);
        // An empty result gives an empty block without calling the encoder.
        if (exif.empty()) return {};
        Exiv2::Blob blob;
        // The block is always written little-endian, whatever byte order the source had.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return std::string(blob.begin(), blob.end());
    } catch (...) { return {}; }
}

std::string encodeIptcBlock(const ImageMetadata& metadata) {
    try {
        initialiseExiv2();
        const Exiv2::IptcData iptc = iptcDataOf(metadata);
        if (iptc.empty()) return {};
        // The IIM datasets come straight from IptcParser::encode; a zero-size buffer becomes an
        // empty block through bytesOf.
        return bytesOf(Exiv2::IptcParser::encode(iptc));
    } catch (...) { return {}; }
}

std::string encodeIptcPhotoshopBlock(const ImageMetadata& metadata) {
    try {
        initialiseExiv2();
        const Exiv2::IptcData iptc = iptcDataOf(metadata);
        if (iptc.empty()) return {};
        // With no existing Photoshop data, setIptcIrb builds a resource holding only the IPTC
        // datasets.
        const std::string irb = bytesOf(Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc));
        if (irb.empty()) return {};
        // The length 14 takes in the literal's terminating NUL, giving the 13 characters plus one
        // NUL.
        return std::string("Photoshop 3.0", 14) + irb;
    } catch (...) { return {}; }
}

std::string encodeIptcAsXmp(const ImageMetadata& metadata) {
    try {
        initialiseExiv2();
        const Exiv2::IptcData iptc = iptcDataOf(metadata);
        if (iptc.empty()) return {};
        Exiv2::XmpData xmp;
        // exiv2 maps the IPTC datasets to XMP; an empty mapping or a nonzero encode result gives
        // an empty packet.
        Exiv2::copyIptcToXmp(iptc, xmp);
        std::string packet;
        if (xmp.empty() || Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return {};
        return packet;
    } catch (...) { return {}; }
}

std::string withTiffMetadata(std::string tiffFile, const ImageMetadata& metadata) {
    try {
        initialiseExiv2();
        const Exiv2::ExifData exif = exifDataOf(metadata);
        const Exiv2::IptcData iptc = iptcDataOf(metadata);
        // With nothing to add, the input is returned without being parsed.
        if (exif.empty() && iptc.empty()) return tiffFile;
        auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(tiffFile.data()), long(tiffFile.size()));
        if (!image.get()) return tiffFile;
        image->readMetadata();
        Exiv2::ExifData& target = image->exifData();
        // For each key only the first matching datum in the file is erased before the new one is
        // added; tags not in the metadata stay as they are.
        for (const auto& d : exif) {
            auto it = target.findKey(Exiv2::ExifKey(d.key()));
            if (it != target.end()) target.erase(it);
            target.add(d);
        }
        // The file's IPTC is replaced as a whole, which clears it when the metadata has EXIF but
        // no IPTC.
        image->setIptcData(iptc);
        // writeMetadata rewrites the file in exiv2's in-memory io, and the result is read back
        // whole from there.
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        // A size of zero, a failed seek or a short read returns the original file.
        if (size <= 0 || io.seek(0, Exiv2::BasicIo::beg) != 0) return tiffFile;
        std::string out(std::size_t(size), '\0');
        if (io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size) != size) return tiffFile;
        return out;
    } catch (...) { return tiffFile; }
}

} // namespace vesk::imageio

#pragma GCC diagnostic pop
