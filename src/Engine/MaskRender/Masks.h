#pragma once
// Masks as lazy image-graph nodes that fill only the region asked of them (shapes and
// brush dabs from their parameters, range masks from the content pixels at the same
// place, vision masks from their cropped and feathered raster). A local's terms combine
// in order by per-pixel maximum (union), minimum (intersect) or M × (1 − T) (subtract),
// all in one node, or as a kernel that the develop chain renders inside the local's
// blend. Values are grey (v, v, v, 1) over the extent: 1 applies the local fully, 0 not
// at all.
//
// Vision rasters are looked up by route; a term whose raster is missing selects nothing
// (not even when inverted) and is reported in the build's diagnostics. Preparation
// (brush dab sampling, range cubes) happens while the graph is built and checks the stop
// token between terms; the kernels bound every mask however hostile its sidecar.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Engine/MaskRender/MaskDiagnostic.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Platform/Image/Image.h"

namespace vesk {

class LocalCoveragePlan;

// A local's combined mask as a function of its input pixels, for a caller that renders
// it inside a node of its own instead of as an image: the content (when a term
// measures it: the image the mask was built over) and the placed vision rasters.
struct LocalMaskKernel {
    std::shared_ptr<const LocalCoveragePlan> plan;
    bool hasContent = false;   // built over content (a range term without pixels still knows)
    bool readsContent = false; // some term measures the content's pixels
    // The placed raster of each vision term in term order; none: the term is black.
    std::vector<std::optional<image::Image>> rasters;
    image::Digest digest; // the terms, their operations, the rasters and the extent

    // The content pixels an output region needs (empty when none are read).
    image::IRect contentRegion(const image::IRect& out) const;
    // Fills `region` of a plane (`stride` floats per row, rows bottom-up) with the mask:
    // `content` covers contentRegion(region); rasters[k] covers the region for every
    // vision term that has one.
    void render(const image::IRect& region, const image::TileView& content, std::span<const image::TileView> rasters,
                float* plane, std::ptrdiff_t stride) const;
};

struct LocalMaskKernelBuild {
    std::optional<LocalMaskKernel> kernel; // none when cancelled or over an extent without area
    std::vector<MaskDiagnostic> diagnostics;
    bool cancelled = false;
};

struct Masks {
    // One mask spec over `extent`. `subjectRaster` is the vision raster for a subject, person
    // or face mask (uncropped); `content` is what luminance and colour masks measure.
    // An extent without finite area gives black.
    static MaskBuild maskImage(const MaskSpec& spec, const image::Rect& extent,
                               const std::optional<image::Image>& subjectRaster,
                               const std::optional<image::Image>& content, std::stop_token stop = {});

    // Answers the raster of a mask spec (asked once per term, whatever its kind).
    using SubjectRaster = std::function<std::optional<image::Image>(const MaskSpec&)>;

    // A local's combined mask: the primary mask, then each operand in order, resolving each
    // term's raster as its route under `renderFocus` in `subjectMasks` (unset renderFocus:
    // each subject mask's own focus point).
    static MaskBuild maskImage(const LocalAdjustment& local, const image::Rect& extent,
                               const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus,
                               const std::optional<image::Image>& content, std::stop_token stop = {});

    // `adjusted` where the mask is white, `base` where it is black, linear between.
    static image::Image composite(const image::Image& base, const image::Image& adjusted, const image::Image& mask);

    // The same mask as a kernel (see LocalMaskKernel), with the same diagnostics.
    static LocalMaskKernelBuild maskKernel(const LocalAdjustment& local, const image::Rect& extent,
                                           const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus,
                                           const std::optional<image::Image>& content, std::stop_token stop = {});

    // Black (0, 0, 0, 1) over the extent.
    static image::Image black(const image::Rect& extent);
};

// The mask one local stage of the develop chain blends through: the precomputed mask
// when given (from a mask raster cache), else the combined mask built over the running
// image; then, when the local's range restriction is active, multiplied by its
// selectivity over the running image and cropped to its extent.
MaskBuild localMaskImage(const LocalAdjustment& local, const image::Image& running, const SubjectMasks& subjectMasks,
                         const SubjectRenderFocus& renderFocus, const image::Image* precomputed = nullptr,
                         std::stop_token stop = {});

} // namespace vesk
