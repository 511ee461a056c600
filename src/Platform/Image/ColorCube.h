#pragma once
// Colour cube with colour space: a 3-D colour lookup table with trilinear interpolation.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Image/Color.h"

namespace vesk::image {

// size^3 entries of four floats (red, green, blue, alpha), red varying fastest, then
// green, then blue; lattice index k stands for the input value k / (size - 1). The
// digest of the data is computed once, when the cube is made.
class ColorCube {
public:
    // Nothing when size < 2 or the data does not hold size^3 * 4 floats.
    static std::optional<ColorCube> make(int size, std::vector<float> rgba);

    int size() const { return size_; }
    const std::vector<float>& data() const { return *data_; }
    const Digest& digest() const { return digest_; }

    // The interpolated entry for (r, g, b), each clamped to 0...1 (NaN as 0).
    void lookup(float r, float g, float b, float* out3) const {
        const int n = size_;
        const float top = float(n - 1);
        int i[3];
        float f[3];
        const float in[3] = {r, g, b};
        for (int k = 0; k < 3; ++k) {
            const float x = (in[k] > 0 ? (in[k] < 1 ? in[k] : 1.0f) : 0.0f) * top; // NaN -> 0
            i[k] = int(x) < n - 2 ? int(x) : n - 2;
            f[k] = x - float(i[k]);
        }
        const std::size_t sg = std::size_t(n) * 4, sb = sg * std::size_t(n);
        const float* p = data_->data() + std::size_t(i[0]) * 4 + std::size_t(i[1]) * sg + std::size_t(i[2]) * sb;
        const float* q = p + sb;
        for (int c = 0; c < 3; ++c) {
            const float c00 = p[c] + (p[4 + c] - p[c]) * f[0];
            const float c10 = p[sg + c] + (p[sg + 4 + c] - p[sg + c]) * f[0];
            const float c01 = q[c] + (q[4 + c] - q[c]) * f[0];
            const float c11 = q[sg + c] + (q[sg + 4 + c] - q[sg + c]) * f[0];
            const float c0 = c00 + (c10 - c00) * f[1], c1 = c01 + (c11 - c01) * f[1];
            out3[c] = c0 + (c1 - c0) * f[2];
        }
    }

private:
    ColorCube() = default;
    int size_ = 0;
    std::shared_ptr<const std::vector<float>> data_;
    Digest digest_;
};

// Maps each pixel's colour through the cube, looked up on sRGB-encoded values by
// default (every cube stage of the develop chain works in sRGB); the result is
// decoded back. The pixel's alpha is kept (the cube's alpha entries are not used).
Image colorCube(const Image& image, const ColorCube& cube, Encoding encoding = Encoding::srgb);

} // namespace vesk::image
