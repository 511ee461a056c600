/*
 * Reads the camera and shooting properties (make, model, lens, exposure, ISO, capture date, size,
 * orientation) into ImageProperties, reporting failures as Error. readImageProperties sniffs the
 * file, then sends JPEG and PNG to exiv2, HEIF to libheif's summary with its EXIF decoded by
 * propertiesFromExif, and TIFF or unknown files to LibRaw first when they may be RAW, with exiv2
 * next for TIFF. Both exiv2 paths share exifIntoProperties, which reads fixed keys through textOf
 * and numberAt.
 */
#include "Platform/ImageIO/ImageProperties.h"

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

namespace vesk::imageio {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::optional<std::string> textOf(const Exiv2::Value& value) {
    // Only ASCII and XMP text values count as text; trailing NULs from padded camera strings are
    // removed.
    if (value.typeId() != Exiv2::asciiString && value.typeId() != Exiv2::xmpText) return std::nullopt;
    std::string s = value.toString();
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The numeric TIFF types; undefined and string types are excluded so numberAt never reads bytes or
// text as numbers.
bool isNumeric(Exiv2::TypeId t) {
    switch (t) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return true;
    default:
        return false;
    }
}

std::optional<double> numberAt(const Exiv2::Value& value, long index = 0) {
    // An index at or past the value's count gives nothing.
    if (!isNumeric(value.typeId()) || value.count() <= index) return std::nullopt;
    double v;
    if (value.typeId() == Exiv2::unsignedRational || value.typeId() == Exiv2::signedRational) {
        Exiv2::Rational r = value.toRational(index);
        if (r.second == 0) return std::nullopt;
        // Example: a rational 1/250 gives 0.004; a zero denominator gives nothing instead of
        // dividing.
        v = double(r.first) / double(r.second);
    } else {
        v = double(value.toFloat(index));
    }
    // Infinite or NaN results from float values are dropped too.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The pointer refers into data and is valid while data is unchanged.
template <typename Data, typename Key> const Exiv2::Value* find(const Data& data, const char* key) {
    auto it = data.findKey(Key(key));
    return it == data.end() ? nullptr : &it->value();
}

void exifIntoProperties(const Exiv2::ExifData& exif, ImageProperties& p) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto* v = find<Exiv2::ExifData, Exiv2::ExifKey>(exif, key);
        return v ? textOf(*v) : std::nullopt;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        auto* v = find<Exiv2::ExifData, Exiv2::ExifKey>(exif, key);
        return v ? numberAt(*v) : std::nullopt;
    };
    // Each field is assigned whether or not its key exists, so a missing key sets it to nothing.
    p.tiffMake = text("Exif.Image.Make");
    p.tiffModel = text("Exif.Image.Model");
    p.dngUniqueCameraModel = text("Exif.Image.UniqueCameraModel");
    p.exifLensModel = text("Exif.Photo.LensModel");
    p.exifDateTimeOriginal = text("Exif.Photo.DateTimeOriginal");
    p.exifExposureTime = number("Exif.Photo.ExposureTime");
    p.exifFNumber = number("Exif.Photo.FNumber");
    p.exifFocalLength = number("Exif.Photo.FocalLength");
    // Read as a number, so any numeric type is accepted; only 1 to 8 set orientation.
    if (auto o = number("Exif.Image.Orientation"); o && *o >= 1 && *o <= 8) p.orientation = int(*o);
    if (auto* iso = find<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Photo.ISOSpeedRatings");
        iso && isNumeric(iso->typeId())) {
        std::vector<double> values;
        // At most 16 components are read and ones that do not convert are skipped, so a tag with
        // none readable gives an empty list rather than nothing.
        for (long i = 0; i < iso->count() && i < 16; ++i)
            if (auto v = numberAt(*iso, i)) values.push_back(*v);
        p.exifISOSpeedRatings = std::move(values);
    }
}

