#pragma once
// The colour-table stages of the develop chain as image nodes: the HSL mixer, the tone
// curve, colour grading and the creative LUT. The tables themselves are built and
// cached by Engine/Color; these functions look them up and apply them on sRGB-encoded
// values through the image library's cube and curve nodes. Each returns its input
// handle itself when it has nothing to do.

#include <memory>
#include <optional>
#include <string>

#include "Engine/Color/CubeData.h"
#include "Engine/Color/CubeLUT.h"
#include "Engine/Recipe/ColorGradingAdjustments.h"
#include "Engine/Recipe/HSLAdjustments.h"
#include "Engine/Recipe/ToneCurveAdjustments.h"
#include "Platform/Image/Image.h"

namespace vesk::ColorStages {

// The bands' cube, then the black-and-white amount as the colour controls' saturation
// factor 1 - min(mono, 1).
image::Image applyHSL(const HSLAdjustments& hsl, const image::Image& input);

// The 256-entry per-channel table (master curve first, then each channel's own).
image::Image applyToneCurve(const ToneCurveAdjustments& curves, const image::Image& input);

image::Image applyColorGrading(const ColorGradingAdjustments& grading, const image::Image& input);

// The LUT's table on sRGB-encoded values, after mapping the file's input domain onto
// 0...1; the amount is not applied here (the chain mixes).
image::Image applyLUT(const std::shared_ptr<const CubeLUT>& lut, const image::Image& input);

// A cube of Engine/Color's data as the image library's cube. Converted cubes (LUTs
// included) are kept per data object in a small process-wide cache so an unchanged stage does not copy and hash its
// table on every render. Nothing for malformed data.
std::optional<image::Image> applyCube(const std::shared_ptr<const CubeData>& cube, const image::Image& input);

} // namespace vesk::ColorStages
