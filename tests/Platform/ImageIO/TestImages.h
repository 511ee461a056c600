#pragma once
// Small test images written with the libraries themselves: JPEG (libjpeg), PNG
// (libpng), TIFF (libtiff), HEIC (libheif), with EXIF orientation blocks, embedded
// thumbnails and ICC profiles made here. Every fixture of the ImageIO tests comes
// from these.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

// 8-bit interleaved samples, top row first.
struct Image8 {
    int width = 0, height = 0, channels = 3;
    std::vector<std::uint8_t> data;
    std::uint8_t* at(int x, int y) { return data.data() + (std::size_t(y) * width + x) * channels; }
};

Image8 solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Mid grey with a coloured block of `block` × `block` in each corner: red top left,
// green top right, blue bottom left, white bottom right.
Image8 cornerPattern(int width, int height, int block);

// A TIFF-structured EXIF block (big-endian): IFD0 with the orientation tag (omitted
// when 0), and IFD1 pointing at `thumbnailJpeg` when it is not empty.
std::string exifBlock(int orientation, const std::string& thumbnailJpeg = {});

struct JpegOptions {
    int quality = 100;
    bool fullChroma = true; // 4:4:4
    std::string exif;       // TIFF-structured, written as APP1 "Exif"
    std::string icc;
};
std::string encodeJpeg(const Image8& image, const JpegOptions& options = {});

struct PngOptions {
    std::string icc;
    std::string exif;        // eXIf chunk
    bool sixteenBit = false; // samples scaled from 8 bits (v · 257)
};
std::string encodePng(const Image8& image, const PngOptions& options = {});

// TIFF from already laid out samples (native byte order), written with libtiff.
struct TiffOptions {
    int width = 0, height = 0;
    int samplesPerPixel = 3;
    int bitsPerSample = 8; // 8, 16 or 32 (float)
    bool floating = false;
    bool planar = false;                 // then `samples` holds whole planes one after another
    bool tiled = false;                  // 16 × 16 tiles
    bool alpha = false;                  // the last sample is unassociated alpha
    int photometric = 2;                 // 1 grey (min is black), 2 RGB, 3 palette (8-bit indices)
    std::vector<std::uint16_t> colormap; // photometric 3: 256 reds, then greens, then blues
    int orientation = 1;
    std::string icc;
    std::vector<std::uint8_t> samples;
};
void writeTiff(const std::filesystem::path& path, const TiffOptions& options);

// HEIC through libheif's HEVC encoder (4:4:4, quality 100), with an optional EXIF
// block and an orientation (1...8) that libheif stores as rotation and mirror boxes.
// Empty when this libheif has no HEVC encoder.
std::string encodeHeic(const Image8& image, const std::string& exif = {}, int orientation = 1);

// ICC profiles made with lcms2.
enum class TestProfile { srgb, linearSRGB, displayP3 };
std::string iccProfile(TestProfile profile);

} // namespace vesk::test
