/*
 * Builds the default stage hooks: masks, range restrictions, spot healing and lens corrections
 * forward to their engine functions, and vision rasters go to the given provider. Every field is
 * set, so a chain given this set has no stage left empty.
 */
#include "Engine/Develop/DevelopStages.h"

#include "Engine/Lens/LensCorrectionNode.h"
#include "Engine/MaskRender/MaskSupport.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"

namespace vesk {

DevelopStages DevelopStages::standard(std::shared_ptr<const SubjectMaskProvider> vision) {
    // A missing provider is swapped for the null provider before it is captured, so the
    // subjectMasks hook never calls through a null pointer.
    if (!vision) vision = SubjectMaskProvider::null();
    DevelopStages s;
    s.maskImage = [](const LocalAdjustment& local, const image::Rect& extent, const SubjectMasks& subjectMasks,
                     const SubjectRenderFocus& focus, const image::Image& content) -> std::optional<MaskBuild> {
        return Masks::maskImage(local, extent, subjectMasks, focus, content);
    };
    s.maskKernel = [](const LocalAdjustment& local, const image::Rect& extent, const SubjectMasks& subjectMasks,
                      const SubjectRenderFocus& focus, const image::Image& content) {
        return Masks::maskKernel(local, extent, subjectMasks, focus, content);
    };
    s.rangeSelectivity = RangeMaskProcessor::selectivity;
    s.rangeRowRefiner = RangeMaskProcessor::rowRefiner;
    s.maskSupport = localMaskSupport;
    s.spotHeal = [](const std::vector<SpotEdit>& spots, const image::Image& input) {
        return SpotHeal::apply(spots, input);
    };
    s.lensCorrections = LensCorrectionNode::apply;
    // The hook holds the provider by shared pointer, so the provider lives as long as any copy of
    // these stages.
    s.subjectMasks = [vision = std::move(vision)](const image::Image& decoded,
                                                  const std::vector<VisionMaskRoute>& routes) {
        return vision->masks(decoded, routes);
    };
    return s;
}

} // namespace vesk
