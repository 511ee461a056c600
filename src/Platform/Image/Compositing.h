#pragma once
// Compositing and blending of two or three images, per pixel on premultiplied RGBA.
// Unless said otherwise the result's extent is the union of the inputs' extents, and an
// input is transparent black outside its own extent. Formulas: docs/filters.md.

#include "Platform/Image/Image.h"

namespace vesk::image {

// Separable and non-separable blend modes of `blend`, named after the platform's filters.
enum class BlendMode {
    sourceOver, // "CISourceOverCompositing": S + D (1 - Sa)
    multiply,   // "CIMultiplyCompositing": per channel S D + S (1 - Da) + D (1 - Sa)
    maximum,    // "CIMaximumCompositing": per channel max(S, D), alpha included
    minimum,    // "CIMinimumCompositing": per channel min(S, D), alpha included
    screen,     // "CIScreenBlendMode": S + D - S D
    luminosity, // "CILuminosityBlendMode": the luminosity of S with the hue and saturation of D
};

// `source` blended onto `background`.
Image blend(BlendMode mode, const Image& source, const Image& background);

// "CIBlendWithMask": `image` where the mask is 1, `background` where it is 0, linearly
// between; the mask value is its red channel clamped to 0...1 (0 outside its extent).
// Extent: the union of image and background.
Image blendWithMask(const Image& image, const Image& background, const Image& mask);

// "CIDissolveTransition": from `from` towards `to` by t (t <= 0 returns `from`, t >= 1
// returns `to`): from (1 - t) + to t.
Image dissolve(const Image& from, const Image& to, double t);

} // namespace vesk::image
