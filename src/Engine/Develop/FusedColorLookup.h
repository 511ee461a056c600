#pragma once
// The colour stages at the end of the global chain (the tone curve, colour grading and
// the creative LUT with its mix) as one colour lookup.
//
// Each of those stages is a table on sRGB-encoded values, and together they cost two
// cubes, a curve, a mix and the encodes and decodes around each of them per pixel. Their
// composition is a function of the pixel's colour alone, so it is sampled once per
// recipe on a lattice of kLatticeSize³ points (by rendering the stages themselves over
// the lattice) and applied as one cube. Between lattice points the lookup differs from
// the stages by the cube's interpolation error, which kLatticeSize keeps under one 8-bit
// step of the sRGB output on the develop harness's photos (scripts/render-compare).
//
// The domain is kept: a cube reads each encoded channel clamped to 0...1, and so does
// the first of these stages that is a table, so a value above 1 or below 0 goes through
// the lookup exactly as it goes through the stages. A single stage is never fused (a LUT
// mixed in alone would also keep part of its unclamped input).
//
// The HSL mixer before them stays a cube of its own: its bands turn on hue, which has no
// smooth limit at the grey axis, and a lattice sampled through it and the curve after it
// missed the stages by up to eighteen 8-bit steps on monochrome recipes.

#include <memory>

#include "Engine/Color/CubeLUT.h"
#include "Engine/Recipe/ColorGradingAdjustments.h"
#include "Engine/Recipe/ToneCurveAdjustments.h"
#include "Platform/Image/Image.h"

namespace vesk {
class StageKeeper;
}

namespace vesk::FusedColorLookup {

// 2 x 31 + 1: every point of the grading cube (32) is a point of this lattice. 94 (3 x 31
// + 1) takes a quarter off the difference to the stages, but its 13 MB cube misses the
// processor's caches so often that it saved almost nothing per frame; this one is 4 MB.
inline constexpr int kLatticeSize = 63;

// The stages of one recipe; `lut` null for none (the amount is then not read).
struct ColorSteps {
    ToneCurveAdjustments toneCurve;
    ColorGradingAdjustments colorGrading;
    std::shared_ptr<const CubeLUT> lut;
    double lutAmount = 1;
};

// The stages one after another, each a node: the definition the lookup is sampled from.
image::Image chain(const ColorSteps& steps, const image::Image& input);

// The stages through the lookup where that pays and keeps the domain, else chain().
// With a keeper (a live preview) the lookup is built only for stages the previous build
// showed too: while the colour stages themselves are dragged, sampling them for every
// frame would cost more than the lookup saves, so those frames take chain() (within the
// lookup's bound of the lookup, as a kept picture is of a plain render).
image::Image apply(const ColorSteps& steps, const image::Image& input, StageKeeper* keeper = nullptr);

// Whether apply() builds a lookup for these stages (tests and the benchmarks' notes).
bool fuses(const ColorSteps& steps);

} // namespace vesk::FusedColorLookup
