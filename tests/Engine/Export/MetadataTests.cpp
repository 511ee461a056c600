#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>

#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "DngWriter.h"
#include "Engine/Export/ExportMetadata.h"
#include "Engine/Export/ImageExporter.h"
#include "Engine/Export/Watermark.h"
#include "ExportTestSupport.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/SrgbEncoding.h"
#include "TestSupport/Fixtures.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;
using imageio::ImageMetadata;
using imageio::MetadataValue;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Sets every value of a w×h buffer to 0.3 and returns the JPEG bytes at quality 0.8. It serves
// both as a source photo and as the IFD1 thumbnail in addEverything.
std::string smallJpeg(int w, int h) {
    image::PixelBuffer b(w, h);
    for (float& v : b.pixels) v = 0.3f;
    return *imageio::encodeJpeg(b, 0.8);
}

// Camera metadata of every kind, written with exiv2: descriptive and structural IFD0
// tags, Exif with pixel dimensions, colour space and a maker note, GPS, IPTC, an IFD1
// thumbnail and (for TIFF-structured files) a profile tag.
void addEverything(const fs::path& file, bool tiffStructured) {
    auto image = Exiv2::ImageFactory::open(file.string());
    // Existing metadata is read first, so the writeMetadata at the end keeps what the file already
    // holds and adds these tags on top.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Vesk Optics";
    exif["Exif.Image.Model"] = "Model Nine";
    exif["Exif.Image.Copyright"] = "(c) Ada Example";
    exif["Exif.Image.Artist"] = "Ada Example";
    // Orientation 6 is the value the first test expects sourceProperties to report and the
    // sanitized export to drop.
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    exif["Exif.Image.Software"] = "Camera Firmware 1.0";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(4000);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(3000);
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
    // The maker note is raw undefined-type bytes added by key; the test expects it never to be
    // read from any source.
    Exiv2::DataValue note(Exiv2::undefined);
    note.read("1 2 3 4 5 6 7 8");
    exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "47/1 22/1 1234/100";
    // Only the DNG gets a profile written here, yet the first test expects an ICC profile to be
    // read from both sources.
    if (tiffStructured) {
        const std::string& profile = imageio::srgbIccProfile();
        Exiv2::DataBuf icc(reinterpret_cast<const Exiv2::byte*>(profile.data()), long(profile.size()));
        image->setIccProfile(icc);
    }
    const std::string thumb = smallJpeg(16, 12);
    // Writing the thumbnail through ExifThumb puts it in IFD1, which is what the read-back check
    // on Exif.Thumbnail.JPEGInterchangeFormat looks for.
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()), long(thumb.size()));
    Exiv2::IptcData& iptc = image->iptcData();
    iptc["Iptc.Application2.City"] = "Bern";
    iptc["Iptc.Application2.Copyright"] = "IPTC Notice";
    // All of the changes above reach the file only in this one write.
    image->writeMetadata();
}

// Checks presence only; the value is not read.
bool hasExif(const Exiv2::ExifData& exif, const char* key) { return exif.findKey(Exiv2::ExifKey(key)) != exif.end(); }
// Returns an empty string for a missing key, so an equality check on a lost tag fails instead of
// dereferencing end().
std::string exifText(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return {};
    std::string s = it->toString();
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// For HEIC only exif and xmp are filled; for every other format only exif and iptc are.
struct ReadBack {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    std::string xmp;
};

// HEIC bytes go through test helpers that pull out the Exif block and the XMP packet. All other
// formats are parsed from memory by exiv2.
ReadBack readBack(const std::string& bytes, ExportFormat format) {
    ReadBack r;
    if (format == ExportFormat::heic) {
        const std::string block = test::heicExif(bytes);
        // An empty block is not decoded, which leaves exif empty so each tag check fails on its
        // own.
        if (!block.empty())
            Exiv2::ExifParser::decode(r.exif, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                      std::uint32_t(block.size()));
        r.xmp = test::heicXmp(bytes);
        return r;
    }
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), long(bytes.size()));
    image->readMetadata();
    r.exif = image->exifData();
    r.iptc = image->iptcData();
    return r;
}

} // namespace

