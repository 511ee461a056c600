#pragma once
// The RAW decoder's noise reduction and sharpening (docs/filters-raw.md). Amounts are
// the RawFilter's (camera default raised by the recipe); 0 or less leaves
// the image unchanged. `pixelScale` is 1 for a full-size decode and 0.5 for a
// half-size one, so the filters reach the same picture area at both sizes. Flat areas
// stay exactly flat; the result does not depend on the thread count.
//
// Noise reduction works on camera RGB after demosaicking, split into luminance
// Y = (R + 2G + B) / 4 and the colour differences R − Y, B − Y:
//   luminance: a 5×5 bilateral filter on √Y (shot noise is about even there), range
//     sigma 0.05 · a, spatial sigma 1.5 · pixelScale, blended in by min(a, 1);
//   colour: the differences are box-blurred twice with radius r = round((1 + 7a) ·
//     pixelScale), at half resolution (2 × 2 averages, radius ⌈r / 2⌉, bilinear back
//     up), blended in by min(a, 1).
// Sharpening works on output (linear sRGB) luminance in a perceptual encoding
// L = Y^(1/2.2): L' = L + amount · (L − gauss(L, σ = max(0.5, 0.8 · pixelScale))), and
// RGB is multiplied by (L'/L)^2.2, limited to 0 ... 4.

#include <functional>

#include "Platform/Image/PixelBuffer.h"

namespace vesk::raw {

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale);
// The same, with `finishRow(y)` run on every row as soon as its noise reduction is done
// (also when there is none), so a following per-pixel pass shares the sweep.
void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale,
                 const std::function<void(int)>& finishRow);
void sharpen(image::PixelBuffer& image, float amount, float pixelScale);
// The same, with `prepareRow(y)` run on every row first (also when there is nothing to
// sharpen): a per-pixel pass just before sharpening shares its sweep over the image
// with the luminance read-out instead of making one of its own.
void sharpen(image::PixelBuffer& image, float amount, float pixelScale, const std::function<void(int)>& prepareRow);

} // namespace vesk::raw
