#pragma once
// The nineteen scalar sliders of GlobalAdjustments as a lazy image graph: noise
// reduction, exposure, contrast and saturation, vibrance, tone, dehaze, white balance,
// clarity, texture, sharpening and vignette, always in that order. The HSL mixer,
// curves and colour grading of the same value are later stages of the chain.
//
// Radii that stand for visual sizes are defined for a 1800-pixel longest side and
// scaled by the image's own (radiusScale); the noise-reduction radii are fixed pixel
// sizes. Every step is cropped back to the input's extent and every blur reads its
// input clamped to that extent, so the chain never grows the image. A slider at its
// default (or not a finite number) adds nothing to the graph; neutral adjustments
// return the input handle itself. Formulas: docs/filters-develop.md.

#include <array>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Platform/Image/Image.h"

namespace vesk {
class StageKeeper;
}

namespace vesk::Adjustments {

inline constexpr double radiusReferenceEdge = 1800;
// Radius scale above which an image counts as full resolution for the rule that skips
// noise reduction the RAW decoder already did.
inline constexpr double fullResDenoiseScale = 1.5;

// `rawLumaNR` / `rawColorNR`: the RAW decoder was asked for extra luminance / colour
// noise reduction on this image. `keeper`, when given, sees the picture after noise
// reduction and before clarity (a live drag keeps what did not change). Never fails.
image::Image apply(const GlobalAdjustments& adjustments, const image::Image& input, bool rawLumaNR = false,
                   bool rawColorNR = false, StageKeeper* keeper = nullptr);

// Longest side / 1800 when that is a positive finite number, else 1.
double radiusScale(const image::Rect& extent);

// The parameters apply derives, exposed so tests can check them without rendering.
double contrastFactor(double contrast); // 1 + 0.2 c (1 + |c|)
std::array<std::array<double, 2>, 5> tonePoints(const GlobalAdjustments& a);
std::array<std::array<double, 2>, 5> dehazePoints(double dehaze);
std::array<double, 2> whiteBalanceTarget(double temperature, double tint); // (kelvin, tint)

} // namespace vesk::Adjustments
