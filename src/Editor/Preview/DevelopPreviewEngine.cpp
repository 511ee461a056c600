/*
 * Implements the preview engine by forwarding each step to the develop engine, passing the held
 * stages as the chain context and rendering or binning through RAWPipeline's shared render
 * context. Full-size decoding, downscaling, spot input (whole, with a stage keeper, or split after
 * a number of locals), output geometry and the tail build images; rasterize, tintOverlay and warm
 * turn them into RGBA8 bitmaps under the caller's stop token. Histograms read RGBA buffers from
 * the same context, and each mask raster store wraps its own MaskRasterCache. The stages pointer
 * is the only state, checked non-null at construction.
 */
#include "Editor/Preview/DevelopPreviewEngine.h"

#include <stdexcept>

#include "Engine/Develop/Crop.h"
#include "Engine/Develop/PreviewDeblur.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/MaskRender/MaskOverlay.h"
#include "Engine/MaskRender/MaskRasterCache.h"
#include "Engine/MaskRender/Masks.h"
#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

namespace {

// The preview's view of a mask raster cache: the cache itself, rendering with the
// shared context.
class DevelopMaskRasterStore final : public MaskRasterStore {
public:
    // The capacity goes straight to the cache.
    explicit DevelopMaskRasterStore(std::size_t capacity) : cache_(capacity) {}

    void clear() override { cache_.clear(); }

    Lookup lookup(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                  const SubjectMasks& subjectMasks, const SubjectTokens& tokens,
                  const SubjectRenderFocus& renderFocus) override {
        MaskRasterCache::LookupResult found = cache_.lookup(locals, extent, subjectMasks, tokens, renderFocus);
        // Hits and misses are moved unchanged into the store's own result type.
        return Lookup{std::move(found.hits), std::move(found.misses)};
    }

    MaskImagesByLocal precompute(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                                 const SubjectMasks& subjectMasks, const SubjectTokens& tokens,
                                 const SubjectRenderFocus& renderFocus, std::stop_token stop) override {
        // Renders through the shared context under the caller's stop token; only the masks of the
        // cache's result are returned.
        return cache_.precompute(locals, extent, subjectMasks, tokens, renderFocus, RAWPipeline::context(), stop).masks;
    }

private:
    MaskRasterCache cache_;
};

// The whole extent through the shared context, as RAWPipeline::renderBitmap draws it,
// but with the caller's stop token, which the context checks between tiles.
PreviewBitmap rendered(const image::Image& image, std::stop_token stop) {
    const auto region = image::RenderContext::wholeRegion(image);
    // An empty region gives a null bitmap rather than a zero-size one.
    if (region.isEmpty()) return nullptr;
    auto bitmap = RAWPipeline::context().renderRgba8(image, region, image::AlphaMode::Premultiplied, stop);
    // A stopped or failed render also gives nullptr, so callers test a single condition.
    if (!bitmap) return nullptr;
    // Wrapped as a shared const bitmap so it can be passed around by pointer.
    return std::make_shared<const image::Rgba8Bitmap>(std::move(*bitmap));
}

} // namespace

DevelopPreviewEngine::DevelopPreviewEngine(std::shared_ptr<const DevelopStages> stages) : stages_(std::move(stages)) {
    // Construction fails outright instead of leaving an engine whose every chain would dereference
    // a null pointer.
    if (!stages_) throw std::invalid_argument("DevelopPreviewEngine needs its develop stages");
}

std::optional<RawLensInfo> DevelopPreviewEngine::lensInfo(const FileURL& url) { return RAWPipeline::lensInfo(url); }

std::optional<image::Image> DevelopPreviewEngine::decode(const FileURL& url, const RAWParams& raw,
                                                         std::stop_token stop) {
    // Full resolution: the coordinator reports the source's pixel size from it.
    RAWPipeline::DecodeOptions options;
    // The stop token moves into the decode options, so the decode itself can be cancelled.
    options.stop = std::move(stop);
    auto decoded = RAWPipeline::decode(url, raw, options);
    // One picture after another, with no end in sight: what this decode freed into the
    // allocator's heaps goes back now, or browsing a folder would creep up by gigabytes.
    memory::giveBackFreedHeapMemory();
    // Heap memory is given back even when the decode failed or was stopped.
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

image::Image DevelopPreviewEngine::downscale(const image::Image& decoded, double maxEdge) {
    return RAWPipeline::downscale(decoded, maxEdge);
}

bool DevelopPreviewEngine::warm(const image::Image& image, std::stop_token stop) {
    // The shared context keeps a cache boundary's pixels even when the boundary is the
    // rendered image itself, so one plain render leaves the marked base in it; a
    // stopped render stores nothing.
    return rendered(image, std::move(stop)) != nullptr;
}

image::Image DevelopPreviewEngine::renderSpotInput(const EditRecipe& recipe, const image::Image& decoded,
                                                   const SubjectMasks& subjectMasks,
                                                   const MaskImagesByLocal* precomputed, RenderTaps* taps,
                                                   std::optional<int> cacheBoundary) {
    // The cache boundary passes through untouched; the chain context carries only the stages.
    return EditEngine::renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, cacheBoundary,
                                       EditEngine::ChainContext{*stages_});
}

image::Image DevelopPreviewEngine::renderSpotInputKeeping(const EditRecipe& recipe, const image::Image& decoded,
                                                          const SubjectMasks& subjectMasks,
                                                          const MaskImagesByLocal* precomputed, RenderTaps* taps,
                                                          StageKeeper& keeper) {
    // The same chain with no cache boundary, and the keeper handed to the chain context.
    return EditEngine::renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, std::nullopt,
                                       EditEngine::ChainContext{*stages_, nullptr, &keeper});
}

