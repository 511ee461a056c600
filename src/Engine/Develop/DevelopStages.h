#pragma once
// The seams through which the develop chain reaches the stages of the mask and retouch
// layers: a local's mask image, the range restriction, spot healing, lens corrections
// and the vision rasters of renders from a file. `standard()` wires the first four to
// Engine/MaskRender and Engine/Retouch and the vision rasters to a SubjectMaskProvider
// (the editor's composition root gives the vision subsystem's). Every chain is given
// its set by its caller; tests pass their own.
//
// A hook left empty is a stage that cannot run: the chain leaves the image as it was
// at that stage and says so in its diagnostics, never claiming a complete render.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/MaskRender/MaskDiagnostic.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/RangeMaskSpec.h"
#include "Engine/Recipe/SpotEdit.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Engine/Retouch/SpotHealStage.h"
#include "Platform/Image/Image.h"

namespace vesk {

// Finished mask images by local identifier (the preview's mask raster cache).
using LocalMaskImages = std::unordered_map<std::string, image::Image>;

struct DevelopStages {
    // The local's combined grey mask (primary and operands) over `extent`, with
    // `content` the running image entering the local; nothing when it cannot be built.
    std::function<std::optional<MaskBuild>(const LocalAdjustment& local, const image::Rect& extent,
                                           const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus,
                                           const image::Image& content)>
        maskImage;
    // The same mask as a kernel the chain renders inside the local's blend, so no grey
    // image of it is made; used, when set, for locals blended inside their support.
    std::function<LocalMaskKernelBuild(const LocalAdjustment& local, const image::Rect& extent,
                                       const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus,
                                       const image::Image& content)>
        maskKernel;
    // The selectivity of an active range restriction over `content`; nothing when it
    // cannot be built.
    std::function<std::optional<image::Image>(const RangeMaskSpec& range, const image::Image& content)>
        rangeSelectivity;
    // The same restriction as a function that multiplies a row of coverage by the
    // selectivity of the matching content pixels; when set, the chain applies it inside
    // the local's blend instead of building the selectivity image.
    std::function<std::optional<RangeMaskProcessor::RowRefiner>(const RangeMaskSpec& range)> rangeRowRefiner;
    // A rectangle of `extent` outside which the local's combined mask is exactly 0; the
    // chain computes the local's adjusted branch only inside it. Empty: the whole extent.
    std::function<image::Rect(const LocalAdjustment& local, const image::Rect& extent)> maskSupport;
    // The tail's retouch stages; each returns its input when it has nothing to do.
    std::function<SpotHealResult(const std::vector<SpotEdit>& spots, const image::Image& input)> spotHeal;
    std::function<image::Image(const LensCorrections& lens, const image::Image& input)> lensCorrections;
    // Vision rasters of the decoded image for the routes a render needs; a route that
    // cannot be computed is missing from the result.
    std::function<SubjectMasks(const image::Image& decoded, const std::vector<VisionMaskRoute>& routes)> subjectMasks;

    // Masks, range restrictions, spots and lens wired to their engine layers; vision
    // rasters from `vision` (nullptr: SubjectMaskProvider::null()).
    static DevelopStages standard(std::shared_ptr<const SubjectMaskProvider> vision = nullptr);
};

} // namespace vesk
