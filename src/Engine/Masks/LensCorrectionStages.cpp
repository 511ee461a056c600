#include "Engine/Masks/LensCorrectionStages.h"

#include <cmath>

namespace vesk {

namespace {

// Amounts read from a recipe are finite; anything else set by other code acts as 0.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

} // namespace

LensCorrectionStages LensCorrectionStages::make(const LensCorrections& lens, const PixelRect& extent,
                                                DefringeCubeCache& cache) {
    LensCorrectionStages s;
    s.distortion = LensDistortion::make(finiteOr0(lens.distortion), extent);
    s.chromaticAberration = ChromaticAberration::make(finiteOr0(lens.caRedCyan), finiteOr0(lens.caBlueYellow), extent);
    s.vignette = VignetteCorrection::make(finiteOr0(lens.vignetteCorrection), extent);
    s.defringe = Defringe::make(finiteOr0(lens.defringePurple), finiteOr0(lens.defringeGreen), extent, cache);
    return s;
}

} // namespace vesk
