#pragma once
// The develop engine as the preview coordinator uses it: decoding the preview base,
// building the lazy develop graph, and the pixel work of a preview job. Building a
// graph computes no pixels; only the functions marked "pixels" render.
//
// Threads: graph building runs on the main thread (cheap); decoding runs on the decode
// lanes (two decodes may run at once); the pixel steps run on the render queue. Every member may be called from any
// thread; an implementation guards its own shared state. A failure is an absent
// result, never an exception that the caller has to expect (the coordinator still
// survives one).

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "Editor/Preview/MaskRasterStore.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Preview/RawLensInfo.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Image/Histogram.h"
#include "Platform/Image/Image.h"

namespace vesk {

// Intermediate images the engine hands back while it builds the develop chain:
// `preGlobalCurve` (after the global sliders and HSL, before the tone curve) and
// `localInput` (the whole global chain, before the first local).
using RenderTaps = EditEngine::RenderTaps;

// The global chain and the first `locals` locals of a recipe as one image, marked as the
// intermediate the render context keeps, with the global chain's taps; `builtWith` is the
// engine's own note of what else went into it.
struct SpotInputPrefix {
    int locals = 0;
    image::Image image;
    RenderTaps taps;
    std::shared_ptr<const void> builtWith;
};

class PreviewEngine {
public:
    virtual ~PreviewEngine() = default;

    // --- Decoding (decode lanes) --------------------------------------------------
    virtual std::optional<RawLensInfo> lensInfo(const FileURL& url) = 0;
    // The file at full resolution with `raw` applied; nothing when it yields no image
    // or an empty or infinite one, or when `stop` was requested (a RAW decode checks it
    // between its bands and gives up early).
    virtual std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) = 0;
    // Scaled down so that the long edge is at most `maxEdge`; never enlarges.
    virtual image::Image downscale(const image::Image& decoded, double maxEdge) = 0;
    // Pixels: renders `image` once so that its cached intermediate holds pixels; false
    // when the render fails or `stop` was requested (nothing half-rendered is cached).
    virtual bool warm(const image::Image& image, std::stop_token stop) = 0;

    // --- Graph building (main thread) ----------------------------------------------
    // Global chain, then every active local blended through its mask. `precomputed`
    // masks win over building a mask from its definition. With `taps`, the engine
    // fills them in. `cacheBoundary` n marks the image after the n-th local as cached.
    virtual image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded,
                                         const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                         RenderTaps* taps, std::optional<int> cacheBoundary) = 0;
    // renderSpotInput without a cache boundary for a stream of builds of one preview:
    // `keeper` marks what did not change since the previous build as kept between renders
    // (see StageKeeper). Pixels are the same as renderSpotInput's. By default the keeper is
    // not consulted.
    virtual image::Image renderSpotInputKeeping(const EditRecipe& recipe, const image::Image& decoded,
                                                const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                                RenderTaps* taps, StageKeeper& keeper) {
        (void)keeper;
        return renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, std::nullopt);
    }
    // The same in two parts around the prefix boundary `locals` (1 <= locals <= number of
    // locals), so that a prefix that did not change is built once: spotInputPrefix builds
    // the global chain and the first `locals` locals, marked cached, with every tap;
    // spotInputAfter builds the remaining locals of `recipe` on top of `prefix`. The
    // caller vouches that `prefix` came from this recipe's global chain and first locals
    // with the same base, subject masks and precomputed masks; the engine builds the
    // whole chain again when what it noted in `builtWith` changed. Together they give
    // what renderSpotInput gives with the same boundary.
    virtual SpotInputPrefix spotInputPrefix(const EditRecipe& recipe, const image::Image& decoded,
                                            const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                            int locals) = 0;
    virtual image::Image spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe& recipe,
                                        const image::Image& decoded, const SubjectMasks& subjectMasks,
                                        const MaskImagesByLocal* precomputed) = 0;
    // The effective grey mask of local `localIndex` against `content`, in the photo's
    // geometry; nothing when it cannot be built.
    virtual std::optional<image::Image> maskCoverage(const EditRecipe& recipe, const image::Image& content,
                                                     const SubjectMasks& subjectMasks, std::size_t localIndex) = 0;
    // The combined grey mask of one local over `extent`.
    virtual image::Image maskImage(const LocalAdjustment& local, const image::Rect& extent, const image::Image& content,
                                   const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus) = 0;
    // Lens correction, crop with straighten, orientation: the output geometry of a
    // mask overlay.
    virtual image::Image outputGeometry(const EditRecipe& recipe, const image::Image& image) = 0;
    // The tail of the chain after the spot input: spots, lens correction, straighten
    // and crop, orientation, and last the light preview deblur of the recipe.
    virtual image::Image tail(const EditRecipe& recipe, const image::Image& spotInput) = 0;

    // --- Pixels (render queue, tile tasks) ------------------------------------------
    // The whole extent as 8-bit sRGB; null when it cannot be rendered or `stop` was
    // requested (checked between the render's tiles, so a superseded render ends early:
    // a tile job moved on from, or a full-size preview frame a drag moved on from).
    virtual PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) = 0;
    // `finalImage` with the overlay tint blended in through `coverage`, rendered; null
    // when it cannot be rendered or `stop` was requested.
    virtual PreviewBitmap tintOverlay(const image::Image& finalImage, const image::Image& coverage,
                                      std::stop_token stop) = 0;
    // Histogram of the pixels whose mask value reaches 128; nothing when a render fails.
    virtual std::optional<image::HistogramData> maskedHistogram(const image::Image& image,
                                                                const image::Image& mask) = 0;
    // Histogram of the whole image; nothing when it cannot be rendered, the empty
    // histogram when its pixels cannot be read.
    virtual std::optional<image::HistogramData> globalHistogram(const image::Image& image) = 0;

    // A new, empty mask-raster cache holding at most `capacity` rasters.
    virtual std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t capacity) = 0;

    // Lets go of the intermediates kept between renders (the base's warmed pixels, kept
    // prefixes and stages) but those made from `base` (all of them without one): what
    // was kept of another base holds that base's whole graph, its full-size decode
    // included. Main thread; by default nothing is kept.
    virtual void releaseKeptIntermediates(const std::optional<image::Image>& base) { (void)base; }
};

} // namespace vesk
