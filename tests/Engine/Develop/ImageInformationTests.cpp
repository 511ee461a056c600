/*
 * Tests how image information becomes display text: the number helpers for exposure, aperture and
 * focal length, the camera, date and file-size texts, and the two imageInfo overloads, one reading
 * a file and one taking image properties. For the file overload, ExifBuilder lays out a
 * little-endian TIFF block entry by entry. jpegWithExif splices that block as an APP1 segment into
 * a freshly encoded JPEG. The test writes the result to a temporary folder and compares
 * imageInfo's result field by field with an expected ImageInfo. A text that is not an image, a
 * missing path and a FIFO show what is left when metadata or file attributes cannot be had.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

#include "Engine/Develop/ImageInformation.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using RAWPipeline::ImageInfo;
using Text = std::optional<std::string>;

// A little-endian EXIF block (the TIFF structure inside a JPEG's APP1) with camera,
// lens and exposure entries, written field by field so the test owns every byte.
class ExifBuilder {
public:
    // The NUL terminator is part of the value and of its count, so "Canon" is 6 bytes and goes to
    // the value area rather than inline.
    void ascii(std::uint16_t tag, const std::string& s, bool exifIfd) { add(tag, 2, s + '\0', exifIfd); }
    // Low byte first: 400 (0x0190) becomes the bytes 0x90, 0x01, which fit inline.
    void shortValue(std::uint16_t tag, std::uint16_t v, bool exifIfd) {
        add(tag, 3, std::string{char(v & 0xFF), char(v >> 8)}, exifIfd);
    }
    // A rational is always 8 bytes, so it is always stored out of line and its entry holds an
    // offset.
    void rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den, bool exifIfd) {
        add(tag, 5, le32(num) + le32(den), exifIfd);
    }

    std::string bytes() const {
        // Layout: header, IFD0 (+ its pointer to the EXIF IFD), EXIF IFD, then values.
        const std::size_t ifd0 = 8, ifd0Size = 2 + 12 * (main_.size() + 1) + 4;
        const std::size_t exif = ifd0 + ifd0Size, exifSize = 2 + 12 * exif_.size() + 4;
        std::string values;
        std::size_t valueAt = exif + exifSize;
        // Offsets come from valueAt plus what values already holds, so IFD0 must be built before
        // the EXIF IFD, in the same order their bytes are appended.
        auto entries = [&](const std::vector<Entry>& list, bool withPointer) {
            std::string out = le16(std::uint16_t(list.size() + (withPointer ? 1 : 0)));
            for (const Entry& e : list) {
                // Bytes per counted value: 1 for ASCII (type 2), 2 for SHORT (type 3), and 8 for
                // RATIONAL (type 5) and any other type.
                const std::size_t unit = e.type == 2 ? 1 : e.type == 3 ? 2 : 8;
                out += le16(e.tag) + le16(e.type) + le32(std::uint32_t(e.data.size() / unit));
                // Values of up to 4 bytes sit in the entry itself, zero-padded to 4; longer ones
                // are appended to values and the entry holds their absolute offset.
                if (e.data.size() <= 4) {
                    out += e.data + std::string(4 - e.data.size(), '\0');
                } else {
                    out += le32(std::uint32_t(valueAt + values.size()));
                    values += e.data;
                }
            }
            // The EXIF IFD pointer goes last in IFD0, as a type 4 entry with count 1 whose value
            // is the EXIF IFD's offset; the +1 in the count above accounts for it.
            if (withPointer) out += le16(0x8769) + le16(4) + le32(1) + le32(std::uint32_t(exif));
            // A zero next-IFD offset ends the chain after each directory.
            return out + le32(0);
        };
        // "II" marks little-endian byte order, then 42, then the offset of IFD0, which comes
        // directly after this 8-byte header.
        std::string out = std::string("II*\0", 4) + le32(ifd0);
        out += entries(main_, true);
        out += entries(exif_, false);
        return out + values;
    }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::string data;
    };
    static std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
    // Each char() keeps only the low 8 bits of the shifted value.
    static std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
    void add(std::uint16_t tag, std::uint16_t type, std::string data, bool exifIfd) {
        (exifIfd ? exif_ : main_).push_back({tag, type, std::move(data)});
    }
    std::vector<Entry> main_, exif_;
};

std::string jpegWithExif(int w, int h, const std::string& exif) {
    image::PixelBuffer buffer(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buffer.at(x, y);
            // Every pixel is the same opaque grey; only the metadata and the size matter to these
            // tests.
            p[0] = p[1] = p[2] = 0.2f, p[3] = 1;
        }
    std::string jpeg = *imageio::encodeJpeg(buffer, 0.9);
    const std::string payload = std::string("Exif\0\0", 6) + exif;
    // The segment length is big-endian and counts its own two bytes but not the marker.
    const std::size_t length = payload.size() + 2;
    const std::string app1 = std::string{char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)} + payload;
    // The JPEG's first two bytes are the SOI marker, so APP1 becomes the first segment.
    return jpeg.insert(2, app1); // right after SOI
}

TEST(ImageInformation, ShortNumbersExposureApertureAndFocalLength) {
    struct Case {
        double value;
        Text shortForm, shutter, aperture, focal;
    };
    // Values of 1e300, infinity and NaN give no text at all; 1e-300 gives no shutter text but
    // still gives the other three.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.004, "0", "1/250 s", "f/0", "0 mm"},
        {0.3, "0.3", "1/3 s", "f/0.3", "0 mm"},
        {1, "1", "1 s", "f/1", "1 mm"},
        {2.5, "2.5", "2.5 s", "f/2.5", "3 mm"},
        {0, "0", "0 s", "f/0", "0 mm"},
        {2.8, "2.8", "2.8 s", "f/2.8", "3 mm"},
        {4.0, "4", "4 s", "f/4", "4 mm"},
        {5.6, "5.6", "5.6 s", "f/5.6", "6 mm"},
        {23.6, "23.6", "23.6 s", "f/23.6", "24 mm"},
        {1.25, "1.3", "1.3 s", "f/1.3", "1 mm"},      // halves away from zero
        {-1.25, "-1.3", "-1.3 s", "f/-1.3", "-1 mm"}, // and below zero too
        {1.0 / 3000, "0", "1/3000 s", "f/0", "0 mm"},
        // Beyond 64 bits or not finite: no text, and no crash.
        {1e300, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {1e-300, "0", std::nullopt, "f/0", "0 mm"},
        {inf, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Every value goes through all four helpers; the streamed value names the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(RAWPipeline::formatShort(c.value), c.shortForm) << c.value;
        EXPECT_EQ(RAWPipeline::shutterText(c.value), c.shutter) << c.value;
        EXPECT_EQ(RAWPipeline::apertureText(c.value), c.aperture) << c.value;
        EXPECT_EQ(RAWPipeline::focalLengthText(c.value), c.focal) << c.value;
    }
}

// The camera cases show that a make is dropped when the model already begins with it, and that
// blank texts count as absent. The unique name is used only when make and model are both absent.
TEST(ImageInformation, CameraDateAndFileSizeTexts) {
    struct Camera {
        Text make, model, unique, want;
    };
    const Camera cameras[] = {
        {"Canon", "Canon EOS R5", "x", "Canon EOS R5"},
        {"canon ", "CANON EOS R5", std::nullopt, "CANON EOS R5"}, // compared in upper case, trimmed
        {"SONY", "ILCE-7M4", std::nullopt, "SONY ILCE-7M4"},
        {std::nullopt, " ILCE-7M4\n", "u", "ILCE-7M4"},
        {"SONY", "  ", "u", "SONY"}, // an empty text counts as absent
        {std::nullopt, std::nullopt, " Unique Model ", "Unique Model"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Camera& c : cameras)
        EXPECT_EQ(RAWPipeline::cameraText(c.make, c.model, c.unique), c.want) << c.make.value_or("-");

    // Only a date with a space-separated time part gets its date colons turned into dashes;
    // anything after the first space is kept as read.
    const std::pair<const char*, const char*> dates[] = {
        {"2024:05:01 10:30:00", "2024-05-01 10:30:00"},
        {"2024:05:01", "2024:05:01"},                         // one piece: as read
        {"2024:05:01 10:30:00 +2", "2024-05-01 10:30:00 +2"}, // split once only
    };
    for (const auto& [in, want] : dates) EXPECT_EQ(RAWPipeline::dateTakenText(in), want) << in;

    // Sizes use decimal units with at most three significant digits: 999,600 bytes rounds up to "1
    // MB" rather than "1000 KB", and 1 is the singular "1 byte".
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {1, "1 byte"},       {999, "999 bytes"},         {1000, "1 KB"},
        {340'400, "340 KB"}, {999'600, "1 MB"},          {24'300'000, "24.3 MB"},
        {2'000'000, "2 MB"}, {1'250'000'000, "1.25 GB"}, {3'000'000'000'000, "3 TB"},
    };
    for (const auto& [bytes, want] : sizes) EXPECT_EQ(RAWPipeline::fileSizeText(bytes), want) << bytes;
}

TEST(ImageInformation, ReadsAFileWithoutDecodingIt) {
    test::TempDir dir;
    ExifBuilder exif;
    exif.ascii(0x010F, "Canon", false);
    exif.ascii(0x0110, "Canon EOS R5", false);
    exif.rational(0x829A, 1, 250, true); // exposure time
    exif.rational(0x829D, 28, 10, true); // f-number
    exif.shortValue(0x8827, 400, true);  // ISO
    exif.ascii(0x9003, "2024:05:01 10:30:00", true);
    exif.rational(0x920A, 236, 10, true); // focal length
    exif.ascii(0xA434, " RF24-105mm F4 L IS USM\n", true);
    const std::string bytes = jpegWithExif(60, 40, exif.bytes());
    // The file name has a space and an upper-case extension, which must come back unchanged in
    // fileName.
    const fs::path photo = dir.write("Photo 1.JPG", bytes);

    ImageInfo want;
    want.fileName = "Photo 1.JPG";
    want.path = photo.string();
    want.pixels = "60 \u00D7 40";
    want.camera = "Canon EOS R5";
    want.lens = "RF24-105mm F4 L IS USM";
    want.iso = "ISO 400";
    want.shutter = "1/250 s";
    want.aperture = "f/2.8";
    want.focalLength = "24 mm";
    want.dateTaken = "2024-05-01 10:30:00";
    // The expected size comes from the same helper, so this case checks reading the size rather
    // than its wording.
    want.fileSize = RAWPipeline::fileSizeText(bytes.size());
    EXPECT_EQ(RAWPipeline::imageInfo(photo), want);

    // Not an image: the size is known, the metadata is not.
    const ImageInfo text = RAWPipeline::imageInfo(dir.write("notes.jpg", "not a picture"));
    EXPECT_EQ(text.fileName, "notes.jpg");
    EXPECT_EQ(text.fileSize, "13 bytes");
    EXPECT_FALSE(text.pixels || text.camera || text.iso);

    // Neither attributes nor metadata: the name and path alone. A FIFO is never opened
    // for reading (that would block) and has no size worth showing.
    const fs::path fifo = dir / "x.jpg";
    // A FIFO has the .jpg extension, so only its file type can keep imageInfo from reading it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {dir / "missing.dng", fifo}) {
        ImageInfo bare;
        bare.fileName = p.filename().string();
        bare.path = p.string();
        EXPECT_EQ(RAWPipeline::imageInfo(p), bare) << p;
    }
}

TEST(ImageInformation, AuxiliaryLensAndEmptyIsoList) {
    imageio::ImageProperties p;
    p.exifLensModel = "   ";
    p.exifAuxLensModel = "Aux 50mm";
    p.exifISOSpeedRatings = std::vector<double>{};
    // Only a width is set, so the pixel size cannot be formed.
    p.pixelWidth = 6000; // the height is missing: no pixel size
    // A std::nullopt size leaves fileSize absent, while fileName and path come from the path
    // string alone.
    const ImageInfo info = RAWPipeline::imageInfo("/photos/a.dng", p, std::nullopt);
    EXPECT_EQ(info.lens, "Aux 50mm");
    EXPECT_FALSE(info.iso);
    EXPECT_FALSE(info.pixels);
    EXPECT_FALSE(info.fileSize);
    EXPECT_EQ(info.fileName, "a.dng");
    EXPECT_EQ(info.path, "/photos/a.dng");
}

} // namespace
} // namespace vesk
