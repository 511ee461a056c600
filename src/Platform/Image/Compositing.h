#pragma once
// Compositing and blending of two or three images, per pixel on premultiplied RGBA.
// Unless said otherwise the result's extent is the union of the inputs' extents, and an
// input is transparent black outside its own extent. Formulas: docs/filters.md.

#include "Platform/Image/Image.h"

namespace vesk::image {

// Separable and non-separable blend modes of `blend`.
enum class BlendMode {
    sourceOver, // Source over compositing: S + D (1 - Sa)
    multiply,   // Multiply compositing: per channel S D + S (1 - Da) + D (1 - Sa)
    maximum,    // Maximum compositing: per channel max(S, D), alpha included
    minimum,    // Minimum compositing: per channel min(S, D), alpha included
    screen,     // Screen blend mode: S + D - S D
    luminosity, // Luminosity blend mode: the luminosity of S with the hue and saturation of D
};

// `source` blended onto `background`.
Image blend(BlendMode mode, const Image& source, const Image& background);

// Blend with mask: `image` where the mask is 1, `background` where it is 0, linearly
// between; the mask value is its red channel clamped to 0...1 (0 outside its extent).
// Extent: the union of image and background.
Image blendWithMask(const Image& image, const Image& background, const Image& mask);

// Dissolve transition: from `from` towards `to` by t (t <= 0 returns `from`, t >= 1
// returns `to`): from (1 - t) + to t.
Image dissolve(const Image& from, const Image& to, double t);

} // namespace vesk::image
