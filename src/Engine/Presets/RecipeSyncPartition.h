#pragma once
// The scalar fields that each scalar section of Sync Settings covers, in a fixed order.
// Each list is the single definition of what its section copies; the order of the
// global lists (tone, color, detail, denoiseGlobal, effects) is also the order in which
// a preset-strength blend visits the global sliders.

#include <array>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/RAWParams.h"

namespace vesk {

struct RecipeSyncPartition {
    using GlobalPath = double GlobalAdjustments::*;
    using RawPath = double RAWParams::*;

    static constexpr std::array<GlobalPath, 6> tone = {&GlobalAdjustments::exposureEV, &GlobalAdjustments::contrast,
                                                       &GlobalAdjustments::highlights, &GlobalAdjustments::shadows,
                                                       &GlobalAdjustments::whites,     &GlobalAdjustments::blacks};
    static constexpr std::array<GlobalPath, 4> color = {&GlobalAdjustments::temperature, &GlobalAdjustments::tint,
                                                        &GlobalAdjustments::vibrance, &GlobalAdjustments::saturation};
    static constexpr std::array<GlobalPath, 4> detail = {&GlobalAdjustments::clarity, &GlobalAdjustments::texture,
                                                         &GlobalAdjustments::sharpness,
                                                         &GlobalAdjustments::sharpenRadius};
    static constexpr std::array<GlobalPath, 2> effects = {&GlobalAdjustments::dehaze, &GlobalAdjustments::vignette};
    static constexpr std::array<GlobalPath, 3> denoiseGlobal = {
        &GlobalAdjustments::denoiseLuminance, &GlobalAdjustments::denoiseColor, &GlobalAdjustments::denoiseDetail};
    static constexpr std::array<RawPath, 3> denoiseRaw = {&RAWParams::luminanceNR, &RAWParams::colorNR,
                                                          &RAWParams::sharpness};
};

} // namespace vesk
