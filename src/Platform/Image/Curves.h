#pragma once
// Colour curves: per-channel transfer curves from a sampled table.

#include <vector>

#include "Platform/Image/Color.h"

namespace vesk::image {

// N >= 2 entries of (red, green, blue) outputs for inputs evenly spaced over
// [domainMin, domainMax]. Channel c of a pixel maps through column c with linear
// interpolation; inputs outside the domain take the end entries.
struct CurveTable {
    std::vector<float> rgb; // N * 3
    float domainMin = 0, domainMax = 1;

    int size() const { return int(rgb.size() / 3); }
    bool isValid() const { return rgb.size() >= 6 && rgb.size() % 3 == 0 && domainMax > domainMin; }
};

// Looked up on sRGB-encoded values by default (the develop chain's curves work in the sRGB
// space); alpha unchanged. An invalid table returns the input itself.
Image curves(const Image& image, const CurveTable& table, Encoding encoding = Encoding::srgb);

} // namespace vesk::image
