#pragma once
// The lens correction stages a recipe's amounts ask for, prepared for one extent, in
// the order they run: distortion, chromatic aberration, vignette correction, defringe.
// An amount that is 0 or not finite leaves its stage out; when every stage is out the
// corrections pass their input through unchanged.

#include <optional>

#include "Engine/Masks/ChromaticAberration.h"
#include "Engine/Masks/Defringe.h"
#include "Engine/Masks/LensDistortion.h"
#include "Engine/Masks/VignetteCorrection.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct LensCorrectionStages {
    std::optional<LensDistortion> distortion;
    std::optional<ChromaticAberration> chromaticAberration;
    std::optional<VignetteCorrection> vignette;
    std::optional<Defringe> defringe;

    static LensCorrectionStages make(const LensCorrections& lens, const PixelRect& extent,
                                     DefringeCubeCache& cache = DefringeCubeCache::shared());

    bool isNeutral() const { return !distortion && !chromaticAberration && !vignette && !defringe; }
};

} // namespace vesk
