#pragma once
// Everything one preview render needs, captured when the editor asks for it. A value:
// later edits never change a request already handed to the coordinator.
//
// `selectedMaskIndex` may lie outside `recipe.locals` (no overlay, global backdrop);
// `subjectMasksURL` may name another photo than the base (its masks are then ignored).

#include <cstddef>
#include <optional>

#include "Editor/Preview/PreviewTypes.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

struct RenderRequest {
    EditRecipe recipe;
    bool cropping = false;   // crop tool active: show the whole straightened frame
    bool showBefore = false; // the photo unedited, framed as edited
    bool showSplitCompare = false;
    bool showMaskOverlay = false; // tint the selected local's mask over the preview
    std::optional<std::ptrdiff_t> selectedMaskIndex;
    bool curveBackdropOnScreen = false; // the tone-curve editor wants its histogram
    SubjectMasks subjectMasks;
    std::optional<FileURL> subjectMasksURL;
    long long subjectMaskGeneration = 0;

    // Two requests that would develop the same picture: every field equal, the subject
    // rasters compared by route and content digest (the handles differ between copies).
    friend bool operator==(const RenderRequest& a, const RenderRequest& b) {
        if (!(a.recipe == b.recipe) || a.cropping != b.cropping || a.showBefore != b.showBefore ||
            a.showSplitCompare != b.showSplitCompare || a.showMaskOverlay != b.showMaskOverlay ||
            a.selectedMaskIndex != b.selectedMaskIndex || a.curveBackdropOnScreen != b.curveBackdropOnScreen ||
            a.subjectMasksURL != b.subjectMasksURL || a.subjectMaskGeneration != b.subjectMaskGeneration ||
            a.subjectMasks.byRoute.size() != b.subjectMasks.byRoute.size())
            return false;
        for (const auto& [route, raster] : a.subjectMasks.byRoute) {
            const image::Image* other = b.subjectMasks.raster(route);
            if (!other || !(other->digest() == raster.digest())) return false;
        }
        return true;
    }
};

} // namespace vesk
