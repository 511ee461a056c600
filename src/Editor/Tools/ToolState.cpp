/*
 * Implements the setters of the editor's tool state and the lookup of the selected local. Each
 * setter goes through assign, which stores a value only when it differs, and emits its signal only
 * then, so repeated calls with the same value are silent. Four setters also notify the host after
 * the signal, if the host is still alive. Selecting a mask or a term resets the dependent
 * range-colour state through the ordinary setters, so their own signals fire before
 * selectedMaskChanged.
 */
#include "Editor/Tools/ToolState.h"

namespace vesk {

std::optional<std::ptrdiff_t> ToolState::selectedMaskIndex() const {
    if (!selectedMaskID_) return std::nullopt;
    auto h = host();
    if (!h) return std::nullopt;
    // The host's recipe is taken by value and searched by the overload below.
    return selectedMaskIndex(h->recipe());
}

std::optional<std::ptrdiff_t> ToolState::selectedMaskIndex(const EditRecipe& recipe) const {
    if (!selectedMaskID_) return std::nullopt;
    // This is a linear search by identifier; with duplicate identifiers the first match wins.
    for (std::size_t i = 0; i < recipe.locals.size(); ++i) {
        if (recipe.locals[i].id == *selectedMaskID_) return static_cast<std::ptrdiff_t>(i);
    }
    return std::nullopt;
}

void ToolState::setCropping(bool value) {
    if (!assign(cropping_, value)) return;
    emit toolModesChanged();
    if (auto h = host()) h->toolStateDidChangeCropping();
}

void ToolState::setShowMaskOverlay(bool value) {
    if (!assign(showMaskOverlay_, value)) return;
    emit toolModesChanged();
    if (auto h = host()) h->toolStateDidChangeMaskOverlay();
}

// Generates plain flag setters that only emit toolModesChanged; none of them notifies the host.
#define VESK_TOOL_FLAG(setter, field)                                                                                  \
    void ToolState::setter(bool value) {                                                                               \
        if (assign(field, value)) emit toolModesChanged();                                                             \
    }
VESK_TOOL_FLAG(setPlacingSpot, placingSpot_)
VESK_TOOL_FLAG(setSamplingRangeColor, samplingRangeColor_)
VESK_TOOL_FLAG(setPlacingEye, placingEye_)
VESK_TOOL_FLAG(setSamplingWB, samplingWB_)
VESK_TOOL_FLAG(setPlacingSharpenObject, placingSharpenObject_)
VESK_TOOL_FLAG(setDetectingEyes, detectingEyes_)
VESK_TOOL_FLAG(setDetectingSubject, detectingSubject_)
VESK_TOOL_FLAG(setAnalyzingAuto, analyzingAuto_)
#undef VESK_TOOL_FLAG

void ToolState::setPendingSpotTarget(std::optional<NormPoint> value) {
    if (assign(pendingSpotTarget_, std::move(value))) emit toolModesChanged();
}

void ToolState::setRangeColorSampleSink(std::optional<RangeColorSampleSink> value) {
    if (assign(rangeColorSampleSink_, value)) emit toolModesChanged();
}

void ToolState::setSpotMode(SpotMode value) {
    if (assign(spotMode_, value)) emit toolModesChanged();
}

void ToolState::setActiveAutoKind(std::optional<AppliedAutoAdjust> value) {
    if (assign(activeAutoKind_, value)) emit activeAutoKindChanged();
}

void ToolState::setHoverHighlight(std::optional<HoverTarget> value) {
    if (!assign(hoverHighlight_, std::move(value))) return;
    emit hoverHighlightChanged();
    if (auto h = host()) h->toolStateDidChangeHoverHighlight();
}

void ToolState::setSelectedMaskID(std::optional<std::string> value) {
    if (!assign(selectedMaskID_, std::move(value))) return;
    // When the previous term was non-zero, this call already emits selectedMaskChanged, so
    // listeners can see that signal twice for one selection.
    setSelectedMaskTermIndex(0);
    setSamplingRangeColor(false);
    setRangeColorSampleSink(std::nullopt);
    emit selectedMaskChanged();
    if (auto h = host()) h->toolStateDidChangeSelectedMask();
}

void ToolState::setSelectedMaskTermIndex(int value) {
    if (!assign(selectedMaskTermIndex_, value)) return;
    setSamplingRangeColor(false);
    setRangeColorSampleSink(std::nullopt);
    emit selectedMaskChanged();
}

} // namespace vesk
