/*
 * Checks that the metadata bytes read from a TIFF-based file give exiv2 the same reading as the
 * whole file, while the pixel data is left unread as zeros. It also checks how `readMetadataBytes`
 * treats its limit for other formats, and how `tiffPixelDataRanges` derives pixel ranges from
 * hand-built directories. `exivReadingOf` turns a byte buffer into comparable lines, `TiffBuilder`
 * appends a little-endian classic TIFF in call order, and `pixelRangesOf` serves a string to the
 * range finder through a read callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/MetadataBytes.h"
#include "Platform/Raw/DngWriter.h"
#include "TestSupport/Fixtures.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
using imageio::ByteRange;
namespace fs = std::filesystem;

namespace {

// What exiv2 reads from bytes: the size it reports, then every EXIF entry as key,
// type, count and text, and the ICC profile's length.
std::vector<std::string> exivReadingOf(const std::uint8_t* data, std::size_t size) {
    auto image = Exiv2::ImageFactory::open(data, long(size));
    // Bytes exiv2 does not recognise still give a one-line reading, so two unreadable buffers
    // compare equal instead of crashing.
    if (!image.get()) return {"not an image"};
    image->readMetadata();
    std::vector<std::string> out{std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight())};
    for (const auto& d : image->exifData())
        out.push_back(d.key() + " " + std::to_string(d.typeId()) + " " + std::to_string(d.count()) + " " +
                      d.value().toString());
    // `iccProfile` may be null; that reads as length 0.
    const Exiv2::DataBuf* icc = image->iccProfile();
    out.push_back("icc " + std::to_string(icc ? icc->size_ : 0));
    return out;
}

// Starts from the 8-byte header: "II", magic 42 and a zero first-directory offset that
// `firstDirectoryAt` patches later. Every other write appends, so calls must follow the file's
// layout.
struct TiffBuilder {
    std::string bytes{"II*\0\0\0\0\0", 8};
    // Low byte first: 0x0111 appends 0x11 then 0x01.
    void u16(std::uint16_t v) { bytes += char(v & 0xFF), bytes += char(v >> 8); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
    }
    // One 12-byte directory entry; a value of 4 bytes or less sits in the last field itself,
    // otherwise that field is an offset.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag), u16(type), u32(count), u32(value);
    }
    // Overwrites bytes 4 to 7 in host byte order.
    void firstDirectoryAt(std::uint32_t at) { std::memcpy(bytes.data() + 4, &at, 4); }
    // Pads with zeros so the next append lands at offset `n`; for example, `padTo(100)` puts the
    // following directory at 100.
    void padTo(std::size_t n) { bytes.resize(n, '\0'); }
};

std::vector<ByteRange> pixelRangesOf(const std::string& file) {
    return imageio::tiffPixelDataRanges(
        file.size(),
        [&](std::uint64_t at, void* out, std::size_t n) {
            // Clamps to the end of the string: for a 1000-byte file, a read of 16 at 990 copies
            // 10, and a read at or past 1000 copies 0.
            const std::size_t got = at < file.size() ? std::min<std::size_t>(n, file.size() - at) : 0;
            std::memcpy(out, file.data() + at, got);
            return got;
        },
        1);
}

} // namespace

TEST(MetadataBytes, ATiffBasedFileReadsAsWholeForExiv2WithoutItsPixelData) {
    test::TempDir dir;
    struct Case {
        const char* name;
        test::DngOptions dng;
    };
    auto scene = [](int x, int y, int c) { return 0.1 + 0.8 * double((x * 7 + y * 3 + c) % 64) / 64; };
    std::vector<Case> cases = {
        {"one strip", {.width = 256, .height = 192, .lensModel = "Test Lens 50mm", .focalLength = 50, .scene = scene}},
        {"strips and a preview",
         {.width = 256, .height = 192, .previewWidth = 64, .previewHeight = 48, .rowsPerStrip = 16, .scene = scene}},
        {"tiles, big-endian",
         {.width = 256, .height = 192, .bigEndian = true, .tileWidth = 64, .tileHeight = 64, .scene = scene}},
    };
    std::vector<std::pair<std::string, fs::path>> files;
    for (const Case& c : cases) {
        const fs::path path = dir.path() / (std::string(c.name) + ".dng");
        test::writeDng(path, c.dng);
        files.emplace_back(c.name, path);
    }
    // The real camera files join only when a fixtures folder is present.
    if (auto folder = test::rawFixturesFolder())
        for (const char* name : {"canon_eos550d_magiclantern_colorchart.dng", "lg_h815_linear_lossy_sample_1mp.dng",
                                 "kodak_dc120_P003908.kdc", "kodak_dc50_DC0008L.kdc"})
            files.emplace_back(name, *folder / name);
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        auto file = imageio::ImageFile::open(path);
        ASSERT_TRUE(file);
        // Both reads use a 1 GiB limit, so neither is refused for size.
        auto whole = file->readAll(1u << 30);
        auto sparse = imageio::readMetadataBytes(*file, imageio::ImageFormat::tiff, 1u << 30);
        ASSERT_TRUE(whole && sparse);
        ASSERT_EQ(sparse->size(), whole->size());
        EXPECT_EQ(exivReadingOf(sparse->data(), sparse->size()),
                  exivReadingOf(reinterpret_cast<const std::uint8_t*>(whole->data()), whole->size()));
        // The bytes read are the file's own; the rest reads as zeros.
        std::size_t differing = 0;
        // A byte counts as differing only when the sparse copy is nonzero, since unread ranges are
        // allowed to be zero.
        for (std::size_t i = 0; i < whole->size(); ++i)
            differing += sparse->data()[i] != std::uint8_t((*whole)[i]) && sparse->data()[i] != 0;
        EXPECT_EQ(differing, 0u);
        // The size bound applies only to the generated files, whose pixel share is known.
        if (path.parent_path() == dir.path()) {
            // 96 KiB of pixels and a few hundred bytes of tags (and a preview).
            EXPECT_LT(sparse->bytesRead(), whole->size() / 4);
        }
    }
}

TEST(MetadataBytes, TheLimitHoldsAndOtherFormatsReadWholeOrTheirHead) {
    test::TempDir dir;
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(100, 'p');
    const fs::path path = dir.write("a.png", png);
    auto file = imageio::ImageFile::open(path);
    ASSERT_TRUE(file);
    auto bytes = imageio::readMetadataBytes(*file, imageio::ImageFormat::png, 1000);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), png);
    // A PNG under the limit is read whole, and its 108 bytes all count as read; with a limit of 50
    // it is refused.
    EXPECT_EQ(bytes->bytesRead(), png.size());
    auto tooLarge = imageio::readMetadataBytes(*file, imageio::ImageFormat::png, 50);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, ErrorCode::fileReadTooLarge);

    // A JPEG larger than its head: the first 4 MiB, whatever the limit.
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    jpeg.resize((5u << 20), 'j');
    auto bigFile = imageio::ImageFile::open(dir.write("big.jpg", jpeg));
    ASSERT_TRUE(bigFile);
    auto head = imageio::readMetadataBytes(*bigFile, imageio::ImageFormat::jpeg, 1000);
    ASSERT_TRUE(head);
    // The 5 MiB JPEG gives exactly its first 4 MiB, even though 4 MiB is far over the limit of
    // 1000.
    EXPECT_EQ(head->size(), std::size_t(4u << 20));
    EXPECT_EQ(std::memcmp(head->data(), jpeg.data(), head->size()), 0);
}

TEST(MetadataBytes, PixelRangesLeaveTheDirectoriesAndValuesAndFollowNoLoop) {
    struct Case {
        const char* name;
        std::uint32_t stripOffset, stripBytes;
        std::uint32_t next; // the directory after IFD0
        std::size_t fileSize;
        std::vector<ByteRange> expected;
    };
    // IFD0 at 8: two entries, 8 + 2 + 24 + 4 = 38 bytes.
    const Case cases[] = {
        {"a strip", 100, 400, 0, 1000, {{100, 500}}},
        {"clipped to the file", 100, 5000, 0, 1000, {{100, 1000}}},
        {"over the directory itself", 0, 500, 0, 1000, {{38, 500}}},
        {"a chain that loops back", 100, 400, 8, 1000, {{100, 500}}},
        {"a next directory outside the file", 100, 400, 4000, 1000, {}},
        {"a strip beyond the end", 2000, 400, 0, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder t;
        t.firstDirectoryAt(8);
        t.u16(2);
        // Tag 273 (StripOffsets) and tag 279 (StripByteCounts), each one LONG held in the entry.
        t.entry(273, 4, 1, c.stripOffset);
        t.entry(279, 4, 1, c.stripBytes);
        t.u32(c.next);
        t.padTo(c.fileSize);
        EXPECT_EQ(pixelRangesOf(t.bytes), c.expected);
    }
    // Not a classic TIFF: BigTIFF, another container.
    std::string big = "II+\0" + std::string(996, '\0');
    EXPECT_TRUE(pixelRangesOf(big).empty());
    EXPECT_TRUE(pixelRangesOf(std::string("\x89PNG\r\n\x1a\n") + std::string(992, '\0')).empty());
}

TEST(MetadataBytes, PixelRangesFollowSubIfdsAndKeepEveryTagsValues) {
    TiffBuilder t;
    t.firstDirectoryAt(8);
    // IFD0 (8 ... 38): a SubIFD at 100, and an ASCII value of 20 bytes at 600 that the
    // SubIFD's strip (500 ... 900) covers.
    t.u16(2);
    // 20 ASCII bytes at 600 lie inside the strip, so [600, 620) must stay readable.
    t.entry(270, 2, 20, 600);
    t.entry(330, 4, 1, 100);
    t.u32(0);
    t.padTo(100);
    // The SubIFD (100 ... 130): tiles as SHORT values held in the entry.
    t.u16(2);
    // Two SHORTs packed in the value field, first value in the low half. Tiles [500, 800) and
    // [800, 900) merge, and the value at 600 to 620 splits them into the expected pair.
    t.entry(324, 3, 2, 500 | (800u << 16)); // tiles at 500 and 800
    t.entry(325, 3, 2, 300 | (100u << 16)); // of 300 and 100 bytes
    t.u32(0);
    t.padTo(1000);
    EXPECT_EQ(pixelRangesOf(t.bytes), (std::vector<ByteRange>{{500, 600}, {620, 900}}));

    // A value of a type whose size is not known here (16: 8-byte integers) lying in the
    // strip: its bytes cannot be kept exactly, so nothing is left out (the whole file).
    TiffBuilder odd;
    odd.firstDirectoryAt(8);
    odd.u16(3);
    odd.entry(273, 4, 1, 500);
    odd.entry(279, 4, 1, 400);
    // Type 16 with count 2 at 600 falls inside the strip [500, 900), so no ranges are returned.
    odd.entry(50000, 16, 2, 600);
    odd.u32(0);
    odd.padTo(1000);
    EXPECT_TRUE(pixelRangesOf(odd.bytes).empty());
}
