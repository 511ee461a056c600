#include <gtest/gtest.h>

#include <cstring>

#include "Platform/ImageIO/HeifEncoder.h"
#include "Platform/ImageIO/ImageMetadata.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/JpegMarkers.h"
#include "Platform/ImageIO/SrgbEncoding.h"
#include "Platform/ImageIO/TiffEncoder.h"

using namespace vesk;

namespace {

image::PixelBuffer ramp(int w, int h) {
    image::PixelBuffer b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = b.at(x, y);
            p[0] = float(x) / float(w);
            p[1] = float(y) / float(h);
            p[2] = 0.3f;
            p[3] = 1;
        }
    return b;
}

imageio::ImageMetadata cameraMetadata() {
    imageio::ImageMetadata m;
    m.tiff = imageio::MetadataDictionary{{"Exif.Image.Make", imageio::MetadataValue::text("Maker")},
                                         {"Exif.Image.Software", imageio::MetadataValue::text("Vesk")}};
    m.iptc = imageio::MetadataDictionary{{"Iptc.Application2.City", imageio::MetadataValue::text("Basel")}};
    return m;
}

// The markers before the first scan, in order.
std::vector<int> markersOf(const std::string& jpeg) {
    std::vector<int> out;
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && std::uint8_t(jpeg[i]) == 0xFF) {
        const int marker = std::uint8_t(jpeg[i + 1]);
        out.push_back(marker);
        if (marker == 0xDA) break;
        i += 2 + (std::size_t(std::uint8_t(jpeg[i + 2])) << 8 | std::uint8_t(jpeg[i + 3]));
    }
    return out;
}

} // namespace

TEST(JpegStreamEncoder, WritesExifRightAfterTheStartThenTheProfileThenIptc) {
    const auto m = cameraMetadata();
    const imageio::JpegMetadataSegments segments{imageio::encodeExifBlock(m), imageio::encodeIptcPhotoshopBlock(m)};
    ASSERT_FALSE(segments.exif.empty());
    ASSERT_EQ(segments.iptc.rfind("Photoshop 3.0", 0), 0u);
    const auto img = ramp(300, 200);
    imageio::JpegStreamEncoder encoder(300, 200, 0.9, segments);
    ASSERT_TRUE(encoder.addRows(img));
    const auto jpeg = encoder.finish();
    ASSERT_TRUE(jpeg);
    const auto markers = markersOf(*jpeg);
    ASSERT_GE(markers.size(), 3u);
    EXPECT_EQ(markers[0], 0xE1); // APP1, no JFIF APP0 before it
    EXPECT_EQ(markers[1], 0xE2); // the ICC profile
    EXPECT_EQ(markers[2], 0xED); // APP13
    EXPECT_EQ(jpeg->compare(6, 6, std::string("Exif\0\0", 6)), 0);
    const auto blocks = imageio::readJpegMetadataBlocks(*jpeg);
    EXPECT_EQ(blocks.exif, segments.exif);
    EXPECT_EQ(blocks.icc, imageio::srgbIccProfile());
    // Without metadata the file keeps its JFIF header.
    EXPECT_EQ(markersOf(*imageio::encodeJpeg(img, 0.9)).front(), 0xE0);
}

TEST(JpegStreamEncoder, EightBitRowsEncodeLikeTheFloatRowsTheyCameFrom) {
    const auto img = ramp(97, 131);
    std::vector<std::uint8_t> rgb(std::size_t(97) * 131 * 3);
    for (int y = 0; y < 131; ++y) imageio::linearToRgb8(img.row(y), rgb.data() + std::size_t(y) * 97 * 3, 97);
    imageio::JpegStreamEncoder fromBytes(97, 131, 0.8);
    ASSERT_TRUE(fromBytes.addRgbRows(rgb.data(), 60));
    ASSERT_TRUE(fromBytes.addRgbRows(rgb.data() + std::size_t(60) * 97 * 3, 71));
    EXPECT_EQ(*fromBytes.finish(), *imageio::encodeJpeg(img, 0.8));
    imageio::JpegStreamEncoder tooMany(97, 131, 0.8);
    EXPECT_FALSE(tooMany.addRgbRows(rgb.data(), 132));
    // libjpeg's largest side is 65,500 pixels.
    imageio::JpegStreamEncoder wide(65501, 1, 0.8);
    EXPECT_FALSE(wide.finish());
}

TEST(TiffStreamEncoder, RefusesWrongRowsAndChoosesBigTiffOnlyPastFourGigabytes) {
    imageio::TiffStreamEncoder encoder(10, 4);
    EXPECT_FALSE(encoder.addRows(ramp(11, 2)));
    EXPECT_FALSE(encoder.finish()); // a failure stays
    imageio::TiffStreamEncoder missing(10, 4);
    ASSERT_TRUE(missing.addRows(ramp(10, 3)));
    EXPECT_FALSE(missing.finish());
    EXPECT_FALSE(imageio::TiffStreamEncoder(0, 4).finish());
    EXPECT_FALSE(imageio::TiffStreamEncoder::needsBigTiff(6000, 4000));
    EXPECT_FALSE(imageio::TiffStreamEncoder::needsBigTiff(26000, 26000)); // 4.06e9 bytes with room
    EXPECT_TRUE(imageio::TiffStreamEncoder::needsBigTiff(27000, 27000));
    EXPECT_TRUE(imageio::TiffStreamEncoder::needsBigTiff(65536, 65536));
}

TEST(HeifEncoder, RefusesAnEmptyPicture) {
    EXPECT_FALSE(imageio::encodeHeic(imageio::Rgb8Bitmap{}, 0.9));
    imageio::Rgb8Bitmap short_{4, 4, std::vector<std::uint8_t>(10)};
    EXPECT_FALSE(imageio::encodeHeic(short_, 0.9));
}

TEST(ImageMetadata, EntriesRoundTripThroughTheExifBlockAndSettingReplacesEveryCopy) {
    imageio::MetadataDictionary d{{"A", imageio::MetadataValue::text("1")},
                                  {"B", imageio::MetadataValue::text("2")},
                                  {"A", imageio::MetadataValue::text("3")}};
    imageio::setEntry(d, "A", imageio::MetadataValue::text("9"));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].key, "A");
    EXPECT_EQ(d[0].value.asText(), "9");
    EXPECT_EQ(imageio::withoutKeys(d, {"A"}).size(), 1u);
    EXPECT_EQ(imageio::encodeExifBlock(imageio::ImageMetadata{}), "");
    // An entry exiv2 cannot take is left out, not the block.
    imageio::ImageMetadata m = cameraMetadata();
    m.tiff->push_back({"Exif.Image.NoSuchTag", imageio::MetadataValue::text("x")});
    m.tiff->push_back({"not a key", imageio::MetadataValue::text("x")});
    EXPECT_FALSE(imageio::encodeExifBlock(m).empty());
}
