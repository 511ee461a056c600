#pragma once
// The tile stages on the preview's develop engine, so that tiles, preview and before
// image share one graph builder and differ only in region and scale.

#include <memory>

#include "Editor/Preview/PreviewEngine.h"
#include "Editor/Tiles/FullResTileEngine.h"

namespace vesk {

class PreviewEngineTileEngine final : public FullResTileEngine {
public:
    explicit PreviewEngineTileEngine(std::shared_ptr<PreviewEngine> engine) : engine_(std::move(engine)) {}

    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) override;
    image::Image develop(const EditRecipe& recipe, const image::Image& base, const SubjectMasks& subjectMasks,
                         const MaskImagesByLocal& maskRasters) override;
    std::optional<image::Image> overlayCoverage(const EditRecipe& recipe, const image::Image& base,
                                                const SubjectMasks& subjectMasks, std::size_t localIndex) override;
    image::Image downscale(const image::Image& image, double maxEdge) override;
    PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) override;
    PreviewBitmap rasterizeTinted(const image::Image& image, const image::Image& coverage,
                                  std::stop_token stop) override;

private:
    std::shared_ptr<PreviewEngine> engine_;
};

} // namespace vesk
