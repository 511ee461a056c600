#pragma once
// The develop chain: a decoded source and a recipe become the developed image, always
// in one fixed order of stages:
//   1. the global chain: sliders, HSL mixer, tone curve, colour grading, creative LUT
//      (the last three as one colour lookup where two or more are on, FusedColorLookup.h);
//   2. the local stages: for each local in recipe order, the same stages (no LUT) on
//      the running image, blended back through the local's mask narrowed by its range
//      restriction; the result is the spot input;
//   3. the tail: spot healing, lens corrections, straighten and crop, orientation.
// Preview, zoom tiles and export all build their graphs here and differ only in the
// region and scale they render. Nothing is rendered: every operation composes a lazy
// graph. Stateless and callable from any thread.
//
// Stages the chain cannot run (a LUT that does not load, a mask that cannot be built,
// a retouch stage without its hook) pass the image through and are reported in
// the optional diagnostics.

#include <filesystem>
#include <optional>

#include "Engine/Develop/DevelopDiagnostics.h"
#include "Engine/Develop/DevelopStages.h"
#include "Engine/Develop/StageKeeper.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/Image.h"

namespace vesk::EditEngine {

// Intermediate images a caller asks the chain to hand back; written only when passed.
struct RenderTaps {
    std::optional<image::Image> preGlobalCurve; // after the global HSL stage, before the tone curve
    std::optional<image::Image> localInput;     // the global chain's output
};

// The hooks a chain runs with (the caller's, kept alive for the call), and where it
// reports what it left out (nothing: no report).
struct ChainContext {
    const DevelopStages& stages;
    DevelopDiagnostics* diagnostics = nullptr;
    StageKeeper* keeper = nullptr; // a live drag's: keeps the global chain's unchanged intermediates
};

// The global chain alone (the editor's hover highlight and colour sampling); it runs
// no hook.
image::Image localInput(const EditRecipe& recipe, const image::Image& decoded,
                        DevelopDiagnostics* diagnostics = nullptr);

// Global chain and every active local. `precomputedMasks` wins over building a local's
// mask. `cacheBoundary` k (1 <= k <= number of locals) marks the running image after
// the k-th local as the intermediate the render context keeps; other values mark nothing.
image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded, const SubjectMasks& subjectMasks,
                             const LocalMaskImages* precomputedMasks, RenderTaps* taps,
                             std::optional<int> cacheBoundary, const ChainContext& context);

// renderSpotInput in two parts around the cache boundary, so that a caller can keep a
// prefix that did not change: the global chain and the first `boundary` locals (0 ...
// the number of locals); then the remaining locals on top of what spotInputPrefix gave
// for this recipe's global chain and first locals with the same masks and hooks.
image::Image spotInputPrefix(const EditRecipe& recipe, const image::Image& decoded, const SubjectMasks& subjectMasks,
                             const LocalMaskImages* precomputedMasks, RenderTaps* taps, int boundary,
                             const ChainContext& context);
image::Image spotInputAfterPrefix(const EditRecipe& recipe, const image::Image& prefix, int boundary,
                                  const SubjectMasks& subjectMasks, const LocalMaskImages* precomputedMasks,
                                  const ChainContext& context);

// The tail: spots, lens corrections, straighten and crop, orientation.
image::Image finishRender(const EditRecipe& recipe, const image::Image& spotInput, const ChainContext& context);

// renderSpotInput without a boundary, then the tail.
image::Image render(const EditRecipe& recipe, const image::Image& decoded, const SubjectMasks& subjectMasks,
                    const LocalMaskImages* precomputedMasks, RenderTaps* taps, const ChainContext& context);

struct DevelopResult {
    image::Image image;
    DevelopDiagnostics diagnostics;
};

// Export's entry: decodes the file at full size, computes the vision rasters the
// recipe's active locals need (through the `subjectMasks` hook), and renders. Fails only
// when the file cannot be decoded (the decoder's reason, as RAWPipeline::decode gives
// it); everything the render left out is in the diagnostics.
Expected<DevelopResult, Error> renderFromRAW(const EditRecipe& recipe, const std::filesystem::path& url,
                                             const DevelopStages& stages);

// `over` dissolved onto `base` by `amount`: `over` itself for amount >= 1 or not a
// number, `base` itself for amount <= 0.
image::Image mix(const image::Image& base, const image::Image& over, double amount);

// Whether a range restriction narrows the mask: a luminance window inside 0...1, or
// the colour switch on with a sampled target.
bool rangeRestrictionActive(const RangeMaskSpec& range);

} // namespace vesk::EditEngine
