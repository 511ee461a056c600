#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/RawSource.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

// A 64 × 64 lossy DNG (LinearRaw, DNG compression 34892) of one JPEG tile, as
// tools/make-lossy-dng writes it.
std::string lossyDng(const std::string& tile) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string data;
    };
    auto shorts = [](std::vector<std::uint16_t> v) {
        std::string s;
        for (auto x : v) s += std::string{char(x & 0xFF), char(x >> 8)};
        return s;
    };
    auto longs = [](std::vector<std::uint32_t> v) {
        std::string s;
        for (auto x : v) s += std::string{char(x & 0xFF), char(x >> 8 & 0xFF), char(x >> 16 & 0xFF), char(x >> 24)};
        return s;
    };
    auto text = [](std::string t) { return t + '\0'; };
    std::string matrix;
    for (int i = 0; i < 9; ++i) matrix += longs({i % 4 == 0 ? 1u : 0u, 1u});
    std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},          {256, 4, 1, longs({64})},         {257, 4, 1, longs({64})},
        {258, 3, 3, shorts({8, 8, 8})},   {259, 3, 1, shorts({34892})},     {262, 3, 1, shorts({34892})},
        {271, 2, 5, text("Vesk")},        {272, 2, 11, text("Lossy test")}, {277, 3, 1, shorts({3})},
        {284, 3, 1, shorts({1})},         {322, 4, 1, longs({64})},         {323, 4, 1, longs({64})},
        {324, 4, 1, longs({0})},          {325, 4, 1, longs({std::uint32_t(tile.size())})},
        {50706, 1, 4, std::string("\x01\x04\x00\x00", 4)},                  {50707, 1, 4, std::string("\x01\x01\x00\x00", 4)},
        {50708, 2, 16, text("Vesk Lossy test")}, {50721, 10, 9, matrix},    {50778, 3, 1, shorts({21})},
    };
    const std::uint32_t extraAt = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    std::string extra, ifd = shorts({std::uint16_t(entries.size())});
    std::vector<std::size_t> valueSlots;
    for (Entry& e : entries) {
        ifd += shorts({e.tag, e.type}) + longs({e.count});
        if (e.data.size() <= 4) {
            if (e.tag == 324) valueSlots.push_back(ifd.size());
            ifd += e.data + std::string(4 - e.data.size(), '\0');
        } else {
            ifd += longs({extraAt + std::uint32_t(extra.size())});
            extra += e.data;
            if (extra.size() % 2) extra += '\0';
        }
    }
    ifd += longs({0});
    ifd.replace(valueSlots.front(), 4, longs({extraAt + std::uint32_t(extra.size())}));
    return std::string("II*\0", 4) + longs({8}) + ifd + extra + tile;
}

std::string tileJpeg() {
    image::PixelBuffer picture(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float* p = picture.at(x, y);
            p[0] = x / 63.0f, p[1] = 0.3f, p[2] = y / 63.0f, p[3] = 1;
        }
    return *imageio::encodeJpeg(picture, 0.95);
}

} // namespace

// LibRaw's lossy-DNG loader lost its libjpeg decompressor (about 18 KB) for each file
// whose tile header fails. Such a file is now refused before LibRaw reads the tile;
// a readable one still decodes through LibRaw. (Under the sanitizers of
// scripts/fuzz-smoke a leak would fail this test.)
TEST(LossyDng, ATileThatCannotStartIsRefusedBeforeTheRawLibraryReadsIt) {
    test::TempDir dir;
    const std::string tile = tileJpeg();
    std::string damaged = tile;
    const auto sof = damaged.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    damaged[sof + 4] = 3; // sample precision 3: libjpeg fails in jpeg_read_header

    auto good = imageio::RawSource::open(dir.write("good.dng", lossyDng(tile)));
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_TRUE(good->unpack()) << "a readable lossy DNG still decodes";

    const std::string broken = lossyDng(damaged);
    auto bad = imageio::RawSource::open(dir.write("broken.dng", broken));
    ASSERT_TRUE(bad) << bad.error().message;
    auto unpacked = bad->unpack();
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().code, ErrorCode::fileReadCorruptFile);
    EXPECT_NE(unpacked.error().message.find("a lossy tile cannot be read"), std::string::npos)
        << unpacked.error().message;

    // A tile offset past the end of the file is refused the same way.
    std::string outside = lossyDng(tile);
    outside.resize(outside.size() - tile.size());
    auto cut = imageio::RawSource::open(dir.write("cut.dng", outside));
    if (cut) {
        EXPECT_FALSE(cut->unpack());
    }
}
