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
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Engine/Retouch/KernelNode.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Simd.h"

namespace vesk::EditEngine {

using image::Image;
using Kind = DevelopIssue::Kind;

namespace {

// Keeps the installed hooks alive for the duration of one call.
struct Hooks {
    std::shared_ptr<const DevelopStages> owned;
    const DevelopStages* stages;
    DevelopDiagnostics* diagnostics;

    explicit Hooks(const ChainContext& c)
        : owned(c.stages ? nullptr : DevelopStages::installed()), stages(c.stages ? c.stages : owned.get()),
          diagnostics(c.diagnostics) {}
    void report(Kind kind, std::string subject, std::string detail = {}) const {
        if (diagnostics) diagnostics->add(kind, std::move(subject), std::move(detail));
    }
};

std::string describe(const CubeLUT::LoadError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Error>) {
                return std::string(errorCodeName(e.code)) + (e.message.empty() ? "" : " (" + e.message + ")");
            } else {
                switch (e.kind) {
                case CubeLUT::ParseError::Kind::wrongEntryCount:
                    return "wrong entry count: expected " + std::to_string(e.expected) + ", got " +
                           std::to_string(e.got);
                case CubeLUT::ParseError::Kind::oneDimensionalNotSupported: return "one-dimensional table";
                case CubeLUT::ParseError::Kind::missingOrBadSize: return "missing or bad size";
                case CubeLUT::ParseError::Kind::badDomain: return "domain is not a number or has no width";
                }
                return "invalid table";
            }
        },
        error);
}

// The per-pixel operations that turn `from` into `to`, when `to` is a chain of
// single-input point nodes over `from`, in the order the evaluator would apply them
// (a decode straight before an encode dropped, as it drops them), with the nodes that
// own their parameters; nothing when some node on the way is not such a point node.
struct PointChain {
    std::vector<image::PointOp> ops;
    std::vector<image::NodePtr> owners;
};
std::optional<PointChain> pointChainBetween(const Image& from, const Image& to) {
    std::vector<image::NodePtr> nodes; // from `to` back towards `from`
    for (image::NodePtr n = to.node(); n != from.node(); n = n->inputs().front()) {
        if (!n || n->role() != image::NodeRole::Point || n->inputs().size() != 1) return std::nullopt;
        nodes.push_back(n);
    }
    PointChain chain;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        std::span<const image::PointOp> ops = (*it)->pointOps();
        if (!ops.empty() && ops.front().fn == image::srgbEncodeRow && !chain.ops.empty() &&
            chain.ops.back().fn == image::srgbDecodeRow) {
            chain.ops.pop_back();
            ops = ops.subspan(1);
        }
        for (const image::PointOp& op : ops)
            if (op.fn) chain.ops.push_back(op);
        chain.owners.push_back(*it);
    }
    return chain;
}

// Where a local's mask comes from inside its blend: a grey image, or a kernel rendered
// in the blend itself (no grey image is made at all).
struct InsideMask {
    std::optional<Image> image;
    std::shared_ptr<const LocalMaskKernel> kernel;
};

// The graph's blend with a mask, over n pixels: o = b + (a - b) × clamp(k). Pixels
// whose weight is 0 keep b. `o` may be `b` itself (each pixel is read before it is
// written); otherwise it already holds b.
#if VESK_SIMD_AVX2
// Eight pixels at a time, each lane exactly the scalar arithmetic below; a block that
// selects nothing is left as it is.
VESK_AVX2 int blendBlocks(float* o, const float* b, const float* a, const float* k, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    // The weights of pixels 2q and 2q + 1, each in the four lanes of its pixel.
    const __m256i spread[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                               _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 kv = _mm256_loadu_ps(k + i);
        // std::clamp(k, 0, 1): k < 0 gives 0, 1 < k gives 1, otherwise (NaN too) k.
        const __m256 w8 = _mm256_blendv_ps(_mm256_blendv_ps(kv, one, _mm256_cmp_ps(one, kv, _CMP_LT_OQ)), zero,
                                           _mm256_cmp_ps(kv, zero, _CMP_LT_OQ));
        if (_mm256_movemask_ps(_mm256_cmp_ps(w8, zero, _CMP_GT_OQ)) == 0) continue;
        for (int q = 0; q < 4; ++q) {
            const __m256 w = _mm256_permutevar8x32_ps(w8, spread[q]);
            const std::ptrdiff_t p = 4 * std::ptrdiff_t(i + 2 * q);
            const __m256 bv = _mm256_loadu_ps(b + p), av = _mm256_loadu_ps(a + p);
            const __m256 blended = _mm256_add_ps(bv, _mm256_mul_ps(_mm256_sub_ps(av, bv), w));
            _mm256_storeu_ps(o + p, _mm256_blendv_ps(bv, blended, _mm256_cmp_ps(w, zero, _CMP_GT_OQ)));
        }
    }
    return i;
}