SpotInputPrefix DevelopPreviewEngine::spotInputPrefix(const EditRecipe& recipe, const image::Image& decoded,
                                                      const SubjectMasks& subjectMasks,
                                                      const MaskImagesByLocal* precomputed, int locals) {
    // The prefix records the local count, the decoded image and the stages pointer it was built
    // with.
    SpotInputPrefix prefix{locals, decoded, {}, stages_};
    // The prefix's own taps are filled while its image is built, before the prefix is returned by
    // value.
    prefix.image = EditEngine::spotInputPrefix(recipe, decoded, subjectMasks, precomputed, &prefix.taps, locals,
                                               EditEngine::ChainContext{*stages_});
    return prefix;
}

image::Image DevelopPreviewEngine::spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe& recipe,
                                                  const image::Image& decoded, const SubjectMasks& subjectMasks,
                                                  const MaskImagesByLocal* precomputed) {
    const EditEngine::ChainContext context{*stages_};
    // A prefix built with other hooks (another engine's) would have other local stages.
    if (prefix.builtWith != stages_)
        return EditEngine::renderSpotInput(recipe, decoded, subjectMasks, precomputed, nullptr, prefix.locals, context);
    return EditEngine::spotInputAfterPrefix(recipe, prefix.image, prefix.locals, subjectMasks, precomputed, context);
}

std::optional<image::Image> DevelopPreviewEngine::maskCoverage(const EditRecipe& recipe, const image::Image& content,
                                                               const SubjectMasks& subjectMasks,
                                                               std::size_t localIndex) {
    auto build =
        MaskOverlay::coverageInContentSpace(recipe, content, subjectMasks, static_cast<std::ptrdiff_t>(localIndex));
    // A failed build and a cancelled one both give nullopt.
    if (!build || build->cancelled) return std::nullopt;
    return std::move(build->mask);
}

image::Image DevelopPreviewEngine::maskImage(const LocalAdjustment& local, const image::Rect& extent,
                                             const image::Image& content, const SubjectMasks& subjectMasks,
                                             const SubjectRenderFocus& renderFocus) {
    // The chain's own mask hook, so the backdrop counts exactly the pixels the local
    // stage blends through.
    if (stages_->maskImage) {
        // A hook that fails or is cancelled falls through to the black mask, as does a missing
        // hook.
        if (auto build = stages_->maskImage(local, extent, subjectMasks, renderFocus, content);
            build && !build->cancelled)
            return std::move(build->mask);
    }
    return Masks::black(extent);
}

image::Image DevelopPreviewEngine::outputGeometry(const EditRecipe& recipe, const image::Image& image) {
    // The recipe's crop is applied through Crop::apply as the step registerToDisplay uses.
    return MaskOverlay::registerToDisplay(
        image, recipe, [](const image::Image& input, const CropSpec& crop) { return Crop::apply(crop, input); });
}

image::Image DevelopPreviewEngine::tail(const EditRecipe& recipe, const image::Image& spotInput) {
    const image::Image finished = EditEngine::finishRender(recipe, spotInput, EditEngine::ChainContext{*stages_});
    // The preview deblur runs on the finished chain with the recipe's deblur settings.
    return DeblurEngine::previewDeblur(finished, recipe.deblur);
}

PreviewBitmap DevelopPreviewEngine::rasterize(const image::Image& image, std::stop_token stop) {
    return rendered(image, stop);
}

PreviewBitmap DevelopPreviewEngine::tintOverlay(const image::Image& finalImage, const image::Image& coverage,
                                                std::stop_token stop) {
    // The tint uses MaskOverlay's fixed colour and opacity; the tinted image is then rasterized
    // like any other.
    return rendered(MaskOverlay::tint(finalImage, coverage, MaskOverlay::tintColor, MaskOverlay::tintOpacity), stop);
}

std::optional<image::HistogramData> DevelopPreviewEngine::maskedHistogram(const image::Image& image,
                                                                          const image::Image& mask) {
    auto& context = RAWPipeline::context();
    // Both images are read through the same shared context.
    auto pixels = image::Histogram::rgbaBuffer(image, context);
    auto maskPixels = image::Histogram::rgbaBuffer(mask, context);
    // If either buffer cannot be read there is no histogram.
    if (!pixels || !maskPixels) return std::nullopt;
    // A mask sampled to another size cannot be laid over the image: count every pixel.
    if (maskPixels->pixels.size() != pixels->pixels.size())
        return image::Histogram::binBuffer(pixels->pixels, std::nullopt, 0);
    // Here the mask buffer has as many values as the image buffer and is passed as a byte span.
    return image::Histogram::binBuffer(pixels->pixels, std::span<const std::uint8_t>(maskPixels->pixels), 128);
}

std::optional<image::HistogramData> DevelopPreviewEngine::globalHistogram(const image::Image& image) {
    auto pixels = image::Histogram::rgbaBuffer(image, RAWPipeline::context());
    if (!pixels) return std::nullopt;
    // No mask: every pixel is counted.
    return image::Histogram::binBuffer(pixels->pixels, std::nullopt, 0);
}

std::shared_ptr<MaskRasterStore> DevelopPreviewEngine::makeMaskRasterStore(std::size_t capacity) {
    // Each call makes a new store with its own cache.
    return std::make_shared<DevelopMaskRasterStore>(capacity);
}

void DevelopPreviewEngine::releaseKeptIntermediates(const std::optional<image::Image>& base) {
    // A missing base is passed as a default-constructed image.
    RAWPipeline::context().clearCacheExceptFrom(base ? *base : image::Image());
}

} // namespace vesk
