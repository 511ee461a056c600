#include <gtest/gtest.h>

#include <cmath>

#include "Platform/ImageIO/ImageReader.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/JpegMarkers.h"
#include "Platform/ImageIO/TransferFunctions.h"
#include "TestImages.h"
#include "TestSupport/WorstDifference.h"

using namespace vesk;

namespace {

image::PixelBuffer gradient(int w, int h) {
    image::PixelBuffer img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.at(x, y);
            p[0] = imageio::srgbToLinear(float(x) / (w - 1));
            p[1] = imageio::srgbToLinear(float(y) / (h - 1));
            p[2] = 0.2f;
            p[3] = 0.5f; // ignored
        }
    return img;
}

// The numbers of the restart markers in a JPEG's coded data, in order (bytes FF D0 ...
// FF D7 after the start of the scan; coded 0xFF bytes are followed by 00).
std::vector<int> restartNumbersOf(const std::string& file) {
    std::vector<int> out;
    const std::size_t sos = file.find("\xFF\xDA");
    if (sos == std::string::npos) return out;
    for (std::size_t i = sos + 2; i + 1 < file.size(); ++i)
        if (std::uint8_t(file[i]) == 0xFF && (std::uint8_t(file[i + 1]) & 0xF8) == 0xD0)
            out.push_back(std::uint8_t(file[i + 1]) - 0xD0);
    return out;
}

} // namespace

TEST(JpegEncoder, RoundTripsThroughSRGBWithAnEmbeddedProfile) {
    const auto img = gradient(96, 64);
    auto jpeg = imageio::encodeJpeg(img, 0.95);
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(imageio::readJpegMetadataBlocks(*jpeg).icc.empty());
    auto back = imageio::decodeImage(*jpeg);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 96);
    ASSERT_EQ(back->height, 64);
    test::WorstDifference worst;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
                worst.add(imageio::linearToSrgb(back->at(x, y)[c]), imageio::linearToSrgb(img.at(x, y)[c]));
    EXPECT_LT(worst.value(), 0.03);
    EXPECT_FLOAT_EQ(back->at(5, 5)[3], 1.0f);
}

TEST(JpegEncoder, QualityControlsSizeAndOutOfRangeValuesAreSafe) {
    auto img = gradient(128, 128);
    for (int i = 0; i < 40; ++i) img.pixels[std::size_t(i) * 37] = (i % 3 == 0) ? -3.0f : (i % 3 == 1) ? 7.0f : NAN;
    auto low = imageio::encodeJpeg(img, 0.2);
    auto high = imageio::encodeJpeg(img, 1.0);
    auto clamped = imageio::encodeJpeg(img, 5.0);
    ASSERT_TRUE(low && high && clamped);
    EXPECT_LT(low->size(), high->size());
    EXPECT_EQ(*clamped, *high);
    EXPECT_FALSE(imageio::encodeJpeg(image::PixelBuffer(), 0.8));
}

// Fed in strips of any height, the encoder writes the bytes of the whole-picture
// encoding, at full and at reduced chroma resolution; rows that do not fit the picture,
// or a picture left short, are errors.
TEST(JpegEncoder, StripsGiveTheBytesOfTheWholePicture) {
    const auto img = gradient(75, 53);
    for (double quality : {0.95, 0.6}) {
        const auto whole = imageio::encodeJpeg(img, quality);
        ASSERT_TRUE(whole);
        for (int rows : {1, 7, 16, 53}) {
            imageio::JpegStreamEncoder encoder(img.width, img.height, quality);
            for (int y = 0; y < img.height; y += rows) {
                image::PixelBuffer strip(img.width, std::min(rows, img.height - y));
                std::copy(img.row(y), img.row(y) + strip.pixels.size(), strip.pixels.begin());
                ASSERT_TRUE(encoder.addRows(strip));
            }
            auto bytes = encoder.finish();
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, *whole) << "strips of " << rows << " rows at quality " << quality;
        }
    }
    imageio::JpegStreamEncoder narrow(img.width, img.height, 0.9);
    EXPECT_FALSE(narrow.addRows(image::PixelBuffer(img.width - 1, 1)));
    EXPECT_FALSE(narrow.addRows(image::PixelBuffer(img.width, 1))); // failed once, failed for good
    imageio::JpegStreamEncoder tall(img.width, 2, 0.9);
    EXPECT_FALSE(tall.addRows(image::PixelBuffer(img.width, 3)));
    imageio::JpegStreamEncoder shortOfRows(img.width, img.height, 0.9);
    ASSERT_TRUE(shortOfRows.addRows(image::PixelBuffer(img.width, 5)));
    EXPECT_FALSE(shortOfRows.finish());
}

// The file is encoded in bands joined by restart markers; it decodes to exactly the
// pixels of one single-pass encoding of the same 8-bit values, for pictures of one band
// and of several, with and without a partial last band and MCU, at full and reduced
// chroma resolution.
TEST(JpegEncoder, BandsDecodeAsOneSinglePassEncoding) {
    for (const auto& [w, h] : {std::pair{75, 53}, std::pair{61, 300}, std::pair{130, 256}}) {
        test::Image8 codes{w, h, 3, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
        image::PixelBuffer img(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const auto v = std::uint8_t((x * (c + 1) * 7 + y * (3 - c) * 5 + ((x ^ y) & 15) * 3) % 256);
                    codes.data[(std::size_t(y) * w + x) * 3 + c] = v;
                    img.at(x, y)[c] = imageio::srgbToLinear(v / 255.0f);
                }
        for (const auto& [quality, fullChroma] : {std::pair{0.95, true}, std::pair{0.6, false}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " quality " << quality);
            auto ours = imageio::encodeJpeg(img, quality);
            ASSERT_TRUE(ours);
            const std::string reference = test::encodeJpeg(codes, {.quality = int(std::lround(quality * 100)),
                                                                   .fullChroma = fullChroma,
                                                                   .icc = imageio::readJpegMetadataBlocks(*ours).icc});
            auto a = imageio::decodeImage(*ours);
            auto b = imageio::decodeImage(reference);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->width, w);
            ASSERT_EQ(a->height, h);
            EXPECT_EQ(a->pixels, b->pixels);
            // A marker after every MCU row but the last, numbered in the picture's count
            // across the joins of the bands.
            const int mcuRows = (h + (fullChroma ? 7 : 15)) / (fullChroma ? 8 : 16);
            const std::vector<int> restarts = restartNumbersOf(*ours);
            ASSERT_EQ(int(restarts.size()), mcuRows - 1);
            for (std::size_t i = 0; i < restarts.size(); ++i) EXPECT_EQ(restarts[i], int(i % 8)) << i;
        }
    }
}
