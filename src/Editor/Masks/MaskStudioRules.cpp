/*
 * Implements the mask studio's pure rules: moving a selected identifier through the layer list,
 * the reset defaults and equality of the range controls' source, the slider-row table and the
 * member each field maps to, and the header title with its localised text. Readers of the
 * selection first turn an optional index into a local through one bounds check. They then either
 * label that local through MaskPresentation or pick the range spec the controls edit: a colour or
 * luminance term's own range, else the local's refinement. Nothing is kept between calls.
 */
#include "Editor/Masks/MaskStudioRules.h"

#include <algorithm>
#include <array>

#include "Editor/Masks/MaskPresentation.h"
#include "Localization/L10n.h"

namespace vesk {

namespace MaskSelectionCycler {

namespace {
// Gives the index of the first match of current, or nothing when current is absent or not in the
// list; next and previous both treat nothing as "start from an end".
std::optional<std::size_t> position(const std::optional<std::string>& current, const std::vector<std::string>& ids) {
    if (!current) return std::nullopt;
    const auto it = std::find(ids.begin(), ids.end(), *current);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}
} // namespace

std::optional<std::string> next(const std::optional<std::string>& current, const std::vector<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    const auto i = position(current, ids);
    // The remainder wraps the step: with three ids and current at index 2, (2 + 1) % 3 gives 0,
    // the first id.
    return i ? ids[(*i + 1) % ids.size()] : ids.front();
}

std::optional<std::string> previous(const std::optional<std::string>& current, const std::vector<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    const auto i = position(current, ids);
    // Adding the size before subtracting one keeps the unsigned index from going below zero: at
    // index 0 with three ids, (0 + 3 - 1) % 3 gives 2, the last id.
    return i ? ids[(*i + ids.size() - 1) % ids.size()] : ids.back();
}

} // namespace MaskSelectionCycler

RangeMaskSpec RangeMaskControlsSource::defaultSpec() const {
    RangeMaskSpec spec;
    // A source is at most one of a luminance term and a colour term, so at most one of these lines
    // applies; a local refinement keeps a plain default RangeMaskSpec.
    if (isLuminanceTerm()) spec.luminanceLow = 0.5;
    if (isColorTerm()) spec.colorEnabled = true;
    return spec;
}

// Reads the field from defaultSpec through the same member mapping the sliders use, so a reset
// lands on exactly the value defaultSpec holds.
double RangeMaskControlsSource::resetValue(Field field) const { return rangeFieldValue(defaultSpec(), field); }

bool operator==(const RangeMaskControlsSource& a, const RangeMaskControlsSource& b) {
    if (a.which != b.which) return false;
    // Kind is compared only for terms, because a refinement's kind is never read; two refinements
    // with equal specs compare equal whatever their kind fields hold.
    if (a.isTerm() && a.kind != b.kind) return false;
    return a.spec == b.spec;
}

namespace {
using Field = RangeMaskControlsSource::Field;
// Indexed by the Field enum's numeric value in rangeSliderRow, so the rows must stay in the enum's
// order: luminanceLow, luminanceHigh, smoothness, colorTolerance.
constexpr std::array<RangeSliderRowSpec, 4> kRows{{
    {"Luminance Min", Field::luminanceLow, 0, 1, 0},
    {"Luminance Max", Field::luminanceHigh, 0, 1, 0},
    {"Smoothness", Field::smoothness, 0, 1, 0},
    {"Colour Tolerance", Field::colorTolerance, 0.02, 0.6, 0.02},
}};
} // namespace

// The field must be one of the four enumerators, since its value is used directly as the table
// index.
const RangeSliderRowSpec& rangeSliderRow(Field field) { return kRows[static_cast<std::size_t>(field)]; }

double RangeMaskSpec::*rangeFieldMember(Field field) {
    switch (field) {
    case Field::luminanceLow: return &RangeMaskSpec::luminanceLow;
    case Field::luminanceHigh: return &RangeMaskSpec::luminanceHigh;
    case Field::smoothness: return &RangeMaskSpec::smoothness;
    case Field::colorTolerance: return &RangeMaskSpec::colorTolerance;
    }
    // Reached only for a value outside the four enumerators, and then falls back to the low
    // luminance member.
    return &RangeMaskSpec::luminanceLow;
}

// Reads through the member pointer, so slider reads and the editor's range setters agree on which
// field a row edits.
double rangeFieldValue(const RangeMaskSpec& spec, Field field) { return spec.*rangeFieldMember(field); }

namespace MaskStudioRules {

// The checks run in order, so a selected mask wins even while collapsed. For example, collapsed
// with 3 locals and nothing selected gives layers with count 3, and collapsed with none gives
// masks.
HeaderTitle headerTitle(const std::optional<std::string>& selectedMaskName, bool collapsed, std::size_t localCount) {
    if (selectedMaskName) return {HeaderTitle::Rule::editing, *selectedMaskName, 0};
    if (collapsed && localCount > 0) return {HeaderTitle::Rule::layers, {}, localCount};
    if (collapsed) return {HeaderTitle::Rule::masks, {}, 0};
    return {HeaderTitle::Rule::wholeImage, {}, 0};
}

std::string title(const HeaderTitle& header) {
    switch (header.rule) {
    case HeaderTitle::Rule::editing:
        // The English string with its placeholder is the lookup key, and the selected name fills
        // %@.
        return L10n::trf("Editing: %@", {header.selectedName}, "Mask studio header while a mask is selected");
    case HeaderTitle::Rule::layers:
        // Cast to long long so the argument matches the %lld placeholder.
        return L10n::trf("Layers %lld", {static_cast<long long>(header.layerCount)}, "Collapsed mask layers pill");
    case HeaderTitle::Rule::masks: return L10n::tr("Masks", "Masks launcher heading");
    case HeaderTitle::Rule::wholeImage: return L10n::tr("Whole image", "Mask studio header while editing globally");
    }
    // Reached only for a rule outside the four cases, and then gives an empty title.
    return {};
}

namespace {
const LocalAdjustment* localAt(const std::vector<LocalAdjustment>& locals, std::optional<std::ptrdiff_t> index) {
    // A missing, negative or too-large index all give null, so callers treat an out-of-range
    // selection exactly like no selection.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= locals.size()) return nullptr;
    return &locals[static_cast<std::size_t>(*index)];
}
} // namespace

std::optional<std::string> selectedMaskName(const std::vector<LocalAdjustment>& locals,
                                            std::optional<std::ptrdiff_t> selectedIndex) {
    const LocalAdjustment* local = localAt(locals, selectedIndex);
    if (!local) return std::nullopt;
    return MaskPresentation::label(*local);
}

std::optional<RangeMaskControlsSource> contentRangeSource(const std::vector<LocalAdjustment>& locals,
                                                          std::optional<std::ptrdiff_t> selectedIndex,
                                                          const std::optional<MaskSpec>& selectedTerm) {
    const LocalAdjustment* local = localAt(locals, selectedIndex);
    // A selected term without a valid local also gives nothing, because the refinement fallback
    // below needs the local.
    if (!selectedTerm || !local) return std::nullopt;
    if (const auto* color = selectedTerm->get<ColorRangeMask>())
        return RangeMaskControlsSource::selectedTerm(color->range, RangeMaskControlsSource::Kind::color);
    if (const auto* luminance = selectedTerm->get<LuminanceRangeMask>())
        return RangeMaskControlsSource::selectedTerm(luminance->range, RangeMaskControlsSource::Kind::luminance);
    // Any term that is neither a colour nor a luminance mask leaves the controls editing the
    // local's own refinement.
    return RangeMaskControlsSource::localRefinement(local->rangeMask);
}

std::optional<RadialMask> selectedRadialMask(const std::optional<MaskSpec>& selectedTerm) {
    if (!selectedTerm) return std::nullopt;
    if (const auto* radial = selectedTerm->get<RadialMask>()) return *radial;
    return std::nullopt;
}

LocalAdjustment newSubjectLocal() {
    // The factory's fresh identifier; everything else spelled out, so the item's mask
    // stays what the menu promises whatever the factory's defaults become.
    return LocalAdjustment(LocalAdjustment::newSubject().id, "Subject",
                           MaskSpec(SubjectMask{.inverted = false, .feather = 0, .focusPoint = std::nullopt}),
                           GlobalAdjustments{}, RangeMaskSpec{}, {});
}

} // namespace MaskStudioRules

} // namespace vesk