void fromXmp(const Exiv2::XmpData& xmp, ImageProperties& p) {
    // Only the lens from the aux namespace is taken, into a field of its own beside the EXIF lens
    // model.
    if (auto* v = find<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.aux.Lens")) p.exifAuxLensModel = textOf(*v);
}

Expected<ImageProperties, Error> propertiesWithExiv2(const ImageFile& file, ImageFormat format) {
    initialiseExiv2();
    auto bytes = readMetadataBytes(file, format, kMaxImageFileBytes);
    // A read failure passes its own error through unchanged.
    if (!bytes) return unexpected(bytes.error());
    try {
        auto image = Exiv2::ImageFactory::open(bytes->data(), long(bytes->size()));
        // An unrecognised buffer is thrown so it takes the same corrupt-file error path as a parse
        // failure.
        if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
        image->readMetadata();
        ImageProperties p;
        if (image->pixelWidth() > 0 && image->pixelHeight() > 0) {
            p.pixelWidth = image->pixelWidth();
            p.pixelHeight = image->pixelHeight();
        }
        exifIntoProperties(image->exifData(), p);
        fromXmp(image->xmpData(), p);
        return p;
    } catch (const std::exception& e) {
        // exiv2's message follows the escaped path in the error text.
        return unexpected(
            makeError(ErrorCode::fileReadCorruptFile,
                      fmt::format("{}: metadata cannot be read: {}", escapedText(file.path().string()), e.what())));
    }
}

Expected<ImageProperties, Error> propertiesWithLibheif(const ImageFile& file) {
    auto bytes = file.readAll(kMaxImageFileBytes);
    if (!bytes) return unexpected(bytes.error());
    auto summary = readHeifSummary(*bytes);
    if (!summary) return unexpected(summary.error());
    // propertiesFromExif swallows its own failures, so a damaged EXIF item still leaves the size.
    ImageProperties p = summary->exif.empty() ? ImageProperties{} : propertiesFromExif(summary->exif);
    p.pixelWidth = summary->width;
    p.pixelHeight = summary->height;
    return p;
}

ImageProperties propertiesWithLibRaw(RawSource& source) {
    const auto& d = source.libraw().imgdata;
    ImageProperties p;
    auto text = [](const char* s) -> std::optional<std::string> {
        return s && *s ? std::optional<std::string>(s) : std::nullopt;
    };
    auto positive = [](double v) { return std::isfinite(v) && v > 0 ? std::optional<double>(v) : std::nullopt; };
    std::int64_t w = d.sizes.width, h = d.sizes.height;
    // The RAW decoder stretches non-square pixels the way LibRaw does (and ignores
    // aspects no sensor has).
    const double aspect = d.sizes.pixel_aspect;
    // Example: width 4000 with aspect 2 becomes 8000; aspects between 0.999 and 1.001 count as
    // square and change neither side.
    if (std::isfinite(aspect) && aspect > 1.001 && aspect <= 4) w = std::int64_t(w * aspect + 0.5);
    // An aspect below 1 stretches the height instead: height 3000 with aspect 0.5 becomes 6000.
    if (std::isfinite(aspect) && aspect >= 0.25 && aspect < 0.999) h = std::int64_t(h / aspect + 0.5);
    // The size is set only when both sides stay positive.
    if (w > 0 && h > 0) {
        p.pixelWidth = w;
        p.pixelHeight = h;
    }
    p.orientation = source.orientation();
    p.tiffMake = text(d.idata.make);
    p.tiffModel = text(d.idata.model);
    p.dngUniqueCameraModel = text(d.color.UniqueCameraModel);
    p.exifLensModel = text(d.lens.Lens);
    // LibRaw gives a single ISO, stored as a list of one.
    if (auto iso = positive(d.other.iso_speed)) p.exifISOSpeedRatings = std::vector<double>{*iso};
    p.exifExposureTime = positive(d.other.shutter);
    p.exifFNumber = positive(d.other.aperture);
    p.exifFocalLength = positive(d.other.focal_len);
    if (d.other.timestamp > 0) {
        // LibRaw turned the file's local date into a time_t with mktime; localtime
        // turns it back into the same wall-clock text.
        std::tm tm{};
        std::time_t t = d.other.timestamp;
        // If localtime_r fails the date stays unset.
        if (localtime_r(&t, &tm))
            p.exifDateTimeOriginal = fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return p;
}

#pragma GCC diagnostic pop

} // namespace

ImageProperties propertiesFromExif(const std::string& tiff) {
    ImageProperties p;
    // An empty or oversized block gives empty properties without touching exiv2.
    if (tiff.empty() || tiff.size() > kMaxMetadataBytes) return p;
    initialiseExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()), std::uint32_t(tiff.size()));
        // A decode or read that throws discards everything gathered so far, and the catch returns
        // empty properties.
        exifIntoProperties(exif, p);
    } catch (const std::exception&) { return ImageProperties{}; }
    return p;
}

Expected<ImageProperties, Error> readImageProperties(const std::filesystem::path& path) {
    auto sniffed = openAndSniff(path);
    if (!sniffed) return unexpected(sniffed.error());
    const std::shared_ptr<const ImageFile> file = std::move(sniffed->file);
    const ImageFormat format = sniffed->format;
    switch (format) {
    case ImageFormat::jpeg:
    case ImageFormat::png:
        return propertiesWithExiv2(*file, format);
    case ImageFormat::heif:
        return propertiesWithLibheif(*file);
    case ImageFormat::tiff:
    case ImageFormat::unknown:
        // Unlike readImageMetadata, LibRaw is tried before exiv2: unknown content always, a TIFF
        // only when its extension is not .tif or .tiff.
        if (format == ImageFormat::unknown || mayBeTiffBasedRaw(format, path))
            if (auto raw = RawSource::open(file)) return propertiesWithLibRaw(*raw);
        // A TIFF that LibRaw did not open goes to exiv2; unknown content that LibRaw refuses falls
        // through to the error.
        if (format == ImageFormat::tiff) return propertiesWithExiv2(*file, format);
        break;
    }
    // Also reached for any value outside the listed enumerators.
    return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                fmt::format("{}: not a known image format", escapedText(path.string()))));
}

} // namespace vesk::imageio
