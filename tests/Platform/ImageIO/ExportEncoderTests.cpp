#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include <tbb/task_arena.h>

#include "Platform/Image/Passes.h"
#include "Platform/Image/Simd.h"

#include "Platform/ImageIO/HeifEncoder.h"
#include "Platform/ImageIO/ImageMetadata.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/JpegMarkers.h"
#include "Platform/ImageIO/SrgbEncoding.h"
#include "Platform/ImageIO/TiffEncoder.h"
#include "TestSupport/LimitedChild.h"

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

// Linear values where the 8-bit conversion can go wrong: outside 0...1, NaN, infinities,
// either side of every rounding point of the lookup's index near the ends and the middle,
// and a sweep over the float bit patterns from 0 to a little past 1.
std::vector<float> encodingProbeValues() {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v{nan, -nan, inf, -inf, -1.0f, -0.0f, 0.0f, std::numeric_limits<float>::denorm_min(),
                         1e-30f, 0.5f, 1.0f, 2.0f, 1e30f};
    auto around = [&](float x) {
        v.push_back(std::nextafter(x, -inf));
        v.push_back(x);
        v.push_back(std::nextafter(x, inf));
    };
    for (int i : {0, 1, 2, 3, 100, 32768, 65534, 65535, 65536}) around((float(i) + 0.5f) / 65536.0f);
    around(1.0f);
    std::uint32_t bits = 0;
    for (; bits < 0x3F900000u; bits += 4099u) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.push_back(f);
    }
    return v;
}

} // namespace

TEST(SrgbEncoding, EveryVectorWidthGivesTheScalarBytesAndWritesNothingPastTheRow) {
    const std::vector<float> values = encodingProbeValues();
    // The values fill the colour channels in turn; alpha, which is dropped, varies too.
    const int pixels = int(values.size() + 2) / 3;
    std::vector<float> rgba(std::size_t(pixels) * 4);
    for (int i = 0; i < pixels; ++i)
        for (int k = 0; k < 4; ++k) {
            const std::size_t at = std::size_t(i) * 3 + std::size_t(k);
            rgba[std::size_t(i) * 4 + std::size_t(k)] =
                k == 3 ? float(i % 3) * 0.5f : (at < values.size() ? values[at] : 0.25f);
        }
    constexpr std::uint8_t kGuard = 0xA5;
    auto convert = [&](int bits, int offset, int n) {
        image::detail::ScopedVectorBits width(bits);
        std::vector<std::uint8_t> out(std::size_t(n) * 3 + 32, kGuard);
        imageio::linearToRgb8(rgba.data() + std::size_t(offset) * 4, out.data(), n);
        return out;
    };
    // Row lengths around the eight-pixel blocks, and the whole table at several starts.
    std::vector<std::pair<int, int>> rows{{0, pixels}, {1, pixels - 1}, {5, pixels - 13}};
    for (int n = 0; n <= 19; ++n) rows.emplace_back(n, n);
    for (const auto& [offset, n] : rows) {
        const auto scalar = convert(0, offset, n);
        for (std::size_t i = std::size_t(n) * 3; i < scalar.size(); ++i) ASSERT_EQ(scalar[i], kGuard);
        for (int bits : {128, 256, 512})
            EXPECT_EQ(convert(bits, offset, n), scalar) << "width " << bits << ", " << n << " pixels from " << offset;
    }
    // The scalar bytes themselves: clipped below 0 and above 1, NaN black.
    const float probe[] = {std::numeric_limits<float>::quiet_NaN(), -1, 0, 2, 1, 0.5f, 0, 0};
    std::uint8_t out[6] = {};
    imageio::linearToRgb8(probe, out, 2);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 0, 0, 255, 188, 0}));
}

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
    // Kept rows, encoded where they are, in pieces that split the encoder's bands.
    for (const double quality : {0.8, 0.95}) {
        imageio::JpegStreamEncoder copied(97, 131, quality), kept(97, 131, quality);
        ASSERT_TRUE(copied.addRgbRows(rgb.data(), 131));
        for (int y = 0, step = 1; y < 131; y += step, step = step * 3 + 1)
            ASSERT_TRUE(kept.addKeptRgbRows(rgb.data() + std::size_t(y) * 97 * 3, std::min(step, 131 - y)));
        EXPECT_EQ(*kept.finish(), *copied.finish()) << quality;
    }
    // Kept rows must follow the rows before them in the caller's memory, and copied rows
    // cannot finish a band of kept ones or the other way round.
    struct Misfeed {
        const char* name;
        std::function<bool(imageio::JpegStreamEncoder&)> feed;
    };
    const std::uint8_t* at10 = rgb.data() + std::size_t(10) * 97 * 3;
    const std::vector<Misfeed> misfeeds{
        {"a gap", [&](auto& e) { return e.addKeptRgbRows(rgb.data(), 10) && e.addKeptRgbRows(at10 + 97 * 3, 5); }},
        {"kept after copied", [&](auto& e) { return e.addRgbRows(rgb.data(), 10) && e.addKeptRgbRows(at10, 5); }},
        {"copied after kept", [&](auto& e) { return e.addKeptRgbRows(rgb.data(), 10) && e.addRgbRows(at10, 5); }},
    };
    for (const Misfeed& m : misfeeds) {
        imageio::JpegStreamEncoder e(97, 131, 0.8);
        EXPECT_FALSE(m.feed(e)) << m.name;
        EXPECT_FALSE(e.finish()) << m.name;
    }
    imageio::JpegStreamEncoder tooMany(97, 131, 0.8);
    EXPECT_FALSE(tooMany.addRgbRows(rgb.data(), 132));
    // libjpeg's largest side is 65,500 pixels.
    imageio::JpegStreamEncoder wide(65501, 1, 0.8);
    EXPECT_FALSE(wide.finish());
}

