#pragma once
// Per-pixel colour stages in linear light. Each returns its input handle itself when its
// parameters change nothing. Formulas: docs/filters.md.

#include <array>
#include <tuple>

#include "Platform/Image/Image.h"

namespace vesk::image {

// Exposure adjust: colour times 2^ev (alpha unchanged).
Image exposure(const Image& image, double ev);

// A colour matrix on straight RGBA: out = M * (r, g, b, a) + bias, M row-major.
struct ColorMatrix {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 4> bias{0, 0, 0, 0};

    static ColorMatrix identity() { return {}; }
    // A 3x3 matrix on (r, g, b), row-major; alpha passes unchanged.
    static ColorMatrix rgb(const std::array<float, 9>& m3);
    // The colour-matrix vectors: each output channel is the dot product of
    // its vector with (r, g, b, a), plus its bias.
    static ColorMatrix fromVectors(const std::array<float, 4>& r, const std::array<float, 4>& g,
                                   const std::array<float, 4>& b, const std::array<float, 4>& a,
                                   const std::array<float, 4>& bias);
    bool isIdentity() const { return *this == ColorMatrix{}; }
    auto keyFields() const { return std::tie(m, bias); }
    friend bool operator==(const ColorMatrix&, const ColorMatrix&) = default;
};
Image colorMatrix(const Image& image, const ColorMatrix& matrix);

// Colour clamp: each straight channel limited to [lo, hi].
Image colorClamp(const Image& image, const std::array<float, 4>& lo = {0, 0, 0, 0},
                 const std::array<float, 4>& hi = {1, 1, 1, 1});

// Colour invert: straight colour c becomes 1 - c; alpha unchanged.
Image colorInvert(const Image& image);

// Maximum component: grey of the largest of r, g, b.
Image maximumComponent(const Image& image);

} // namespace vesk::image
