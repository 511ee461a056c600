#pragma once
// Small DNG files written with libtiff, as RAW input for the tests: a 16-bit CFA
// mosaic (or a three-channel LinearRaw image) with known black and white levels,
// as-shot neutral and orientation. The colour matrix makes the camera's colours linear
// sRGB (ColorMatrix1 = XYZ → linear sRGB, illuminant D65), so expected results can be
// computed by hand.

#include <array>
#include <filesystem>
#include <functional>
#include <string>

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
    // The camera value (0...1 of the range above black) of colour c at (x, y).
    std::function<double(int x, int y, int c)> scene = [](int, int, int) { return 0.25; };
};

void writeDng(const std::filesystem::path& path, const DngOptions& options);

// Rewrites the ImageWidth and ImageLength entries of a little-endian TIFF's first IFD.
std::string withClaimedSize(std::string tiffBytes, std::uint32_t width, std::uint32_t height);

} // namespace vesk::test
