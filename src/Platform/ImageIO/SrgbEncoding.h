#pragma once
// What every encoder shares: the sRGB ICC profile each written file embeds, and the
// conversion of linear float RGBA rows (straight alpha, which is dropped) to 8- or
// 16-bit sRGB RGB. Values are clipped to 0...1 and NaN becomes 0.

#include <cstdint>
#include <string>

namespace vesk::imageio {

// The sRGB profile as lcms2 writes it; built once.
const std::string& srgbIccProfile();

// n pixels: rgba holds 4 floats a pixel, rgb receives 3 values a pixel.
void linearToRgb8(const float* rgba, std::uint8_t* rgb, int n);
void linearToRgb16(const float* rgba, std::uint16_t* rgb, int n);

} // namespace vesk::imageio
