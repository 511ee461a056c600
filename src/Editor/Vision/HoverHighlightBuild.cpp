/*
 * Builds the hover-highlight bitmap from a snapshot on whatever thread calls it. It develops the
 * content image, builds the hovered mask in content space, maps that mask through the displayed
 * geometry, and rasterizes a coverage overlay tinted against the mean colour beneath it.
 */
#include "Editor/Vision/HoverHighlightBuild.h"

#include "Engine/Develop/EditEngine.h"
#include "Engine/MaskRender/MaskOverlay.h"
#include "Engine/MaskRender/Masks.h"

namespace vesk {

HoverHighlightResult buildHoverHighlightBitmap(const HoverHighlightSnapshot& s, PreviewEngine& engine) {
    HoverHighlightResult out;
    try {
        const image::Image content = EditEngine::localInput(s.recipe, s.base);
        std::optional<image::Image> contentMask;
        // A local index takes precedence over the whole-photo subject raster. With neither, the
        // mask stays empty and maskFailed is reported.
        if (s.localIndex) {
            auto build = MaskOverlay::coverageInContentSpace(s.recipe, content, s.subjectMasks, *s.localIndex);
            if (build) contentMask = std::move(build->mask);
        } else if (s.subjectRaster) {
            SubjectMask whole;
            contentMask = Masks::maskImage(MaskSpec(whole), content.extent(), s.subjectRaster, std::nullopt).mask;
        }
        if (!contentMask) {
            out.maskFailed = true;
            return out;
        }
        const image::Image display = engine.outputGeometry(s.recipe, *contentMask);
        const image::Rgba colour = MaskOverlay::highlightColorFor(MaskOverlay::maskedMeanRGB(content, *contentMask));
        const image::Image layer =
            MaskOverlay::coverageOverlay(display, display.extent(), colour, MaskOverlay::highlightOpacity);
        out.bitmap = engine.rasterize(layer, {});
    } catch (...) { out.bitmap = nullptr; }
    return out;
}

} // namespace vesk
