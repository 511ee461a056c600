#pragma once
// A cache of rasterised local masks, owned by the develop engine: entries keyed by the
// local's mask terms, the raster size and the subject tokens of the routes its terms
// use, least recently used dropped first. Internally locked: the preview looks up on
// the main thread and fills it on the render queue.

#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Platform/Image/Extent.h"
#include "Platform/Image/Image.h"

namespace vesk {

// The cache token of each vision route a render uses (see subjectMaskKey).
using SubjectTokens = std::unordered_map<VisionMaskRoute, std::string>;
// Mask images by local identifier.
using MaskImagesByLocal = std::unordered_map<std::string, image::Image>;

class MaskRasterStore {
public:
    struct Lookup {
        MaskImagesByLocal hits;              // cached rasters, placed at the extent's origin
        std::vector<LocalAdjustment> misses; // locals that need a mask and have no entry
    };

    virtual ~MaskRasterStore() = default;

    virtual void clear() = 0;
    virtual Lookup lookup(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                          const SubjectMasks& subjectMasks, const SubjectTokens& tokens,
                          const SubjectRenderFocus& renderFocus) = 0;
    // Rasterises and stores the masks of `locals` not held yet; answers the rasters of
    // all of them. Render queue and tile tasks. Once `stop` is requested it ends early
    // with what it has; a caller that stopped must not use the partial answer.
    virtual MaskImagesByLocal precompute(const std::vector<LocalAdjustment>& locals, const image::Rect& extent,
                                         const SubjectMasks& subjectMasks, const SubjectTokens& tokens,
                                         const SubjectRenderFocus& renderFocus, std::stop_token stop) = 0;
};

} // namespace vesk