// The bands are joined as they finish, in whatever order the threads finish them; the
// file is handed over whole, once.
TEST(JpegStreamEncoder, HandsTheWholeFileOverOnce) {
    const auto img = ramp(61, 700); // eleven bands at 4:4:4, six at 4:2:0
    for (const double quality : {0.95, 0.5}) {
        imageio::JpegStreamEncoder encoder(61, 700, quality);
        for (int y = 0; y < 700; y += 50) {
            image::PixelBuffer strip(61, 50);
            for (int r = 0; r < 50; ++r) std::copy(img.row(y + r), img.row(y + r) + img.rowFloats(), strip.row(r));
            ASSERT_TRUE(encoder.addRows(strip));
        }
        const auto first = encoder.finish();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, *imageio::encodeJpeg(img, quality)) << quality;
        EXPECT_FALSE(encoder.finish()) << quality;
    }
}

// Memory that runs out while a file is encoded fails the file: finish() says so and
// hands over no file, nothing is thrown from the encoding tasks, and nothing is freed
// twice. The file's own memory, growing as the bands are joined, and a band's, growing as
// it is encoded (after it already grew once), each under an address-space limit smaller
// than it: noise encodes to about 4 bytes a pixel. In one thread, so that every other
// allocation stays small. Once the join has failed the bands still to come are not
// encoded: their data, which nothing would join, would run short of memory as well.
TEST(JpegStreamEncoder, MemoryRunningOutFailsTheFileWithoutThrowing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int width, height;
        std::size_t limit;
        const char* says;
    };
    const Case cases[] = {{"the file's memory", 64, 32768, std::size_t(4) << 20, "not enough memory for the file"},
                          {"a band's memory", 16384, 64, std::size_t(2) << 20, "Insufficient memory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rgb(std::size_t(c.width) * std::size_t(c.height) * 3);
        std::uint32_t noise = 1;
        for (std::uint8_t& byte : rgb) {
            noise = noise * 1664525u + 1013904223u;
            byte = std::uint8_t(noise >> 24);
        }
        // Set up before the limit: the pool's first use takes some megabytes.
        tbb::task_arena oneThread(1);
        oneThread.initialize();
        const auto encodeInOneThread = [&] {
            return oneThread.execute([&] {
                imageio::JpegStreamEncoder encoder(c.width, c.height, 1.0);
                if (!encoder.addKeptRgbRows(rgb.data(), c.height)) return 1;
                const auto file = encoder.finish();
                if (file) return 2;
                std::fprintf(stderr, "%s\n", file.error().message.c_str());
                return file.error().message.rfind("JPEG encoding failed: ", 0) == 0 &&
                               file.error().message.find(c.says) != std::string::npos
                           ? 0
                           : 3;
            });
        };
        EXPECT_EXIT(test::exitUnderMemoryLimit(c.limit, encodeInOneThread), testing::ExitedWithCode(0), "");
    }
}

