/*
 * Exercises ImageExporter::encode directly, with no export service around it, decoding each result
 * back through the shared test decoders. JPEG, HEIC and 16-bit TIFF must keep the picture's size,
 * depth, three channels and the exact sRGB profile. Empty, unbounded or sub-pixel extents give no
 * bytes. TIFF encodes once whatever the size limit, while the lossy formats search quality to fit
 * a limit, and the optional int pointer reports how many encodes each search took. The last test
 * holds the limited JPEG search to a few encodes and close to the plain ExportQualitySearch
 * result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Engine/Export/ExportFormat.h"
#include "Engine/Export/ImageExporter.h"
#include "ExportTestSupport.h"
#include "Platform/ImageIO/SrgbEncoding.h"

using namespace vesk;

TEST(ImageExporter, EachFormatDecodesBackAtItsSizeAndDepthWithTheSRGBProfile) {
    // 173 × 91 is odd in both directions, so any rounding or padding of the size would show.
    const image::Image picture = test::gradientImage(173, 91);
    const std::string& srgb = imageio::srgbIccProfile();
    ASSERT_FALSE(srgb.empty());
    struct Case {
        ExportFormat format;
        // A plain function pointer, so each case pairs a format with its matching decoder.
        test::Decoded (*decode)(const std::string&);
        int bits;
    };
    for (const Case& c :
         {Case{ExportFormat::jpeg, test::decodeJpegInfo, 8}, Case{ExportFormat::heic, test::decodeHeicInfo, 8},
          Case{ExportFormat::tiff16, test::decodeTiffInfo, 16}}) {
        int encodes = 0;
        const auto bytes =
            ImageExporter::encode(picture, c.format, ExportCompressionSpec(0.8, std::nullopt), std::nullopt, &encodes);
        ASSERT_TRUE(bytes) << fileExtension(c.format);
        EXPECT_EQ(encodes, 1);
        const test::Decoded d = c.decode(*bytes);
        EXPECT_EQ(d.width, 173) << fileExtension(c.format);
        EXPECT_EQ(d.height, 91) << fileExtension(c.format);
        EXPECT_EQ(d.bits, c.bits) << fileExtension(c.format);
        EXPECT_EQ(d.channels, 3) << fileExtension(c.format);
        // The embedded profile must equal the sRGB profile byte for byte.
        EXPECT_EQ(d.icc, srgb) << fileExtension(c.format);
    }
}

TEST(ImageExporter, AnEmptyOrInfiniteExtentEncodesToNothing) {
    const image::Image empty;
    // A constant image has an infinite extent, so there is no size to encode.
    const image::Image infinite = image::Image::constant({0.5f, 0.5f, 0.5f, 1});
    // Cropped to half a row, which leaves less than one pixel of height.
    const image::Image sliver = test::gradientImage(10, 10).cropped(image::Rect(0, 0, 10, 0.5));
    for (ExportFormat f : kExportFormats)
        for (const image::Image* i : {&empty, &infinite, &sliver}) {
            // Starting at -1 proves that encode writes the count, 0 here, even when it produces
            // nothing.
            int encodes = -1;
            EXPECT_FALSE(ImageExporter::encode(*i, f, ExportCompressionSpec(0.9, 1000), std::nullopt, &encodes));
            EXPECT_EQ(encodes, 0);
            // The overload that takes a plain quality must refuse these extents too.
            EXPECT_FALSE(ImageExporter::encode(*i, f, 0.9, std::nullopt));
        }
}

TEST(ImageExporter, TiffEncodesOnceUnderALimitAndLossyFormatsSearch) {
    const image::Image picture = test::gradientImage(256, 192);
    int encodes = 0;
    const auto tiff =
        ImageExporter::encode(picture, ExportFormat::tiff16, ExportCompressionSpec(0.9, 100), std::nullopt, &encodes);
    ASSERT_TRUE(tiff);
    EXPECT_EQ(encodes, 1);
    // 256 × 192 pixels at 3 channels × 2 bytes is 294,912 bytes of samples, so the file holds the
    // full 16-bit data.
    EXPECT_GT(tiff->size(), std::size_t(256 * 192 * 6));

    for (ExportFormat f : {ExportFormat::jpeg, ExportFormat::heic}) {
        const auto unlimited = ImageExporter::encode(picture, f, 1.0, std::nullopt);
        ASSERT_TRUE(unlimited);
        // A limit between the finest and a coarse encode: the result fits and is not the
        // unlimited file.
        const std::int64_t limit = std::int64_t(unlimited->size()) * 6 / 10;
        encodes = 0;
        const auto limited =
            ImageExporter::encode(picture, f, ExportCompressionSpec(1.0, limit), std::nullopt, &encodes);
        ASSERT_TRUE(limited) << fileExtension(f);
        EXPECT_LE(std::int64_t(limited->size()), limit) << fileExtension(f);
        EXPECT_GT(encodes, 1) << fileExtension(f);
        // The search never runs more encodes than ExportQualitySearch::maxAttempts.
        EXPECT_LE(encodes, ExportQualitySearch::maxAttempts) << fileExtension(f);
        // The first attempt of a search is the requested quality, and its bytes are those
        // of the unlimited encode: one render, the same pixels.
        encodes = 0;
        const auto fits =
            ImageExporter::encode(picture, f, ExportCompressionSpec(1.0, 1 << 30), std::nullopt, &encodes);
        ASSERT_TRUE(fits);
        EXPECT_EQ(encodes, 1);
        EXPECT_EQ(*fits, *unlimited) << fileExtension(f);
    }
}

TEST(ImageExporter, AJpegWiderThanLibjpegAllowsFailsCleanly) {
    // 65536 columns is beyond libjpeg's 65500-pixel dimension limit.
    const image::Image wide = test::gradientImage(65536, 1);
    for (auto limit : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1000)}) {
        int encodes = 0;
        // Fails both with and without a size limit, returning no bytes instead of aborting.
        EXPECT_FALSE(
            ImageExporter::encode(wide, ExportFormat::jpeg, ExportCompressionSpec(0.9, limit), std::nullopt, &encodes));
    }
}

namespace {

// A picture with detail that varies over it (smooth at the top, busy below), so that a
// sample of some of its rows has to stand for rows unlike it.
image::Image unevenDetailImage(int w, int h) {
    // An RGBA float buffer that the loops fill pixel by pixel.
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A per-pixel hash whose bytes give each channel its own noise.
            const unsigned hash = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
            // Runs from 0 on the top row to almost 1 on the bottom, scaling how much noise each
            // row gets.
            const float busy = float(y) / float(h);
            float* p = buffer->at(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = std::clamp(0.3f + 0.2f * std::sin(float(x * (c + 1)) * 0.05f) +
                                      busy * 0.4f * (float((hash >> (8 * c)) & 0xFF) / 255.0f - 0.5f),
                                  0.0f, 1.0f);
            // Fully opaque alpha.
            p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

} // namespace

TEST(ImageExporter, ASizeLimitedJpegFitsWithFewEncodesAndStaysNearThePlainSearch) {
    // A photo's proportions (a sample of about eight stripes), and a picture taller than
    // 4096 rows (one stripe in 32).
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{48, 4480}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const image::Image picture = unevenDetailImage(w, h);
        const auto unlimited = ImageExporter::encode(picture, ExportFormat::jpeg, 0.92, std::nullopt);
        ASSERT_TRUE(unlimited);
        const auto full = std::int64_t(unlimited->size());
        // Limits from 90 % down to 15 % of the unlimited file's size.
        for (const double share : {0.9, 0.6, 0.4, 0.25, 0.15}) {
            const auto limit = std::int64_t(double(full) * share);
            // Today's plain search over the same pixels.
            const auto plain = ExportQualitySearch::encodedBytes(0.92, limit, [&](double q) {
                return ImageExporter::encode(picture, ExportFormat::jpeg, q, std::nullopt);
            });
            ASSERT_TRUE(plain) << share;
            int encodes = 0;
            const auto limited = ImageExporter::encode(picture, ExportFormat::jpeg,
                                                       ExportCompressionSpec(0.92, limit), std::nullopt, &encodes);
            ASSERT_TRUE(limited) << share;
            EXPECT_LE(std::int64_t(limited->size()), limit) << share;
            // The limited encode may use at most three encodes, however tight the limit.
            EXPECT_LE(encodes, 3) << share;
            // Close below the limit: within 3 % of the plain search's file.
            EXPECT_GE(double(limited->size()), 0.97 * double(plain->size())) << share;
            // The size-limited file still decodes at the full width.
            EXPECT_EQ(test::decodeJpegInfo(*limited).width, w) << share;
        }
    }
}

