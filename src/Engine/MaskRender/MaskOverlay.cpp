/*
 * Builds one local adjustment's mask in content coordinates, moves it into display geometry and
 * paints it as a translucent tint. coverageInContentSpace builds the mask and range-refines it
 * when needed. registerToDisplay applies lens correction, then the optional crop. tint paints over
 * the image and coverageOverlay over transparent black, and adaptiveHighlightColor picks one of
 * two highlight colours from the mean colour under the mask.
 */
#include "Engine/MaskRender/MaskOverlay.h"

#include "Engine/Lens/LensCorrectionNode.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"

namespace vesk {

namespace {

double clampedOpacity(double o) {
    // Clamps to 0..1, so 1.7 gives 1 and -0.2 gives 0.
    if (!(o > 0)) return 0; // NaN too
    return o < 1 ? o : 1;
}

image::Rgba linearOf(const image::Rgba& encoded) {
    return {float(image::srgbDecode(encoded.r)), float(image::srgbDecode(encoded.g)),
            float(image::srgbDecode(encoded.b)), encoded.a};
}

image::Image painted(const image::Image& base, const image::Image& mask, const image::Rgba& color, double opacity,
                     const image::Rect& extent) {
    const float o = float(clampedOpacity(opacity));
    // Scales the mask's RGB by the opacity and keeps its alpha, so full coverage of 1 at opacity
    // 0.4 becomes 0.4 before the blend.
    const image::ColorMatrix scale =
        image::ColorMatrix::fromVectors({o, 0, 0, 0}, {0, o, 0, 0}, {0, 0, o, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    const image::Image scaled = image::colorMatrix(mask, scale);
    // Both the constant fill and the blended result are cropped to the extent.
    const image::Image colour = image::Image::constant(linearOf(color)).cropped(extent);
    return image::blendWithMask(colour, base, scaled).cropped(extent);
}

} // namespace

std::optional<MaskBuild> MaskOverlay::coverageInContentSpace(const EditRecipe& recipe, const image::Image& content,
                                                             const SubjectMasks& subjectMasks,
                                                             std::ptrdiff_t localIndex, std::stop_token stop) {
    // An index outside the recipe's locals, negative ones included, gives no build.
    if (localIndex < 0 || std::size_t(localIndex) >= recipe.locals.size()) return std::nullopt;
    const LocalAdjustment& local = recipe.locals[std::size_t(localIndex)];
    const image::Rect e = content.extent();
    MaskBuild build = Masks::maskImage(local, e, subjectMasks, recipeSubjectRenderFocus(recipe), content, stop);
    // A cancelled build is returned as is, without range refinement.
    if (build.cancelled) return build;
    if (!local.rangeMask.isNeutral()) build.mask = RangeMaskProcessor::refine(build.mask, local.rangeMask, content, e);
    return build;
}

image::Image MaskOverlay::registerToDisplay(const image::Image& image, const EditRecipe& recipe,
                                            const CropStage& cropStage) {
    image::Image out = LensCorrectionNode::apply(recipe.lens, image);
    // An empty crop stage leaves only the lens correction; when present, the crop works on the
    // lens-corrected image.
    if (cropStage) out = cropStage(out, recipe.crop);
    return out;
}

image::Image MaskOverlay::tint(const image::Image& base, const image::Image& mask, const image::Rgba& color,
                               double opacity) {
    return painted(base, mask, color, opacity, base.extent());
}

image::Image MaskOverlay::coverageOverlay(const image::Image& coverage, const image::Rect& extent,
                                          const image::Rgba& color, double opacity) {
    // Painting over transparent black leaves only the tint, ready to be composited elsewhere.
    const image::Image clear = image::Image::constant({0, 0, 0, 0}).cropped(extent);
    return painted(clear, coverage, color, opacity, extent);
}

std::optional<std::array<double, 3>> MaskOverlay::maskedMeanRGB(const image::Image& content, const image::Image& mask,
                                                                image::RenderContext& context) {
    const image::Rect e = content.extent();
    // An unbounded content extent cannot be averaged.
    if (!e.isFinite()) return std::nullopt;
    const image::Image product = image::blend(image::BlendMode::multiply, content, mask);
    auto p = context.areaAverage(product, e);
    auto m = context.areaAverage(mask, e);
    if (!p || !m) return std::nullopt;
    // Each average is taken in linear light and read out sRGB-encoded, as a one-pixel
    // render into sRGB gives it; the encoded values are then divided. (Encoding after
    // the division gives another colour near the warm threshold.)
    std::array<double, 3> weighted, coverage;
    for (std::size_t c = 0; c < 3; ++c) {
        weighted[c] = image::srgbEncode((*p)[c]);
        coverage[c] = image::srgbEncode((*m)[c]);
    }
    // The mean divides by the largest coverage channel, and a peak at or below 0.0001 (or NaN)
    // means nothing is covered. Encoded averages of 0.3, 0.2, 0.1 under a peak of 0.5 give 0.6,
    // 0.4, 0.2.
    const double peak = std::max({coverage[0], coverage[1], coverage[2]});
    if (!(peak > 0.0001)) return std::nullopt;
    std::array<double, 3> mean;
    for (std::size_t c = 0; c < 3; ++c) mean[c] = weighted[c] / peak;
    return mean;
}

image::Rgba MaskOverlay::highlightColorFor(const std::optional<std::array<double, 3>>& mean) {
    // Warmth is the mean of red and green minus blue: 0.6, 0.4, 0.2 gives 0.5 - 0.2 = 0.3. Above
    // highlightWarmThreshold the cool colour is used, and no mean gives the default colour.
    if (mean && ((*mean)[0] + (*mean)[1]) * 0.5 - (*mean)[2] > highlightWarmThreshold) return highlightColorCool;
    return highlightColor;
}

image::Rgba MaskOverlay::adaptiveHighlightColor(const image::Image& content, const image::Image& mask,
                                                image::RenderContext& context) {
    return highlightColorFor(maskedMeanRGB(content, mask, context));
}

} // namespace vesk
