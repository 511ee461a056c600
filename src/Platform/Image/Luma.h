#pragma once
// Rec. 709 luma, the one home of its weights. Header only and free of the image graph,
// so that every layer (decoders, kernels, develop stages, the editor's views) shares it.

namespace vesk::image {

inline constexpr double kLumaRed = 0.2126, kLumaGreen = 0.7152, kLumaBlue = 0.0722;

// The weights in float are the float literals the pixel loops have always used.
static_assert(float(kLumaRed) == 0.2126f && float(kLumaGreen) == 0.7152f && float(kLumaBlue) == 0.0722f);

// The weights in float, as the vector paths broadcast them.
inline constexpr float kLumaR = float(kLumaRed), kLumaG = float(kLumaGreen), kLumaB = float(kLumaBlue);

// Luma of (r, g, b), summed in the precision of the arguments (float pixel loops and
// their vector twins stay in float), left to right.
template <class T> constexpr T luma709(T r, T g, T b) { return T(kLumaRed) * r + T(kLumaGreen) * g + T(kLumaBlue) * b; }

} // namespace vesk::image