// The first selected pixel (k > 0) at or after i, or n.
VESK_AVX2 int nextSelectedAvx2(const float* k, int i, int n) {
    const __m256 zero = _mm256_setzero_ps();
    for (; i + 8 <= n; i += 8)
        if (const int m = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(k + i), zero, _CMP_GT_OQ)))
            return i + __builtin_ctz(unsigned(m));
    for (; i < n; ++i)
        if (k[i] > 0) return i;
    return n;
}
#endif

int nextSelected(const float* k, int i, int n) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) return nextSelectedAvx2(k, i, n);
#endif
    while (i < n && !(k[i] > 0)) ++i;
    return i;
}

void blendRun(float* o, const float* b, const float* a, const float* k, int n) {
    int i = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) i = blendBlocks(o, b, a, k, n);
#endif
    for (; i < n; ++i) {
        const float w = std::clamp(k[i], 0.0f, 1.0f);
        if (!(w > 0)) continue;
        for (int c = 0; c < 4; ++c) o[4 * i + c] = b[4 * i + c] + (a[4 * i + c] - b[4 * i + c]) * w;
    }
}

// Unselected pixels between two selected ones that are still adjusted with them, so a
// ragged mask does not split a row into runs too short to adjust efficiently.
constexpr int kBridgedGap = 16;

#if VESK_SIMD_AVX2
VESK_AVX2 int runEndAvx2(const float* k, int start, int n) {
    const __m256 zero = _mm256_setzero_ps();
    int last = start, i = start + 1;
    for (; i + 8 <= n && i - last <= kBridgedGap; i += 8) {
        const int m = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(k + i), zero, _CMP_GT_OQ));
        if (m == 0) continue;
        // Selected pixels inside a block are less than a gap apart: only the first can be too far.
        if (i + __builtin_ctz(unsigned(m)) - last > kBridgedGap) return last;
        last = i + 31 - __builtin_clz(unsigned(m));
    }
    for (; i < n && i - last <= kBridgedGap; ++i)
        if (k[i] > 0) last = i;
    return last;
}
#endif

// The last pixel of the run that starts with the selected pixel `start`: the last
// selected one before a gap of more than kBridgedGap unselected pixels (or the row's end).
int runEnd(const float* k, int start, int n) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) return runEndAvx2(k, start, n);
#endif
    int last = start;
    for (int i = start + 1; i < n && i - last <= kBridgedGap; ++i)
        if (k[i] > 0) last = i;
    return last;
}

// A plane of floats for the calling thread, reused from call to call with its old
// contents (whoever takes it writes every value it reads).
float* threadScratch(std::size_t floats, std::vector<float>& fallback) {
    // Planes beyond a few tiles (a stage asked for a wide region) are not kept.
    constexpr std::size_t kKept = std::size_t(1) << 20;
    thread_local std::vector<float> kept;
    std::vector<float>& v = floats <= kKept ? kept : fallback;
    if (v.size() < floats) v.resize(floats);
    return v.data();
}