// Both sources get the same tags from addEverything. The DNG also carries a 32×24 preview, so both
// the JPEG and the RAW path are covered.
TEST(ExportMetadata, SourcesKeepWhatDescribesThePhotoAndLoseWhatDescribesThePixels) {
    test::TempDir dir;
    const fs::path jpeg = dir.write("photo.jpg", smallJpeg(64, 48));
    addEverything(jpeg, false);
    const fs::path dng = dir / "photo.dng";
    test::DngOptions options;
    options.previewWidth = 32;
    options.previewHeight = 24;
    test::writeDng(dng, options);
    addEverything(dng, true);

    for (const fs::path& source : {jpeg, dng}) {
        SCOPED_TRACE(source.filename().string());
        // sourceProperties is the unsanitized read: pixel facts are present, and only the maker
        // note and the RAW structure are filtered out.
        const auto raw = ExportMetadata::sourceProperties(source);
        ASSERT_TRUE(raw);
        // What the source says of its pixels is read ...
        EXPECT_EQ(raw->orientation, 6);
        EXPECT_TRUE(raw->thumbnail);
        EXPECT_TRUE(raw->iccProfile);
        EXPECT_TRUE(imageio::findEntry(raw->exif, "Exif.Photo.PixelXDimension"));
        // ... the maker note and a RAW's structural and DNG tags never are.
        EXPECT_FALSE(imageio::findEntry(raw->exif, "Exif.Photo.MakerNote"));
        // The JPEG never held these tags, so only the DNG really tests that they are filtered.
        for (const char* key : {"Exif.Image.StripOffsets", "Exif.Image.DNGVersion", "Exif.Image.CFAPattern",
                                "Exif.Image.SubIFDs", "Exif.Image.UniqueCameraModel", "Exif.Image.BitsPerSample"})
            EXPECT_FALSE(imageio::findEntry(raw->tiff, key)) << key;

        const auto properties = ExportMetadata::sanitizedProperties(source);
        ASSERT_TRUE(properties);
        // A single combined check, so any one of the six pixel properties surviving sanitizing
        // fails it.
        EXPECT_FALSE(properties->orientation || properties->pixelWidth || properties->thumbnail ||
                     properties->iccProfile || properties->depth || properties->colorModel);

        for (ExportFormat format : kExportFormats) {
            SCOPED_TRACE(std::string(fileExtension(format)));
            // The same sanitized properties go into a 40×30 gradient at quality 0.9 for every
            // format in kExportFormats.
            const auto bytes = ImageExporter::encode(test::gradientImage(40, 30), format, 0.9, properties);
            ASSERT_TRUE(bytes);
            const ReadBack back = readBack(*bytes, format);
            EXPECT_EQ(exifText(back.exif, "Exif.Image.Make"), "Vesk Optics");
            EXPECT_EQ(exifText(back.exif, "Exif.Image.Model"), "Model Nine");
            EXPECT_EQ(exifText(back.exif, "Exif.Image.Copyright"), "(c) Ada Example");
            // Software reads "Vesk", not the firmware text written into the source, because the
            // export stamps its own.
            EXPECT_EQ(exifText(back.exif, "Exif.Image.Software"), "Vesk");
            EXPECT_EQ(exifText(back.exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
            EXPECT_TRUE(hasExif(back.exif, "Exif.GPSInfo.GPSLatitude"));
            EXPECT_TRUE(hasExif(back.exif, "Exif.Photo.ExposureTime"));
            // Every pixel, colour, thumbnail and RAW-structure key must be gone after the export,
            // whichever source it came from.
            for (const char* gone :
                 {"Exif.Image.Orientation", "Exif.Photo.PixelXDimension", "Exif.Photo.ColorSpace",
                  "Exif.Photo.MakerNote", "Exif.Thumbnail.JPEGInterchangeFormat", "Exif.Image.DNGVersion",
                  "Exif.Image.CFAPattern", "Exif.Image.UniqueCameraModel", "Exif.Image.SubIFDs"})
                EXPECT_FALSE(hasExif(back.exif, gone)) << gone;
            // For HEIC the IPTC city and notice are expected as text inside the XMP packet. Other
            // formats keep a real IPTC dataset that can be looked up by key.
            if (format == ExportFormat::heic) {
                EXPECT_NE(back.xmp.find("Bern"), std::string::npos);
                EXPECT_NE(back.xmp.find("IPTC Notice"), std::string::npos);
            } else {
                auto city = back.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City"));
                ASSERT_NE(city, back.iptc.end());
                EXPECT_EQ(city->toString(), "Bern");
            }
        }
    }
}

TEST(ExportMetadata, SanitisingAndStampingFollowTheTable) {
    ImageMetadata m;
    m.pixelWidth = 10;
    m.pixelHeight = 20;
    m.orientation = 3;
    m.depth = 8;
    m.colorModel = "RGB";
    m.hasAlpha = false;
    m.profileName = "sRGB";
    m.namedColorSpace = "sRGB";
    m.iccProfile = "icc";
    m.thumbnail = "thumb";
    m.exif = imageio::MetadataDictionary{{"Exif.Photo.PixelXDimension", MetadataValue::text("1")},
                                         {"Exif.Photo.PixelYDimension", MetadataValue::text("2")},
                                         {"Exif.Photo.ColorSpace", MetadataValue::text("3")}};
    m.gps = imageio::MetadataDictionary{{"Exif.GPSInfo.GPSLatitudeRef", MetadataValue::text("S")}};
    m.iptc = imageio::MetadataDictionary{{"Iptc.Application2.City", MetadataValue::text("Chur")}};

    // Every field set on m except gps and iptc is expected to be cleared, including the alpha flag
    // and both colour-space names.
    const ImageMetadata s = ExportMetadata::sanitized(m);
    ImageMetadata expected;
    expected.gps = m.gps;
    expected.iptc = m.iptc;
    EXPECT_EQ(s, expected); // an Exif dictionary of only stripped keys goes entirely

    // Without a TIFF dictionary the stamp makes one holding only the software.
    const ImageMetadata stamped = ExportMetadata::stampingSoftware(s, ExportMetadata::software);
    ASSERT_TRUE(stamped.tiff);
    // Sanitizing left no TIFF dictionary, so the stamp creates one holding only
    // Exif.Image.Software.
    EXPECT_EQ(*stamped.tiff, (imageio::MetadataDictionary{{"Exif.Image.Software", MetadataValue::text("Vesk")}}));

    ImageMetadata camera;
    camera.tiff = imageio::MetadataDictionary{
        {"Exif.Image.Make", MetadataValue::text("M")},        {"Exif.Image.Model", MetadataValue::text("N")},
        {"Exif.Image.Orientation", MetadataValue::text("6")}, {"Exif.Image.ImageWidth", MetadataValue::text("9")},
        {"Exif.Image.Copyright", MetadataValue::text("C")},   {"Exif.Image.Software", MetadataValue::text("Old")}};
    const ImageMetadata out = ExportMetadata::stampingSoftware(ExportMetadata::sanitized(camera), "Vesk");
    EXPECT_EQ(*out.tiff, (imageio::MetadataDictionary{{"Exif.Image.Make", MetadataValue::text("M")},
                                                      {"Exif.Image.Model", MetadataValue::text("N")},
                                                      {"Exif.Image.Copyright", MetadataValue::text("C")},
                                                      {"Exif.Image.Software", MetadataValue::text("Vesk")}}));
}

namespace {

// Maps each libtiff tag id to the text read for it; tags that are absent get no entry.
struct TiffReadBack {
    std::vector<std::string> warnings; // what libtiff says while it reads the file
    std::map<ttag_t, std::string> text;
};

// Serves as both the warning and the error handler. vsnprintf cuts a longer message at 511
// characters. Returning 1 marks the message as handled, so libtiff does not also pass it to its
// global handler.
int collectTiffWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    static_cast<TiffReadBack*>(user)->warnings.emplace_back(line);
    return 1;
}

TiffReadBack readTiffText(const fs::path& file) {
    TiffReadBack r;
    // The options are freed by TIFFOpenOptionsFree when this pointer goes out of scope, after
    // TIFFOpenExt has used them.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), collectTiffWarning, &r);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectTiffWarning, &r);
    TIFF* t = TIFFOpenExt(file.c_str(), "r", options.get());
    // If the open fails, the result has no text, but the open's own error may already be in
    // warnings.
    if (!t) return r;
    for (ttag_t tag : {TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_ARTIST, TIFFTAG_DATETIME, TIFFTAG_COPYRIGHT}) {
        char* value = nullptr;
        // TIFFGetField returns 1 when the tag is set. The string belongs to libtiff, so it is
        // copied into the map before TIFFClose.
        if (TIFFGetField(t, tag, &value) == 1 && value) r.text[tag] = value;
    }
    TIFFClose(t);
    return r;
}

// Sets `key` to exactly `bytes` of `type`, as a camera writes an unset field.
void setRawExif(Exiv2::ExifData& exif, const char* key, Exiv2::TypeId type, const std::string& bytes) {
    // Any existing entry is erased first, so the add below leaves a single entry for the key and
    // not two.
    if (auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end()) exif.erase(it);
    auto value = Exiv2::Value::create(type);
    // The given bytes are read exactly as they are, terminators and padding included.
    value->read(reinterpret_cast<const Exiv2::byte*>(bytes.data()), long(bytes.size()), Exiv2::littleEndian);
    exif.add(Exiv2::ExifKey(key), value.get());
}

} // namespace

TEST(ExportMetadata, EmptyAndNulPaddedTextTagsOfARawReachNoTiff) {
    test::TempDir dir;
    const fs::path dng = dir / "padded.dng";
    test::writeDng(dng, test::DngOptions{});
    {
        auto image = Exiv2::ImageFactory::open(dng.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // An explicit length of 11 is needed because a string built from a literal stops at the
        // first NUL. This gives the name followed by four NULs.
        setRawExif(exif, "Exif.Image.Make", Exiv2::asciiString, std::string("Kestrel\0\0\0\0", 11));
        setRawExif(exif, "Exif.Image.Artist", Exiv2::asciiString, std::string(1, '\0'));
        setRawExif(exif, "Exif.Image.DateTime", Exiv2::asciiString, std::string(20, '\0'));
        setRawExif(exif, "Exif.Image.Copyright", Exiv2::undefined, std::string(1, '\0'));
        image->writeMetadata();
    }
    struct Source {
        fs::path file;
        std::string make, model;
    };
    std::vector<Source> sources = {{dng, "Kestrel", "Test Camera"}};
    // A camera's own: Artist, Copyright and DateTime are there, empty or all NULs.
    if (auto folder = test::rawFixturesFolder())
        sources.push_back({*folder / "canon_eos550d_magiclantern_colorchart.dng", "Canon", "Canon EOS Kiss X4"});
    for (const Source& source : sources) {
        SCOPED_TRACE(source.file.filename().string());
        const auto properties = ExportMetadata::sanitizedProperties(source.file);
        ASSERT_TRUE(properties);
        // Make survives, but with its NUL padding cut to a single terminator: the 11 padded bytes
        // become the name plus one NUL.
        EXPECT_EQ(imageio::findEntry(properties->tiff, "Exif.Image.Make")->bytes, source.make + '\0');
        // Text tags that are empty or all NULs, of either the ascii or the undefined type, are
        // dropped from the TIFF dictionary.
        for (const char* key : {"Exif.Image.Artist", "Exif.Image.DateTime", "Exif.Image.Copyright"})
            EXPECT_FALSE(imageio::findEntry(properties->tiff, key)) << key;
        const auto bytes = ImageExporter::encode(test::gradientImage(40, 30), ExportFormat::tiff16, 0.9, properties);
        ASSERT_TRUE(bytes);
        const TiffReadBack back = readTiffText(dir.write("export.tiff", *bytes));
        // gtest evaluates the streamed message only when the check fails, so front() is called
        // only on a non-empty vector.
        EXPECT_TRUE(back.warnings.empty()) << back.warnings.front();
        // Reading through libtiff, only Make and Model come back, without any padding.
        EXPECT_EQ(back.text, (std::map<ttag_t, std::string>{{TIFFTAG_MAKE, source.make},
                                                            {TIFFTAG_MODEL, source.model}}));
    }
}

TEST(ExportMetadata, UnreadableAndDamagedSourcesGiveNothingAndNeverThrow) {
    test::TempDir dir;
    std::string brokenExif = smallJpeg(8, 8);
    // An APP1 "Exif" block whose IFD claims thousands of entries beyond its end.
    const std::string app1 = std::string("\xFF\xE1\x00\x16", 4) + std::string("Exif\0\0", 6) +
                             std::string("II*\0\x08\0\0\0\xFF\xFF\x01\x01\x03\0", 14);
    // Inserting at offset 2 places the broken APP1 right after the SOI marker, so it is the first
    // segment a reader meets.
    brokenExif.insert(2, app1);
    const fs::path files[] = {
        dir.write("text.jpg", "this is not an image"),
        dir.write("random.nef", std::string(4096, '\x5a')),
        dir.write("bad-ifd.tif", std::string("II*\0\xff\xff\xff\x7f", 8) + std::string(64, '\0')),
        dir.write("broken-exif.jpg", brokenExif),
        dir / "missing.jpg",
    };
    for (const fs::path& f : files) {
        // The expectations run inside EXPECT_NO_THROW. For broken-exif.jpg any result is accepted,
        // as long as the call does not throw.
        EXPECT_NO_THROW({
            const auto properties = ExportMetadata::sanitizedProperties(f);
            if (f.filename() != "broken-exif.jpg") {
                EXPECT_FALSE(properties) << f.filename();
            }
        });
    }
    // A source without readable properties exports without metadata.
    EXPECT_TRUE(ImageExporter::encode(test::gradientImage(8, 8), ExportFormat::jpeg, 0.9,
                                      ExportMetadata::sanitizedProperties(files[0])));
}

TEST(ExportMetadata, TheCopyrightNoticeComesFromTiffThenIptc) {
    ImageMetadata m;
    m.tiff = imageio::MetadataDictionary{{"Exif.Image.Copyright", MetadataValue::text("  \n ")}};
    m.iptc = imageio::MetadataDictionary{{"Iptc.Application2.Copyright", MetadataValue::text(" IPTC holder ")}};
    // The TIFF notice is only whitespace, so the IPTC notice is used instead, with its surrounding
    // spaces trimmed.
    EXPECT_EQ(WatermarkSpec::copyrightNotice(m), "IPTC holder");
    m.tiff = imageio::MetadataDictionary{{"Exif.Image.Copyright", MetadataValue::text("TIFF holder\n")}};
    // A non-blank TIFF notice takes precedence, and its trailing newline is trimmed.
    EXPECT_EQ(WatermarkSpec::copyrightNotice(m), "TIFF holder");
    EXPECT_EQ(WatermarkSpec::copyrightNotice(ImageMetadata{}), std::nullopt);
    EXPECT_EQ(WatermarkSpec::copyrightNotice(std::nullopt), std::nullopt);
}

#pragma GCC diagnostic pop
