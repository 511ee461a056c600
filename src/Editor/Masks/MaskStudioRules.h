#pragma once
// The plain values behind the mask studio: how Tab moves between mask layers, which
// range spec the range controls edit and where their writes go, the defaults their
// resets read, and the panel's title. Pure functions and value types; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/RangeMaskSpec.h"

namespace vesk {

// Tab and Shift+Tab over the mask layers of the strip. The whole-image layer is not in
// the cycle, so Tab never leaves the masks.
namespace MaskSelectionCycler {
// Nothing for an empty list; after the first occurrence of `current`, wrapping; the
// first identifier when `current` is none or not in the list.
std::optional<std::string> next(const std::optional<std::string>& current, const std::vector<std::string>& ids);
// Nothing for an empty list; before `current`, wrapping; the last identifier when
// `current` is none or not in the list.
std::optional<std::string> previous(const std::optional<std::string>& current, const std::vector<std::string>& ids);
} // namespace MaskSelectionCycler

// What the range controls edit: the selected term itself when it is a luminance or
// colour mask, else the selected local's own range refinement.
struct RangeMaskControlsSource {
    enum class Case { selectedTerm, localRefinement };
    enum class Kind { luminance, color };
    // The range field a slider row edits.
    enum class Field { luminanceLow, luminanceHigh, smoothness, colorTolerance };

    Case which = Case::localRefinement;
    RangeMaskSpec spec;
    Kind kind = Kind::luminance; // only looked at for a selected term

    static RangeMaskControlsSource selectedTerm(RangeMaskSpec spec, Kind kind) {
        return {Case::selectedTerm, spec, kind};
    }
    static RangeMaskControlsSource localRefinement(RangeMaskSpec spec) { return {Case::localRefinement, spec, {}}; }

    bool isTerm() const { return which == Case::selectedTerm; }
    bool isLuminanceTerm() const { return isTerm() && kind == Kind::luminance; }
    bool isColorTerm() const { return isTerm() && kind == Kind::color; }
    bool showsLuminanceSliders() const { return !isColorTerm(); }
    bool showsColorControls() const { return !isLuminanceTerm(); }
    // The swatch, the clear button and the tolerance row: a target colour, and either a
    // term (whose colour is always in force) or a refinement with its colour enabled.
    bool showsColorTarget() const { return spec.colorTarget.has_value() && (isTerm() || spec.colorEnabled); }

    // The range a reset writes back: low 0.5 for a luminance term, else 0; colour enabled
    // for a colour term; otherwise the fresh default.
    RangeMaskSpec defaultSpec() const;
    double resetValue(Field field) const;

    // Equal case, kind (terms only) and spec.
    friend bool operator==(const RangeMaskControlsSource& a, const RangeMaskControlsSource& b);
};

// A slider row of the range controls: its label (English key), field of the range, range
// and the point where its value reads neutral.
struct RangeSliderRowSpec {
    const char* label;
    RangeMaskControlsSource::Field field;
    double lower;
    double upper;
    double neutral;
};
const RangeSliderRowSpec& rangeSliderRow(RangeMaskControlsSource::Field field);
double rangeFieldValue(const RangeMaskSpec& spec, RangeMaskControlsSource::Field field);
// The range's member of a field, as the editor's range setters take it.
double RangeMaskSpec::*rangeFieldMember(RangeMaskControlsSource::Field field);

namespace MaskStudioRules {

// The header title's English key and its number (for "Layers %lld") or name (for
// "Editing: %@"); `title` formats it through the localised lookup.
struct HeaderTitle {
    enum class Rule { editing, layers, masks, wholeImage };
    Rule rule = Rule::masks;
    std::string selectedName;
    std::size_t layerCount = 0;
    friend bool operator==(const HeaderTitle&, const HeaderTitle&) = default;
};
HeaderTitle headerTitle(const std::optional<std::string>& selectedMaskName, bool collapsed, std::size_t localCount);
std::string title(const HeaderTitle& header);

// The label of the local at `selectedIndex`; nothing without one or outside the list.
std::optional<std::string> selectedMaskName(const std::vector<LocalAdjustment>& locals,
                                            std::optional<std::ptrdiff_t> selectedIndex);

// What the range controls receive: nothing without a selected mask (or an index outside
// the locals); a colour or luminance selected term itself (its inverted flag is not
// passed); else the selected local's range refinement.
std::optional<RangeMaskControlsSource> contentRangeSource(const std::vector<LocalAdjustment>& locals,
                                                          std::optional<std::ptrdiff_t> selectedIndex,
                                                          const std::optional<MaskSpec>& selectedTerm);

// The radial mask the masks section edits: the selected term when it is a radial mask.
std::optional<RadialMask> selectedRadialMask(const std::optional<MaskSpec>& selectedTerm);

// The new local of the add menu's "Subject" item: a fresh identifier, named "Subject",
// an uninverted subject mask with no feather and no focus point, default adjustments and
// range refinement, no operands.
LocalAdjustment newSubjectLocal();

} // namespace MaskStudioRules

} // namespace vesk
