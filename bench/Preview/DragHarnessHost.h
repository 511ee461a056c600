/*
 * Answers every query of the preview render coordinator with a fixed value except two: the recipe
 * and the selected photo, which the harness sets through the public fields. Crop mode,
 * before/after views, split compare, zoom, the mask overlay and subject masks are always reported
 * as off or empty.
 */
#pragma once
// The editor as the drag harnesses play it: one photo with its recipe, nothing toggled,
// no vision masks; render statuses go to standard error.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "Editor/Preview/PreviewRenderCoordinator.h"

namespace vesk::bench {

class DragHarnessHost final : public PreviewRenderHost {
public:
    // recipe() returns a copy of this field on each call, so the harness can change it between
    // render requests.
    EditRecipe recipeValue;
    std::optional<FileURL> selected;

    EditRecipe recipe() const override { return recipeValue; }
    bool cropping() const override { return false; }
    bool showBefore() const override { return false; }
    bool showSplitCompare() const override { return false; }
    bool maskOverlayVisibleInPreview() const override { return false; }
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override { return std::nullopt; }
    bool curveBackdropOnScreen() const override { return false; }
    // Empty until the harness sets `selected`, so no photo is reported before then.
    std::optional<FileURL> selectedURL() const override { return selected; }
    bool isZoomed() const override { return false; }
    double zoomTileMaxEdge() const override { return 2048; }
    NormRect zoomVisibleRegion() const override { return NormRect::full(); }
    SubjectMasks subjectMasks() const override { return SubjectMasks::none(); }
    std::optional<FileURL> subjectMasksURL() const override { return std::nullopt; }
    long long subjectMaskGeneration() const override { return 0; }
    // Never computes masks, so subjectMasks() stays at none() and the generation stays 0.
    void computeSubjectMasksIfNeeded(const image::Image&, const FileURL&,
                                     const std::vector<VisionMaskRoute>&) override {}
    // Statuses go to standard error, leaving standard output to the harness's result lines.
    void postRenderStatus(const std::string& text) override { fmt::print(stderr, "status: {}\n", text); }
    void clearRenderStatus(const std::string&) override {}
};

} // namespace vesk::bench
