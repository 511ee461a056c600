#pragma once
// The pixel work of the hover highlight, run off the main thread: the content image
// (the base developed by the global adjustments alone), the hovered mask in content
// space, taken through the displayed geometry, and painted in a colour that contrasts
// with what it covers at opacity 0.4 times the coverage over transparent black. The
// main thread only takes the snapshot and adopts the bitmap.

#include <cstddef>
#include <optional>

#include "Editor/Preview/PreviewEngine.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct HoverHighlightSnapshot {
    EditRecipe recipe;
    image::Image base;
    // The local to show, or the subject raster of the photo as a whole.
    std::optional<std::ptrdiff_t> localIndex;
    std::optional<image::Image> subjectRaster;
    SubjectMasks subjectMasks;
};

struct HoverHighlightResult {
    PreviewBitmap bitmap;    // null when nothing could be rendered
    bool maskFailed = false; // the local's mask could not be built: take the highlight down
};

// Any thread. `engine` supplies the displayed geometry and the rendering.
HoverHighlightResult buildHoverHighlightBitmap(const HoverHighlightSnapshot& snapshot, PreviewEngine& engine);

} // namespace vesk
