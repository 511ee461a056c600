#pragma once
// Per-pixel colour filters the develop chain needs beyond the shared image library:
// colour controls, vibrance, the five-point tone curve, temperature and tint, and the
// darkening vignette. Each is one fused point node; each returns its input handle
// itself when its parameters change nothing. Formulas: docs/filters-develop.md.

#include <array>

#include "Platform/Image/Image.h"

namespace vesk::develop {

// Colour controls without brightness: saturation scales the distance from the
// Rec. 709 luma in linear light; contrast scales the distance from 0.5 of the
// sRGB-encoded value. Non-finite factors change nothing.
image::Image colorControls(const image::Image& image, double contrast, double saturation);

// Vibrance: saturation scaled by 1 + amount * (1 - s), s = (max - min) / max of the
// linear colour, so muted colours move most and greys not at all.
image::Image vibrance(const image::Image& image, double amount);

// Tone curve: a natural cubic spline through five (x, y) points with increasing x,
// applied to each sRGB-encoded channel; continued as straight lines beyond the first
// and last point. The identity points return the input.
using TonePoints = std::array<std::array<double, 2>, 5>;
image::Image toneCurve(const image::Image& image, const TonePoints& points);

// The spline of toneCurve at one encoded value (exposed for tests and docs).
double toneCurveValue(const TonePoints& points, double x);

// Temperature and tint: a Bradford adaptation in linear sRGB that takes the white of
// `neutral` (kelvin, tint) to the white of `target`. Temperatures are limited to
// 1667...25000 K, the range of the locus approximation; positive tint moves towards
// magenta. Equal or non-finite settings return the input.
image::Image temperatureAndTint(const image::Image& image, std::array<double, 2> neutral, std::array<double, 2> target);

// The 3x3 linear-sRGB matrix temperatureAndTint applies (row-major).
std::array<float, 9> temperatureTintMatrix(std::array<double, 2> neutral, std::array<double, 2> target);

// Vignette effect: colour times 1 - intensity * smoothstep(t), t rising from 0 at
// radius * (1 - falloff) from the centre to 1 at radius. Intensity 0 returns the input.
image::Image vignetteEffect(const image::Image& image, double cx, double cy, double radius, double intensity,
                            double falloff);

} // namespace vesk::develop
