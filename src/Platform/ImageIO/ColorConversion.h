#pragma once
// Colour conversion of decoded samples to the pipeline's pixels: float RGBA, linear
// light, sRGB primaries, unclamped, straight (not premultiplied) alpha.
//
// - An embedded ICC profile whose colour space matches the samples is honoured. RGB
//   and grey matrix-shaper profiles (nearly all camera and editing profiles) convert
//   exactly and without clipping: tone curves, then one 3×3 matrix to linear sRGB, so
//   wide-gamut colours come out below 0 or above 1. Other profiles (CMYK, table-based
//   RGB) go through lcms2 with the perceptual intent and may clip.
// - Without a usable profile, integer samples are sRGB-encoded; float samples are
//   sRGB-encoded too unless the reader marked them linear (float TIFF).
// - CMYK without a profile uses the naive R = (1 − C)(1 − K) in sRGB.
// - Premultiplied samples are divided by alpha first.

#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/SampleImage.h"

namespace vesk::imageio {

Expected<image::PixelBuffer, Error> toLinearSRGB(const SampleImage& samples);

// A chromaticity pair (CIE 1931 x, y).
struct Chromaticity {
    double x = 0, y = 0;
};

struct RGBColorSpaceDescription {
    Chromaticity red{0.64, 0.33}, green{0.30, 0.60}, blue{0.15, 0.06}, white{0.3127, 0.3290};
    enum class Curve { srgb, gamma, bt709, linear } curve = Curve::srgb;
    double gamma = 2.2; // decoding exponent for Curve::gamma (linear = encoded^gamma)
};

// An RGB matrix-shaper ICC profile for the description (for PNG gAMA/cHRM and HEIF
// nclx colour), or empty when lcms2 cannot build it.
std::string makeRGBProfile(const RGBColorSpaceDescription& description);

} // namespace vesk::imageio
