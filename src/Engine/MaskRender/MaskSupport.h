#pragma once
// Where a local's mask can be non-zero: a rectangle of the extent outside which the
// combined mask is exactly 0, so that the local's adjusted branch need only be computed
// inside it. The rectangle is conservative (it may hold pixels of coverage 0, never the
// reverse): shapes give their reach grown by a small margin, inverted terms, range masks
// and vision masks the whole extent; algebra combines supports as the terms combine
// coverage (union: bounding box of both, intersect: the overlap, subtract: the first
// operand's). A range restriction only lowers coverage, so it keeps the support.

#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Platform/Image/Extent.h"

namespace vesk {

// The support of one mask term over `extent` (null when the term covers nothing).
image::Rect maskTermSupport(const MaskSpec& spec, const image::Rect& extent);

// The support of a local's combined mask (primary, then operands in order) over `extent`.
image::Rect localMaskSupport(const LocalAdjustment& local, const image::Rect& extent);

} // namespace vesk
