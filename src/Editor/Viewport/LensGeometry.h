#pragma once
// The lens-distortion warp in normalised coordinates, the same radial model as the
// develop engine's warp: for a point of the corrected image, the point of the source
// image that it samples. The radius is measured against half the image diagonal in
// pixels (`aspect` = width / height; unusable aspects count as 1). Pure; a zero or
// non-finite distortion returns every point unchanged.

#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct LensGeometry {
    // Radial strength per unit of the recipe's distortion amount.
    static constexpr double coefficient = 0.18;
    static constexpr int newtonSteps = 8;

    // Corrected space -> base space.
    static NormPoint warp(const NormPoint& p, double distortion, double aspect);
    // Base space -> corrected space, by at most 8 Newton steps.
    static NormPoint unwarp(const NormPoint& p, double distortion, double aspect);
};

} // namespace vesk