// `running` with `adjusted` blended in through the mask inside `support`, where the mask
// can be non-zero; outside it the pixels of `running` are copied through. As a general
// node it asks its adjusted and mask inputs for the support part of each tile only, so
// the local's stages and its mask are computed there alone, after any neighbourhood
// filter among them has read its real surroundings; a plain blend would be evaluated,
// and its inputs loaded, over every tile of the picture. A range restriction given as
// `refine` is measured here on `running`'s pixels, which the node reads anyway, instead
// of as a selectivity image multiplied into the mask.
Image blendedInside(const Image& running, const Image& adjusted, const InsideMask& mask, const image::Rect& support,
                    const RangeMaskSpec& restriction, std::optional<RangeMaskProcessor::RowRefiner> refine) {
    const image::Rect e = running.extent();
    const image::IRect s = support.isNull() ? image::IRect{} : image::pixelBounds(support.intersected(e));
    if (s.isEmpty()) return running;
    // Per-pixel adjustments are applied here, to the pixels the mask selects, instead of
    // being computed over the whole support as an image of their own.
    std::optional<PointChain> inlined = pointChainBetween(running, adjusted);
    auto chain = inlined ? std::make_shared<const PointChain>(std::move(*inlined)) : nullptr;
    KernelNodeSpec spec;
    spec.kind = "blendInside";
    spec.extent = e;
    // Input 1 is the adjusted image, or the running image again when the adjustments
    // are applied here, so mask inputs always start at 2.
    spec.inputs = {running.node(), chain ? running.node() : adjusted.node()};
    if (mask.image) spec.inputs.push_back(mask.image->node());
    if (mask.kernel)
        for (const auto& r : mask.kernel->rasters)
            if (r) spec.inputs.push_back(r->node());
    image::Hasher h = image::nodeHasher("blendInside", spec.inputs);
    h.add(s.x0).add(s.y0).add(s.x1).add(s.y1);
    if (chain) h.add(adjusted.node()->digest());
    if (mask.kernel) h.add(mask.kernel->digest);
    h.add(refine.has_value());
    if (refine) RangeMaskProcessor::addToHash(h, restriction);
    spec.digest = addExtent(h, e).finish();
    const std::shared_ptr<const LocalMaskKernel> kernel = mask.kernel;
    spec.inputRegion = [s, kernel, inlineAdjustments = chain != nullptr](std::size_t input, const image::IRect& out) {
        if (input == 1 && inlineAdjustments) return image::IRect{};
        if (input > 0) return out.intersected(s);
        // The kernel measures the running image (its content) where it renders.
        return kernel ? out.united(kernel->contentRegion(out.intersected(s))) : out;
    };
    // The blend reads each running pixel before it writes the same place, and the mask
    // kernel reads its neighbourhood before any row is written, so it may render over
    // the running image's own tile instead of copying it.
    spec.inPlaceInput = 0;
    spec.render = [s, kernel, chain, refine = std::move(refine)](const image::IRect& region,
                                                                 std::span<const image::TileView> in,
                                                                 const image::TileSpan& out) {
        const image::IRect inside = region.intersected(s);
        const std::size_t rowBytes = std::size_t(region.width()) * 4 * sizeof(float);
        const int n = std::max(inside.width(), 0);
        // Every value of the mask plane is written before it is read: by the kernel, or
        // row by row from the mask image.
        std::vector<float> largeCoverage;
        float* coverage = inside.isEmpty() ? nullptr : threadScratch(std::size_t(inside.area()), largeCoverage);
        std::vector<float> adjustedRow;
        if (kernel && !inside.isEmpty()) kernel->render(inside, in[0], in.subspan(2), coverage, n);
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            const float* running = in[0].at(region.x0, y);
            if (d != running) std::memcpy(d, running, rowBytes);
            if (inside.isEmpty() || y < inside.y0 || y >= inside.y1) continue;
            const float* b = in[0].at(inside.x0, y);
            float* k = coverage + std::ptrdiff_t(y - inside.y0) * n;
            if (!kernel) {
                const float* m = in[2].at(inside.x0, y);
                for (int i = 0; i < n; ++i) k[i] = m[4 * i];
            }
            // The mask times the selectivity, as the graph's multiply of the two gives it.
            if (refine) (*refine)(b, n, k);
            float* o = out.at(inside.x0, y);
            if (!chain) {
                // Input 1 holds pixels only when the adjustments are not applied here.
                blendRun(o, b, in[1].at(inside.x0, y), k, n);
                continue;
            }
            // Runs of selected pixels (short gaps bridged), adjusted in a scratch row.
            for (int i = 0; i < n;) {
                i = nextSelected(k, i, n);
                if (i == n) break;
                const int start = i;
                const int last = runEnd(k, start, n);
                const int count = last + 1 - start;
                // The first operation reads the running pixels where they are.
                const float* adjusted = b + 4 * start;
                if (!chain->ops.empty()) {
                    adjustedRow.resize(std::size_t(count) * 4);
                    const float* src[1] = {adjusted};
                    for (const image::PointOp& op : chain->ops) {
                        op.fn(op.params, adjustedRow.data(), src, count, inside.x0 + start, y);
                        src[0] = adjustedRow.data();
                    }
                    adjusted = adjustedRow.data();
                }
                blendRun(o + 4 * start, b + 4 * start, adjusted, k + start, count);
                i = last + 1;
            }
        }
    };
    return kernelImage(std::move(spec));
}

