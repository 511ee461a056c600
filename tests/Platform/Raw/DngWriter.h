#pragma once
// Small DNG files written with libtiff, as RAW input for the tests and benchmarks: a
// 16-bit CFA mosaic (or a three-channel LinearRaw image) with known black and white
// levels, as-shot neutral and orientation, optionally an 8-bit RGB preview in a second
// IFD and an EXIF IFD naming the lens. By default one little-endian strip; the layout
// options give 8-bit samples, big-endian files, several strips or tiles, an active area,
// a per-site black pattern and a linearisation table, as other converters write them. The colour matrix makes the
// camera's colours linear sRGB (ColorMatrix1 = XYZ → linear sRGB, illuminant D65), so expected results can be computed
// by hand.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Image/PixelBuffer.h"

namespace vesk::test {

struct DngOptions {
    int width = 64;
    int height = 48;
    std::array<int, 4> cfa{0, 1, 1, 2}; // colours of the 2×2 pattern, row by row (RGGB)
    bool linearRaw = false;             // three samples per pixel, no colour filter array
    int black = 256;
    int white = 16383;
    std::array<float, 3> asShotNeutral{1, 1, 1};
    int orientation = 1;
    std::string make = "Vesk";
    std::string model = "Test Camera";
    std::string lensModel; // written as EXIF LensModel when not empty
    double focalLength = 0; // millimetres, written as EXIF FocalLength when positive
    double aperture = 0;    // f-number, written as EXIF FNumber when positive
    // An embedded preview of this size (0: none), 8-bit sRGB, showing the scene.
    int previewWidth = 0;
    int previewHeight = 0;
    // Layout of the raw data.
    int bitsPerSample = 16; // 8 or 16
    bool bigEndian = false;
    int rowsPerStrip = 0;                        // 0: one strip
    int tileWidth = 0, tileHeight = 0;           // both > 0 (multiples of 16): tiles instead of strips
    std::array<int, 4> activeArea{};             // top, left, bottom, right; all 0: the whole image
    std::array<int, 4> blackPattern{};           // added to `black` per site of the 2×2 pattern
    std::vector<std::uint16_t> linearization;    // LinearizationTable when not empty
    std::vector<float> blackDeltaH, blackDeltaV; // BlackLevelDeltaH/V (one per column/row) when not empty
    // The camera value (0...1 of the range above black) of colour c at (x, y).
    std::function<double(int x, int y, int c)> scene = [](int, int, int) { return 0.25; };
};

// The scene of a full-colour source: channel c of the buffer's pixel (x, y), linear
// light clipped to 0...1 (the sensor saturates). The buffer must be the DNG's size.
std::function<double(int x, int y, int c)> sceneOf(std::shared_ptr<const image::PixelBuffer> source);

void writeDng(const std::filesystem::path& path, const DngOptions& options);

// Rewrites the ImageWidth and ImageLength entries of a little-endian TIFF's first IFD.
std::string withClaimedSize(std::string tiffBytes, std::uint32_t width, std::uint32_t height);

} // namespace vesk::test
