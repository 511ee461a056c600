#pragma once
// The blend of one local into the running image, as a graph node confined to the
// support where the local's mask can be non-zero.

#include <memory>
#include <optional>

#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/Recipe/RangeMaskSpec.h"
#include "Platform/Image/Image.h"

namespace vesk::EditEngine {

// Where a local's mask comes from inside its blend: a grey image, or a kernel rendered
// in the blend itself (no grey image is made at all).
struct InsideMask {
    std::optional<image::Image> image;
    std::shared_ptr<const LocalMaskKernel> kernel;
};

// `running` with `adjusted` blended in through the mask inside `support`, where the mask
// can be non-zero; outside it the pixels of `running` are copied through. As a general
// node it asks its adjusted and mask inputs for the support part of each tile only, so
// the local's stages and its mask are computed there alone, after any neighbourhood
// filter among them has read its real surroundings; a plain blend would be evaluated,
// and its inputs loaded, over every tile of the picture. A range restriction given as
// `refine` is measured here on `running`'s pixels, which the node reads anyway, instead
// of as a selectivity image multiplied into the mask.
image::Image blendedInside(const image::Image& running, const image::Image& adjusted, const InsideMask& mask,
                           const image::Rect& support, const RangeMaskSpec& restriction,
                           std::optional<RangeMaskProcessor::RowRefiner> refine);

} // namespace vesk::EditEngine
