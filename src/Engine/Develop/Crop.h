#pragma once
// The geometry at the very end of every render: straighten, crop to the normalised
// rectangle (measured on the straightened picture, top-left origin), then the
// orientation (quarter turns and mirroring). The preview, zoom tiles, the mask overlay
// and export all use this one operation so that what they show lines up.

#include "Engine/Recipe/CropSpec.h"
#include "Platform/Image/Image.h"

namespace vesk::Crop {

// Straightened, cropped and oriented. Never fails: a straighten that yields an
// unusable extent is dropped; an empty rectangle, or one wholly outside the image,
// leaves the image uncropped.
image::Image apply(const CropSpec& spec, const image::Image& input);

// Straighten filter: rotates counter-clockwise by `radians` about the extent's
// centre and enlarges the picture just enough that it still fills the input's extent
// without empty corners; the extent stays the input's. Angle 0 returns the input.
image::Image straighten(const image::Image& input, float radians);

// The orientation applied last: mirrored, then turned clockwise. Exact pixel moves.
image::Image applyOrientation(const ImageOrientation& orientation, const image::Image& input);

} // namespace vesk::Crop
