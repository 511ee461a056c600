/*
 * Writes camera EXIF and XMP into JPEG, PNG and TIFF files with exiv2, then checks that
 * `readImageProperties` returns each field converted. It also checks HEIF size and orientation,
 * that only non-images and missing files fail, and that `readExifSummary` falls back to
 * orientation 1 and no thumbnail on damaged or partial blocks. `addCameraMetadata` rewrites a file
 * that must already exist, so each file is encoded before it is tagged.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Platform/ImageIO/ExifBlock.h"
#include "Platform/ImageIO/ImageProperties.h"
#include "TestImages.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Reads the existing metadata first so that `writeMetadata` keeps it alongside the added tags.
void addCameraMetadata(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS R5";
    // The trailing space is expected back unchanged, so the reader must not trim it.
    exif["Exif.Photo.LensModel"] = "RF24-105mm F4 L IS USM ";
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(400);
    // The rationals read back as 1/250 = 0.004 s, 28/10 = f/2.8 and 236/10 = 23.6 mm.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(236, 10);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:30:00";
    // The XMP aux lens is expected in `exifAuxLensModel`.
    image->xmpData()["Xmp.aux.Lens"] = "Aux Lens";
    image->writeMetadata();
}
#pragma GCC diagnostic pop

} // namespace

TEST(ImageProperties, ReadsCameraMetadataOfJpegPngAndTiff) {
    test::TempDir dir;
    const test::Image8 img = test::solidImage(40, 30, 1, 2, 3);
    fs::path tif = dir / "m.tif";
    test::writeTiff(tif, {.width = 40, .height = 30, .samples = img.data});
    for (const fs::path& file :
         {dir.write("m.jpg", test::encodeJpeg(img)), dir.write("m.png", test::encodePng(img)), tif}) {
        addCameraMetadata(file);
        auto p = imageio::readImageProperties(file);
        ASSERT_TRUE(p) << file << ": " << p.error().message;
        EXPECT_EQ(p->pixelWidth, 40) << file;
        EXPECT_EQ(p->pixelHeight, 30) << file;
        EXPECT_EQ(p->tiffMake, "Canon") << file;
        EXPECT_EQ(p->tiffModel, "Canon EOS R5") << file;
        EXPECT_EQ(p->exifLensModel, "RF24-105mm F4 L IS USM ") << file;
        EXPECT_EQ(p->exifAuxLensModel, "Aux Lens") << file;
        ASSERT_TRUE(p->exifISOSpeedRatings) << file;
        EXPECT_EQ(p->exifISOSpeedRatings->at(0), 400) << file;
        EXPECT_DOUBLE_EQ(p->exifExposureTime.value_or(0), 0.004) << file;
        EXPECT_DOUBLE_EQ(p->exifFNumber.value_or(0), 2.8) << file;
        EXPECT_DOUBLE_EQ(p->exifFocalLength.value_or(0), 23.6) << file;
        EXPECT_EQ(p->exifDateTimeOriginal, "2024:05:01 10:30:00") << file;
    }
}

TEST(ImageProperties, ReadsHeifSizeAndExif) {
    std::string heic = test::encodeHeic(test::solidImage(64, 48, 9, 9, 9), test::exifBlock(1));
    // An empty encoding means no HEVC encoder, so the test is skipped rather than failed.
    if (heic.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    test::TempDir dir;
    auto p = imageio::readImageProperties(dir.write("m.heic", heic));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->pixelWidth, 64);
    EXPECT_EQ(p->pixelHeight, 48);
    EXPECT_EQ(p->orientation, 1);
}

TEST(ImageProperties, FailsOnlyForFilesThatAreNoImage) {
    test::TempDir dir;
    auto bare = imageio::readImageProperties(dir.write("bare.png", test::encodePng(test::solidImage(5, 4, 0, 0, 0))));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->pixelWidth, 5);
    // A PNG without metadata still succeeds, with make left unset.
    EXPECT_FALSE(bare->tiffMake);
    EXPECT_FALSE(imageio::readImageProperties(dir.write("x.txt", "hello")));
    EXPECT_FALSE(imageio::readImageProperties(dir / "missing.jpg"));
}

TEST(ExifSummary, ReadsOrientationAndThumbnailAndSurvivesDamage) {
    const std::string thumb = "\xFF\xD8\xFF\xD9";
    const std::string good = test::exifBlock(6, thumb);
    auto s = imageio::readExifSummary(good);
    EXPECT_EQ(s.orientation, 6);
    ASSERT_TRUE(s.thumbnailOffset);
    // The thumbnail offset and length index into the EXIF block passed in.
    EXPECT_EQ(good.substr(*s.thumbnailOffset, *s.thumbnailLength), thumb);
    struct Case {
        const char* name;
        std::string bytes;
        int orientation;
        bool thumbnail;
    };
    std::string badOrientation = test::exifBlock(9);
    std::string cutThumbnail = good.substr(0, good.size() - 2);
    std::string hugeCount = good;
    hugeCount[8] = '\x7F'; // IFD0 entry count
    // Orientation 9 lies outside 1 to 8 and falls back to 1. A cut thumbnail keeps orientation 6
    // but drops the thumbnail, and an oversized entry count or a header alone gives the defaults.
    const Case cases[] = {{"empty", "", 1, false},
                          {"not TIFF", "hello world, not exif", 1, false},
                          {"orientation 9", badOrientation, 1, false},
                          {"thumbnail cut off", cutThumbnail, 6, false},
                          {"entry count past the end", hugeCount, 1, false},
                          {"header only", good.substr(0, 8), 1, false}};
    for (const Case& c : cases) {
        auto r = imageio::readExifSummary(c.bytes);
        EXPECT_EQ(r.orientation, c.orientation) << c.name;
        EXPECT_EQ(r.thumbnailOffset.has_value(), c.thumbnail) << c.name;
    }
}