// A strip whose band's row memory cannot be had fails, and leaves that band unmade: the
// band's other strip, arriving next, must not find a band without rows and write into it.
TEST(JpegStreamEncoder, AStripWhoseBandsMemoryRunsOutLeavesNoBandWithoutRows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two strips of 64 rows to a band of 128 (at quality 0.8); a band's rows take 2.3 MB.
    const auto strip = ramp(6000, 64);
    imageio::JpegStreamEncoder encoder(6000, 128, 0.8);
    tbb::task_arena oneThread(1);
    oneThread.initialize();
    const auto feedUnderTheLimit = [&] {
        return oneThread.execute([&] {
            int refused = 0;
            for (const int first : {0, 64}) {
                try {
                    if (!encoder.addStrip(first, strip)) ++refused;
                } catch (const std::bad_alloc&) {
                    ++refused;
                }
            }
            return refused == 2 ? 0 : 1;
        });
    };
    EXPECT_EXIT(test::exitUnderMemoryLimit(std::size_t(1) << 20, feedUnderTheLimit), testing::ExitedWithCode(0), "");
}

// Strips handed over as a render makes them: in any order, from several threads at
// once, of heights that split the bands; the file is the one the rows in order give.
TEST(JpegStreamEncoder, StripsInAnyOrderFromSeveralThreadsMakeTheSameFile) {
    const auto img = ramp(61, 700); // eleven bands at 4:4:4, six at 4:2:0
    const auto stripOf = [&](int first, int rows) {
        image::PixelBuffer strip(61, rows);
        for (int r = 0; r < rows; ++r) std::copy(img.row(first + r), img.row(first + r) + img.rowFloats(), strip.row(r));
        return strip;
    };
    struct Order {
        const char* name;
        int rows;
        bool bottomFirst;
        bool threads;
    };
    for (const double quality : {0.95, 0.5})
        for (const Order o : {Order{"bottom first", 64, true, false}, Order{"bottom first", 50, true, false},
                              Order{"single rows, bottom first", 1, true, false},
                              Order{"several threads", 7, false, true}, Order{"several threads", 64, false, true}}) {
            SCOPED_TRACE(testing::Message() << o.name << ", strips of " << o.rows << ", quality " << quality);
            std::vector<int> firsts;
            for (int y = 0; y < 700; y += o.rows) firsts.push_back(y);
            if (o.bottomFirst) std::reverse(firsts.begin(), firsts.end());
            imageio::JpegStreamEncoder encoder(61, 700, quality);
            std::atomic<int> added{0};
            const auto add = [&](std::size_t i) {
                if (encoder.addStrip(firsts[i], stripOf(firsts[i], std::min(o.rows, 700 - firsts[i])))) ++added;
            };
            if (o.threads)
                image::forEachItem(firsts.size(), add);
            else
                for (std::size_t i = 0; i < firsts.size(); ++i) add(i);
            EXPECT_EQ(added.load(), int(firsts.size()));
            const auto file = encoder.finish();
            ASSERT_TRUE(file);
            EXPECT_EQ(*file, *imageio::encodeJpeg(img, quality));
        }
}

// Strips in any order take each row once, inside the picture, and do not follow rows
// in order; a file with rows missing is never handed over.
TEST(JpegStreamEncoder, StripsInAnyOrderRefuseRowsTwiceOutsideOrAfterRowsInOrder) {
    const auto strip = ramp(97, 40), last = ramp(97, 11);
    struct Misfeed {
        const char* name;
        std::function<bool(imageio::JpegStreamEncoder&)> feed;
    };
    const std::vector<Misfeed> misfeeds{
        // As many rows as the picture has, rows 24 to 39 twice and 104 to 119 never.
        {"rows twice",
         [&](auto& e) {
             return e.addStrip(0, strip) && e.addStrip(24, strip) && e.addStrip(64, strip) && e.addStrip(120, last);
         }},
        {"above the picture", [&](auto& e) { return bool(e.addStrip(-1, strip)); }},
        {"below the picture", [&](auto& e) { return bool(e.addStrip(100, strip)); }},
        {"another width", [&](auto& e) { return bool(e.addStrip(0, ramp(96, 40))); }},
        {"after rows in order",
         [&](auto& e) {
             return e.addRows(strip) && e.addStrip(40, strip) && e.addStrip(80, strip) && e.addStrip(120, last);
         }},
        {"rows missing", [&](auto& e) { return e.addStrip(0, strip) && e.addStrip(80, strip); }},
        {"rows in order after strips", [&](auto& e) { return e.addStrip(0, strip) && e.addRows(strip); }},
    };
    for (const Misfeed& m : misfeeds) {
        imageio::JpegStreamEncoder e(97, 131, 0.8);
        const bool fed = m.feed(e);
        EXPECT_FALSE(fed && e.finish()) << m.name;
        EXPECT_FALSE(e.finish()) << m.name;
    }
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
