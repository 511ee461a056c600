#include "Engine/Develop/EditEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>
#include <variant>

#include "Engine/Color/CubeLUT.h"
#include "Engine/Develop/Adjustments.h"
#include "Engine/Develop/ColorStages.h"
#include "Engine/Develop/Crop.h"
#include "Engine/Develop/FusedColorLookup.h"
#include "Engine/Develop/LocalBlend.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Platform/Image/Compositing.h"

namespace vesk::EditEngine {

using image::Image;
using Kind = DevelopIssue::Kind;

namespace {

// One call's context. The global chain alone runs no hook, so it has no stages.
struct Hooks {
    const DevelopStages* stages;
    DevelopDiagnostics* diagnostics;
    StageKeeper* keeper;

    explicit Hooks(const ChainContext& c) : stages(&c.stages), diagnostics(c.diagnostics), keeper(c.keeper) {}
    explicit Hooks(DevelopDiagnostics* d) : stages(nullptr), diagnostics(d), keeper(nullptr) {}
    void report(Kind kind, std::string subject, std::string detail = {}) const {
        if (diagnostics) diagnostics->add(kind, std::move(subject), std::move(detail));
    }
};

// The sliders and HSL: the stages before the tone curve, where the chain keeps its
// picture for a drag of the curve and the curve's backdrop reads it.
Image beforeToneCurve(const GlobalAdjustments& a, const Image& input, bool rawLumaNR, bool rawColorNR,
                      RenderTaps* taps, StageKeeper* keeper) {
    Image x = Adjustments::apply(a, input, rawLumaNR, rawColorNR, keeper);
    x = ColorStages::applyHSL(a.hsl, x);
    if (keeper) x = keeper->at(KeptPoint::beforeToneCurve, x);
    if (taps) taps->preGlobalCurve = x;
    return x;
}

// A local's stages: sliders, HSL, curves and grading.
Image renderingStages(const GlobalAdjustments& a, const Image& input) {
    const Image x = ColorStages::applyToneCurve(a.toneCurve, beforeToneCurve(a, input, false, false, nullptr, nullptr));
    return ColorStages::applyColorGrading(a.colorGrading, x);
}

// The global stages: the tone curve, grading and the LUT with its mix as one lookup.
Image globalChainOf(const EditRecipe& recipe, const Image& decoded, RenderTaps* taps, const Hooks& hooks) {
    const GlobalAdjustments& a = recipe.global;
    const Image x = beforeToneCurve(a, decoded, recipe.rawParams.luminanceNR > 0, recipe.rawParams.colorNR > 0, taps,
                                    hooks.keeper);
    FusedColorLookup::ColorSteps steps{a.toneCurve, a.colorGrading, nullptr, 1};
    if (recipe.lut) {
        // The table is loaded whatever the amount, so a broken file is noticed even at 0.
        if (auto lut = CubeLUT::load(recipe.lut->path)) {
            steps.lut = *lut;
            steps.lutAmount = recipe.lut->amount;
        } else {
            hooks.report(Kind::lutUnavailable, recipe.lut->path, CubeLUT::describe(lut.error()));
        }
    }
    return FusedColorLookup::apply(steps, x, hooks.keeper);
}

Image globalChainWith(const EditRecipe& recipe, const Image& decoded, RenderTaps* taps, const Hooks& hooks) {
    const Image x = globalChainOf(recipe, decoded, taps, hooks);
    return hooks.keeper && !recipe.locals.empty() ? hooks.keeper->at(KeptPoint::localInput, x) : x;
}

// One local on top of `running`: its stages through its mask, the mask multiplied by
// its range restriction when active.
Image withLocal(const LocalAdjustment& local, const Image& running, const SubjectMasks& subjectMasks,
                const SubjectRenderFocus& focus, const LocalMaskImages* precomputed, const Hooks& hooks) {
    const image::Rect e = running.extent();
    const Image stage = renderingStages(local.adjustment, running);
    InsideMask mask;
    if (precomputed)
        if (auto it = precomputed->find(local.id); it != precomputed->end()) mask.image = it->second;
    // A mask built here from the local's terms is blended inside its support, where the
    // range restriction can be measured on the pixels the blend reads; a precomputed
    // mask is taken as it is, over the whole extent.
    const bool canBlendInside = !mask.image && hooks.stages->maskSupport;
    const bool restricted = rangeRestrictionActive(local.rangeMask);
    std::optional<RangeMaskProcessor::RowRefiner> refine;
    if (canBlendInside && restricted && hooks.stages->rangeRowRefiner)
        refine = hooks.stages->rangeRowRefiner(local.rangeMask);
    if (canBlendInside && hooks.stages->maskKernel && (!restricted || refine)) {
        LocalMaskKernelBuild build = hooks.stages->maskKernel(local, e, subjectMasks, focus, running);
        for (const auto& d : build.diagnostics) hooks.report(Kind::maskIncomplete, local.id, d.message());
        if (!build.cancelled) {
            // No kernel over an extent without area: the mask is black there.
            if (!build.kernel) return running;
            mask.kernel = std::make_shared<const LocalMaskKernel>(std::move(*build.kernel));
        }
    } else if (!mask.image && hooks.stages->maskImage) {
        if (auto build = hooks.stages->maskImage(local, e, subjectMasks, focus, running)) {
            for (const auto& d : build->diagnostics) hooks.report(Kind::maskIncomplete, local.id, d.message());
            if (!build->cancelled) mask.image = std::move(build->mask);
        }
    }
    if (!mask.image && !mask.kernel) {
        // Without its mask the local would cover the whole picture; leave it out.
        hooks.report(Kind::maskUnavailable, local.id);
        return running;
    }
    if (restricted && !refine) {
        std::optional<Image> selectivity;
        if (hooks.stages->rangeSelectivity) selectivity = hooks.stages->rangeSelectivity(local.rangeMask, running);
        if (selectivity)
            mask.image = image::blend(image::BlendMode::multiply, *selectivity, *mask.image).cropped(e);
        else
            hooks.report(Kind::rangeMaskUnavailable, local.id);
    }
    // Outside the support the mask is 0 and the blend gives `running` there whatever the
    // adjusted pixels, so the branch and the mask (with its range restriction) are only
    // computed inside.
    if (canBlendInside)
        return blendedInside(running, stage, mask, hooks.stages->maskSupport(local, e), local.rangeMask,
                             std::move(refine));
    return image::blendWithMask(stage, running, *mask.image).cropped(e);
}

// The locals numbered first + 1 ... last (from 1) on top of `running`; the image after
// local number `boundary` is marked cached.
Image withLocals(const EditRecipe& recipe, Image running, int first, int last, std::optional<int> boundary,
                 const SubjectMasks& subjectMasks, const LocalMaskImages* precomputed, const Hooks& hooks) {
    if (first >= last) return running;
    const SubjectRenderFocus focus = recipeSubjectRenderFocus(recipe);
    for (int number = first + 1; number <= last; ++number) {
        const LocalAdjustment& local = recipe.locals[std::size_t(number - 1)];
        if (local.isActive()) running = withLocal(local, running, subjectMasks, focus, precomputed, hooks);
        // Locals are numbered from 1, so no boundary is 0 (and no payload is read without one).
        if (boundary.value_or(0) == number) running = running.cached();
    }
    return running;
}

// The global chain and the first `last` locals (all of them by default).
Image spotInputWith(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
                    const LocalMaskImages* precomputed, RenderTaps* taps, std::optional<int> boundary,
                    const Hooks& hooks, std::optional<int> last = std::nullopt) {
    Image running = globalChainWith(recipe, decoded, taps, hooks);
    if (taps) taps->localInput = running;
    return withLocals(recipe, running, 0, last.value_or(int(recipe.locals.size())), boundary, subjectMasks, precomputed,
                      hooks);
}

Image finishWith(const EditRecipe& recipe, const Image& spotInput, const Hooks& hooks) {
    Image x = spotInput;
    if (!recipe.spots.empty()) {
        if (hooks.stages->spotHeal) {
            SpotHealResult healed = hooks.stages->spotHeal(recipe.spots, x);
            x = healed.image;
            if (healed.skippedSpots > 0)
                hooks.report(Kind::spotsSkipped, std::to_string(healed.skippedSpots) + " spots", "cannot be placed");
            if (healed.overBudgetSpots > 0)
                hooks.report(Kind::spotsSkipped, std::to_string(healed.overBudgetSpots) + " spots",
                             "beyond the work budget of the spot stage");
            if (healed.unmeasuredHeals > 0)
                hooks.report(Kind::spotsSkipped, std::to_string(healed.unmeasuredHeals) + " heals", "drawn as clones");
        } else {
            hooks.report(Kind::spotsNotRendered, std::to_string(recipe.spots.size()) + " spots");
        }
    }
    if (!recipe.lens.isNeutral()) {
        if (hooks.stages->lensCorrections) {
            x = hooks.stages->lensCorrections(recipe.lens, x);
        } else {
            hooks.report(Kind::lensNotRendered, {});
        }
    }
    return Crop::apply(recipe.crop, x);
}

} // namespace

bool rangeRestrictionActive(const RangeMaskSpec& r) {
    return r.luminanceLow > 0 || r.luminanceHigh < 1 || (r.colorEnabled && r.colorTarget.has_value());
}

Image mix(const Image& base, const Image& over, double amount) {
    if (!std::isfinite(amount) || amount >= 1) return over;
    if (amount <= 0) return base;
    return image::dissolve(base, over, amount).cropped(base.extent());
}

Image localInput(const EditRecipe& recipe, const Image& decoded, DevelopDiagnostics* diagnostics) {
    return globalChainWith(recipe, decoded, nullptr, Hooks(diagnostics));
}

Image renderSpotInput(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
                      const LocalMaskImages* precomputedMasks, RenderTaps* taps, std::optional<int> cacheBoundary,
                      const ChainContext& context) {
    return spotInputWith(recipe, decoded, subjectMasks, precomputedMasks, taps, cacheBoundary, Hooks(context));
}

Image spotInputPrefix(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
                      const LocalMaskImages* precomputedMasks, RenderTaps* taps, int boundary,
                      const ChainContext& context) {
    return spotInputWith(recipe, decoded, subjectMasks, precomputedMasks, taps, boundary, Hooks(context),
                         std::clamp(boundary, 0, int(recipe.locals.size())));
}

Image spotInputAfterPrefix(const EditRecipe& recipe, const Image& prefix, int boundary,
                           const SubjectMasks& subjectMasks, const LocalMaskImages* precomputedMasks,
                           const ChainContext& context) {
    const int count = int(recipe.locals.size());
    return withLocals(recipe, prefix, std::clamp(boundary, 0, count), count, std::nullopt, subjectMasks,
                      precomputedMasks, Hooks(context));
}

Image finishRender(const EditRecipe& recipe, const Image& spotInput, const ChainContext& context) {
    return finishWith(recipe, spotInput, Hooks(context));
}

Image render(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
             const LocalMaskImages* precomputedMasks, RenderTaps* taps, const ChainContext& context) {
    const Hooks hooks(context);
    return finishWith(recipe, spotInputWith(recipe, decoded, subjectMasks, precomputedMasks, taps, std::nullopt, hooks),
                      hooks);
}

Expected<DevelopResult, Error> renderFromRAW(const EditRecipe& recipe, const std::filesystem::path& url,
                                             const DevelopStages& stages) {
    // The picture is read once, by the render in strips: it need not be held whole.
    RAWPipeline::DecodeOptions options;
    options.rowsOnDemand = true;
    auto decoded = RAWPipeline::decode(url, recipe.rawParams, options);
    if (!decoded) return unexpected(decoded.error());
    DevelopResult result;
    const Hooks hooks(ChainContext{stages, &result.diagnostics});
    SubjectMasks subjectMasks;
    const auto routes = wantedSubjectFoci(recipe);
    if (!routes.empty()) {
        if (hooks.stages->subjectMasks) subjectMasks = hooks.stages->subjectMasks(*decoded, routes);
        for (const auto& route : routes)
            if (!subjectMasks.raster(route)) hooks.report(Kind::visionRasterMissing, route.cacheToken());
    }
    result.image =
        finishWith(recipe, spotInputWith(recipe, *decoded, subjectMasks, nullptr, nullptr, std::nullopt, hooks), hooks);
    return result;
}

} // namespace vesk::EditEngine
