/*
 * Implements the tile engine by passing each call to the `engine_` member. Develop runs the spot
 * input with the precomputed mask rasters and then the tail of the chain. Overlay coverage is
 * evaluated against the tapped local input and mapped through the output geometry.
 */
#include "Editor/Tiles/PreviewEngineTileEngine.h"

namespace vesk {

std::optional<image::Image> PreviewEngineTileEngine::decode(const FileURL& url, const RAWParams& raw,
                                                            std::stop_token stop) {
    return engine_->decode(url, raw, std::move(stop));
}

image::Image PreviewEngineTileEngine::develop(const EditRecipe& recipe, const image::Image& base,
                                              const SubjectMasks& subjectMasks, const MaskImagesByLocal& maskRasters) {
    // Rasters are passed and no taps are requested; `tail` applies the stages after the spot
    // input.
    image::Image spotInput = engine_->renderSpotInput(recipe, base, subjectMasks, &maskRasters, nullptr, std::nullopt);
    return engine_->tail(recipe, spotInput);
}

std::optional<image::Image> PreviewEngineTileEngine::overlayCoverage(const EditRecipe& recipe, const image::Image& base,
                                                                     const SubjectMasks& subjectMasks,
                                                                     std::size_t localIndex) {
    // The global chain is the content the coverage is evaluated against.
    RenderTaps taps;
    // No rasters are passed, but taps are. The tapped local input is the content when present,
    // otherwise the spot input.
    image::Image spotInput = engine_->renderSpotInput(recipe, base, subjectMasks, nullptr, &taps, std::nullopt);
    const image::Image& content = taps.localInput ? *taps.localInput : spotInput;
    auto coverage = engine_->maskCoverage(recipe, content, subjectMasks, localIndex);
    if (!coverage) return std::nullopt;
    // The output geometry places the coverage over the developed image, the same frame the
    // renderer crops with.
    return engine_->outputGeometry(recipe, *coverage);
}

image::Image PreviewEngineTileEngine::downscale(const image::Image& image, double maxEdge) {
    return engine_->downscale(image, maxEdge);
}

PreviewBitmap PreviewEngineTileEngine::rasterize(const image::Image& image, std::stop_token stop) {
    // A stop requested before drawing returns a null bitmap without starting to rasterize.
    if (stop.stop_requested()) return nullptr;
    return engine_->rasterize(image, stop);
}

PreviewBitmap PreviewEngineTileEngine::rasterizeTinted(const image::Image& image, const image::Image& coverage,
                                                       std::stop_token stop) {
    if (stop.stop_requested()) return nullptr;
    return engine_->tintOverlay(image, coverage, stop);
}

} // namespace vesk
