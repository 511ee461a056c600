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
};

} // namespace vesk
