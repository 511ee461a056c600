#pragma once
// The editor as the preview coordinator sees it. The coordinator holds its host through
// a std::weak_ptr and skips every host step once the host is gone. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "Editor/Preview/PreviewTypes.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Image/Image.h"

namespace vesk {

class PreviewRenderHost {
public:
    virtual ~PreviewRenderHost() = default;

    virtual EditRecipe recipe() const = 0;
    virtual bool cropping() const = 0;
    virtual bool showBefore() const = 0;
    virtual bool showSplitCompare() const = 0;
    virtual bool maskOverlayVisibleInPreview() const = 0;
    virtual std::optional<std::ptrdiff_t> selectedMaskIndex() const = 0;
    virtual bool curveBackdropOnScreen() const = 0;
    virtual std::optional<FileURL> selectedURL() const = 0;
    virtual bool isZoomed() const = 0;
    virtual double zoomTileMaxEdge() const = 0;
    virtual NormRect zoomVisibleRegion() const = 0;
    virtual SubjectMasks subjectMasks() const = 0;
    virtual std::optional<FileURL> subjectMasksURL() const = 0;
    virtual long long subjectMaskGeneration() const = 0;

    // Starts, in the background, the vision masks of `foci` that are neither computed
    // nor being computed; the editor renders again when one arrives.
    virtual void computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                             const std::vector<VisionMaskRoute>& foci) = 0;
    // Shows `text` on the status line with no expiry.
    virtual void postRenderStatus(const std::string& text) = 0;
    // Clears the status line only while it still shows exactly `text`.
    virtual void clearRenderStatus(const std::string& text) = 0;
};

} // namespace vesk
