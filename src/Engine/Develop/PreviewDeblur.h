#pragma once
// The light deblur the live preview and its full-resolution tiles apply last: a fixed
// chain of an unsharp mask, luminance sharpening and a cross-fade from the unprocessed
// image, scaled by the recipe's deblur strength. It never runs a model, whatever the
// recipe's method asks for: that is the export's business. Only builds a lazy graph;
// any thread.

#include "Engine/Recipe/DeblurSpec.h"
#include "Platform/Image/Image.h"

namespace vesk::DeblurEngine {

// Strengths at or below this leave the image as it is.
inline constexpr double epsilon = 0.000001;

// The light chain at strength s (not clamped here), cropped to `extent`:
//   1. unsharp mask, radius 2.5, intensity 1.2 s;
//   2. luminance sharpening, sharpness 0.3 s, radius 1.7;
//   3. a dissolve from `image` towards the sharpened result by s.
image::Image deblurLite(const image::Image& image, double strength, const image::Rect& extent);

// The image unchanged when the method is off, the strength is not finite or, limited
// to 0...1, is not above epsilon, or the extent is not a finite area of at least one
// pixel each way; otherwise deblurLite at the limited strength over the image's extent
// (for the model method too).
image::Image previewDeblur(const image::Image& image, const DeblurSpec& spec);

} // namespace vesk::DeblurEngine
