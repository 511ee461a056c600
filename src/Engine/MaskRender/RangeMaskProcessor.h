#pragma once
// Range restrictions over a content image: the selectivity is a grey image (w, w, w, 1)
// over the content's extent, w the weight of each pixel's own sRGB-encoded colour under
// the restriction (a 32-point cube, trilinear). Cubes are kept for the 8 most recently
// made specs, first in, first out.

#include <array>
#include <functional>
#include <optional>
#include <tuple>

#include "Engine/Recipe/RangeMaskSpec.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct RangeMaskProcessor {
    // Nothing for a neutral spec, or a content image without area.
    static std::optional<image::Image> selectivity(const RangeMaskSpec& spec, const image::Image& content);
    // The mask multiplied by the selectivity and cropped to `extent`, or the mask itself.
    static image::Image refine(const image::Image& mask, const RangeMaskSpec& spec, const image::Image& content,
                               const image::Rect& extent);
    // Multiplies `n` coverage values by the selectivity of the matching linear RGBA
    // pixels: what `refine` computes, for a caller that has the pixels at hand.
    using RowRefiner = std::function<void(const float* rgba, int n, float* coverage)>;
    // Nothing for a neutral spec.
    static std::optional<RowRefiner> rowRefiner(const RangeMaskSpec& spec);
    // The develop chain's test: a raised low edge, a lowered high edge, or a colour
    // restriction switched on with a target.
    static bool isActiveRestriction(const RangeMaskSpec& spec);
};

} // namespace vesk
