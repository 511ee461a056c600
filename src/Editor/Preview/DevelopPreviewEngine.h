#pragma once
// The preview's develop engine over the real one. Every stage is the engine's own:
// RAWPipeline decodes, scales and names the lens; EditEngine builds the develop chain
// (the one builder that tiles and export use too) with its taps, cache boundary and
// tail; MaskRender builds mask coverage, local masks, the overlay tint and the mask
// raster cache; Platform/Image renders and bins histograms. Everything renders with
// the shared render context, so the base's cached intermediate and the prefix
// boundary are found again by later renders.
//
// Stateless apart from its hooks; callable from any thread.

#include <memory>

#include "Editor/Preview/PreviewEngine.h"
#include "Engine/Develop/DevelopStages.h"

namespace vesk {

class DevelopPreviewEngine : public PreviewEngine {
public:
    // `stages`: the hooks every chain runs with (the composition root's, shared with the
    // exports). Throws std::invalid_argument when there are none.
    explicit DevelopPreviewEngine(std::shared_ptr<const DevelopStages> stages);

    std::optional<RawLensInfo> lensInfo(const FileURL& url) override;
    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) override;
    image::Image downscale(const image::Image& decoded, double maxEdge) override;
    bool warm(const image::Image& image, std::stop_token stop) override;

    image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded,
                                 const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                 RenderTaps* taps, std::optional<int> cacheBoundary) override;
    image::Image renderSpotInputKeeping(const EditRecipe& recipe, const image::Image& decoded,
                                        const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                        RenderTaps* taps, StageKeeper& keeper) override;
    // The prefix notes the hooks it was built with.
    SpotInputPrefix spotInputPrefix(const EditRecipe& recipe, const image::Image& decoded,
                                    const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                    int locals) override;
    image::Image spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe& recipe, const image::Image& decoded,
                                const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed) override;
    std::optional<image::Image> maskCoverage(const EditRecipe& recipe, const image::Image& content,
                                             const SubjectMasks& subjectMasks, std::size_t localIndex) override;
    image::Image maskImage(const LocalAdjustment& local, const image::Rect& extent, const image::Image& content,
                           const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus) override;
    image::Image outputGeometry(const EditRecipe& recipe, const image::Image& image) override;
    image::Image tail(const EditRecipe& recipe, const image::Image& spotInput) override;

    PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) override;
    PreviewBitmap tintOverlay(const image::Image& finalImage, const image::Image& coverage,
                              std::stop_token stop) override;
    std::optional<image::HistogramData> maskedHistogram(const image::Image& image, const image::Image& mask) override;
    std::optional<image::HistogramData> globalHistogram(const image::Image& image) override;

    // A MaskRasterCache that renders with the shared context.
    std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t capacity) override;
    // Drops what the shared context keeps but what was made from `base`.
    void releaseKeptIntermediates(const std::optional<image::Image>& base) override;

private:
    const std::shared_ptr<const DevelopStages> stages_;
};

} // namespace vesk
