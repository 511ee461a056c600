#pragma once
// Shows where a local acts: its effective mask (all terms, then its range restriction,
// as the develop chain weighs it) registered to the displayed image, painted as a red
// tint over the picture or as a translucent highlight layer whose colour contrasts with
// the average colour under the mask.
//
// Colours are given as sRGB-encoded values, as the user sees them; they are decoded to
// the pipeline's linear light when painted.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>

#include "Engine/MaskRender/MaskDiagnostic.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

struct MaskOverlay {
    static constexpr image::Rgba tintColor{0.95f, 0.16f, 0.2f, 1.0f};
    static constexpr double tintOpacity = 0.55;
    static constexpr image::Rgba highlightColor{0.961f, 0.651f, 0.137f, 1.0f}; // warm
    static constexpr image::Rgba highlightColorCool{0.13f, 0.8f, 0.96f, 1.0f}; // cool
    static constexpr double highlightOpacity = 0.4;
    static constexpr double highlightWarmThreshold = 0.05;

    // Straighten, crop and orientation of the develop chain's tail, supplied by the
    // develop engine (they live above this library).
    using CropStage = std::function<image::Image(const image::Image&, const CropSpec&)>;

    // The local's effective mask over the content's extent; nothing for an index outside
    // the locals. `content` is the image after the global chain.
    static std::optional<MaskBuild> coverageInContentSpace(const EditRecipe& recipe, const image::Image& content,
                                                           const SubjectMasks& subjectMasks, std::ptrdiff_t localIndex,
                                                           std::stop_token stop = {});
    // The tail's geometric stages: lens corrections, then `cropStage` when given. Spot
    // healing changes pixels, not geometry, and is left out.
    static image::Image registerToDisplay(const image::Image& image, const EditRecipe& recipe,
                                          const CropStage& cropStage);

    // `color` at opacity o (limited to 0...1, NaN as 0) where the mask is white, the base
    // where it is black; over the base's extent.
    static image::Image tint(const image::Image& base, const image::Image& mask, const image::Rgba& color,
                             double opacity);
    // The same over transparent black limited to `extent`: a layer to put over the display.
    static image::Image coverageOverlay(const image::Image& coverage, const image::Rect& extent,
                                        const image::Rgba& color, double opacity);

    // The content's mean colour weighted by the mask: the sRGB-encoded average of
    // content × mask divided by the largest sRGB-encoded average channel of the mask;
    // nothing for an extent without finite area or when that largest channel is at
    // most 0.0001.
    static std::optional<std::array<double, 3>>
    maskedMeanRGB(const image::Image& content, const image::Image& mask,
                  image::RenderContext& context = image::RenderContext::shared());
    // The cool colour over warm areas ((r + g) / 2 − b above the threshold), else the warm one.
    static image::Rgba adaptiveHighlightColor(const image::Image& content, const image::Image& mask,
                                              image::RenderContext& context = image::RenderContext::shared());
    static image::Rgba highlightColorFor(const std::optional<std::array<double, 3>>& mean);
};

} // namespace vesk
