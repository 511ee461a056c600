#pragma once
// The lens stage of the develop chain's tail, on the full frame before straighten and
// crop: distortion (an inverse radial warp whose input region grows with the amount),
// lateral chromatic aberration, vignette correction and defringe, in that order. Each
// step keeps the input's extent; amounts of 0 skip their step, and corrections that are
// all 0 return the input handle itself. Non-finite amounts (never read from a sidecar,
// but possible from other code) count as 0.
//
// Only lazy graph nodes are built; every node fills just the region asked of it. apply
// builds a single node: the two warps and the vignette resample the input once (one
// bilinear interpolation per channel instead of two), and the defringe works on the
// warped pixels of each tile.

#include "Engine/Recipe/LensCorrections.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct LensCorrectionNode {
    static image::Image apply(const LensCorrections& lens, const image::Image& input);
};

} // namespace vesk
