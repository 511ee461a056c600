#pragma once
// sRGB transfer functions and colour-space stages.
//
// The exact functions follow the piecewise sRGB curve (IEC 61966-2-1) in double
// precision, extended to all reals as the platform's extended sRGB does: odd-symmetric
// below 0, the power segment continued above 1.
// The fast float versions are what pixel loops use: tables with linear interpolation
// inside 0...1 (maximum error below 1e-6, tested) and the exact curve outside.

#include "Platform/Image/Image.h"

namespace vesk::image {

// The values a table stage (curves, colour cubes) looks up: sRGB-encoded, as every
// Part applies them with the sRGB colour space, or linear.
enum class Encoding { srgb, linear };

double srgbEncode(double linear);
double srgbDecode(double encoded);
float srgbEncodeFast(float linear);
float srgbDecodeFast(float encoded);

// Row operations on premultiplied RGBA (alpha untouched; colour unpremultiplied around
// the curve). Exposed so the evaluator can drop a decode followed by an encode.
void srgbEncodeRow(const void*, float* dst, const float* const* src, int n, int x0, int y);
void srgbDecodeRow(const void*, float* dst, const float* const* src, int n, int x0, int y);

// Image stages: linear -> sRGB-encoded values ("CILinearToSRGBToneCurve") and back
// ("CISRGBToneCurveToLinear"). The encoded image is a plain float image whose values
// are the encoded ones.
Image srgbEncoded(const Image& image);
Image srgbDecoded(const Image& image);

} // namespace vesk::image