// Sliders, HSL, curves and grading: what globals and locals share.
Image renderingStages(const GlobalAdjustments& a, const Image& input, bool rawLumaNR, bool rawColorNR,
                      RenderTaps* taps) {
    Image x = Adjustments::apply(a, input, rawLumaNR, rawColorNR);
    x = ColorStages::applyHSL(a.hsl, x);
    if (taps) taps->preGlobalCurve = x;
    x = ColorStages::applyToneCurve(a.toneCurve, x);
    return ColorStages::applyColorGrading(a.colorGrading, x);
}

Image globalChainWith(const EditRecipe& recipe, const Image& decoded, RenderTaps* taps, const Hooks& hooks) {
    const Image graded = renderingStages(recipe.global, decoded, recipe.rawParams.luminanceNR > 0,
                                         recipe.rawParams.colorNR > 0, taps);
    if (!recipe.lut) return graded;
    // The table is loaded whatever the amount, so a broken file is noticed even at 0.
    auto lut = CubeLUT::load(recipe.lut->path);
    if (!lut) {
        hooks.report(Kind::lutUnavailable, recipe.lut->path, describe(lut.error()));
        return graded;
    }
    const Image looked = ColorStages::applyLUT(*lut, graded);
    return mix(graded, looked.cropped(graded.extent()), recipe.lut->amount);
}

// One local on top of `running`: its stages through its mask, the mask multiplied by
// its range restriction when active.
Image withLocal(const LocalAdjustment& local, const Image& running, const SubjectMasks& subjectMasks,
                const SubjectRenderFocus& focus, const LocalMaskImages* precomputed, const Hooks& hooks) {
    const image::Rect e = running.extent();
    const Image stage = renderingStages(local.adjustment, running, false, false, nullptr);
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

Image spotInputWith(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
                    const LocalMaskImages* precomputed, RenderTaps* taps, std::optional<int> boundary,
                    const Hooks& hooks) {
    Image running = globalChainWith(recipe, decoded, taps, hooks);
    if (taps) taps->localInput = running;
    if (recipe.locals.empty()) return running;

    const SubjectRenderFocus focus = recipeSubjectRenderFocus(recipe);
    const int count = int(recipe.locals.size());
    for (int number = 1; number <= count; ++number) {
        const LocalAdjustment& local = recipe.locals[std::size_t(number - 1)];
        if (local.isActive()) running = withLocal(local, running, subjectMasks, focus, precomputed, hooks);
        if (boundary && *boundary == number) running = running.cached();
    }
    return running;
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
                hooks.report(Kind::spotsSkipped, std::to_string(healed.unmeasuredHeals) + " heals",
                             "drawn as clones");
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

Image globalChain(const EditRecipe& recipe, const Image& decoded, RenderTaps* taps, const ChainContext& context) {
    return globalChainWith(recipe, decoded, taps, Hooks(context));
}

Image localInput(const EditRecipe& recipe, const Image& decoded, const ChainContext& context) {
    return globalChainWith(recipe, decoded, nullptr, Hooks(context));
}

Image renderSpotInput(const EditRecipe& recipe, const Image& decoded, const SubjectMasks& subjectMasks,
                      const LocalMaskImages* precomputedMasks, RenderTaps* taps, std::optional<int> cacheBoundary,
                      const ChainContext& context) {
    return spotInputWith(recipe, decoded, subjectMasks, precomputedMasks, taps, cacheBoundary, Hooks(context));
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
                                             const DevelopStages* stages) {
    auto decoded = RAWPipeline::decode(url, recipe.rawParams);
    if (!decoded) return unexpected(decoded.error());
    DevelopResult result;
    const Hooks hooks(ChainContext{stages, &result.diagnostics});
    SubjectMasks subjectMasks;
    const auto routes = wantedSubjectFoci(recipe);
    if (!routes.empty()) {
        if (hooks.stages->subjectMasks) subjectMasks = hooks.stages->subjectMasks(*decoded, routes);
        for (const auto& route : routes)
            if (!subjectMasks.raster(route))
                hooks.report(Kind::visionRasterMissing, route.cacheToken());
    }
    result.image = finishWith(recipe, spotInputWith(recipe, *decoded, subjectMasks, nullptr, nullptr, std::nullopt, hooks),
                              hooks);
    return result;
}

} // namespace vesk::EditEngine
