#pragma once
// The develop engine as the full-resolution tile renderer uses it: the few stages that
// build or draw the developed graph of one photo at its source resolution. Building a
// graph computes no pixels; only the two rasterize steps do, and they stop early (with
// a null bitmap) once `stop` is requested.
//
// Every member may be called from any thread; the renderer calls them from a tile
// task, never the main thread. A failure is an absent result, never an exception.

#include <cstddef>
#include <optional>
#include <stop_token>

#include "Editor/Preview/MaskRasterStore.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Image/Image.h"

namespace vesk {

class FullResTileEngine {
public:
    virtual ~FullResTileEngine() = default;

    // The file at full resolution with `raw` applied; nothing when it yields no image
    // or an empty or infinite one, or once `stop` is requested (the decode gives up
    // between its bands).
    virtual std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) = 0;
    // The whole develop chain in the preview's order: spot input (global chain and
    // locals through `maskRasters`), spots, lens correction, straighten and crop,
    // orientation, and last the light preview deblur (DeblurEngine::previewDeblur).
    virtual image::Image develop(const EditRecipe& recipe, const image::Image& base, const SubjectMasks& subjectMasks,
                                 const MaskImagesByLocal& maskRasters) = 0;
    // The grey coverage of local `localIndex`, evaluated against the global chain and
    // put through the output geometry (lens, crop, orientation) so that it lies over
    // the developed image; nothing when it cannot be built.
    virtual std::optional<image::Image> overlayCoverage(const EditRecipe& recipe, const image::Image& base,
                                                        const SubjectMasks& subjectMasks, std::size_t localIndex) = 0;
    // Scaled down so that the long edge is at most `maxEdge`; never enlarges.
    virtual image::Image downscale(const image::Image& image, double maxEdge) = 0;
    // The whole extent as 8-bit sRGB; null when it cannot be drawn.
    virtual PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) = 0;
    // The same with the mask-overlay tint blended in through `coverage` (same extent).
    virtual PreviewBitmap rasterizeTinted(const image::Image& image, const image::Image& coverage,
                                          std::stop_token stop) = 0;
};

} // namespace vesk
