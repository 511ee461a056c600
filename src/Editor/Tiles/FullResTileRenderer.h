#pragma once
// Renders one region of the edited photo at its source resolution: the loupe's zoom
// tile and the crop tile. It decodes the source (or reuses a base decoded by an earlier
// tile), gathers the subject masks the recipe needs at that size, develops the whole
// recipe, optionally tints the selected local's mask, cuts out the region, scales it
// down to the tile edge and draws it. The decoded base and the masks come back with
// the result so that the next tile of the same photo can skip that work.
//
// Stateless and synchronous; called from tile tasks, never the main thread. The render
// stops with nothing as soon as `stop` is requested: before decoding and between every
// costly stage (each subject mask, mask rasters, development, region, scaling, drawing).

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "Editor/Preview/MaskRasterStore.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Tiles/FullResTileEngine.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

// Full-resolution subject masks by route; a present nothing means the route was
// evaluated and gave no mask.
using FullResSubjectMasks = std::unordered_map<VisionMaskRoute, std::optional<image::Image>>;

struct FullResTileRenderer {
    // Computes a subject mask for a route on the full-resolution base; any thread.
    using ResolveSubjectMask = std::function<std::optional<image::Image>(const image::Image&, const VisionMaskRoute&)>;
    // The resolver that asks `provider` (nullptr: the null provider) for one route.
    static ResolveSubjectMask resolverFor(std::shared_ptr<const SubjectMaskProvider> provider);

    struct Request {
        FileURL url;
        RAWParams rawParams;                        // for a fresh decode
        EditRecipe recipe;                          // what to develop
        std::optional<std::ptrdiff_t> overlayIndex; // local whose mask is tinted; nothing = none
        std::vector<VisionMaskRoute> wantedFoci;
        std::optional<image::Image> cachedBase;                                // same file, same RAW parameters
        FullResSubjectMasks cachedSubjectMasks;                                // from earlier tiles of this photo
        std::unordered_map<VisionMaskRoute, image::Image> previewSubjectMasks; // preview resolution
        double tileMaxEdge = 2400;
        std::shared_ptr<MaskRasterStore> maskCache;
        SubjectTokens subjectTokens;
        std::optional<NormRect> visibleRegion; // of the developed image, top-left origin; nothing = whole
        ResolveSubjectMask resolveSubjectMask;
    };

    struct Result {
        image::Image fullBase;            // the cached base or the fresh decode
        FullResSubjectMasks subjectMasks; // one entry per distinct wanted route
        PreviewBitmap bitmap;             // at most tileMaxEdge on its longer side; null when drawing failed
    };

    // Nothing when the decode failed, less than one pixel remained, or `stop` was requested.
    static std::optional<Result> render(const Request& request, FullResTileEngine& engine, std::stop_token stop = {});

    // The region (x, y, w, h; top-left origin, fractions) of `extent` in the pixel frame
    // (bottom-left origin), intersected with the extent.
    static image::Rect pixelRegion(const NormRect& region, const image::Rect& extent);
    // A preview-resolution mask stretched over the base's extent, edges extended, cut
    // to the base; nothing when the mask's extent is not finite and positive.
    static std::optional<image::Image> maskScaledToBase(const image::Image& mask, const image::Image& base);
};

} // namespace vesk
