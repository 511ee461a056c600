#pragma once
// One colour as three 64-bit floats (red, green, blue), nominally 0...1. The measuring
// assists and the cube builders pass colours around in this form.

namespace vesk {

struct RGBColor {
    double r = 0;
    double g = 0;
    double b = 0;

    friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

} // namespace vesk
