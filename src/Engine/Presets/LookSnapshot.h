#pragma once
// The look of a recipe: the part a preset drives (RAW parameters, global adjustments,
// LUT, local masks with their schema version, lens corrections). Crop, enlargement,
// spots, deblur, the Quick Finish state, the ended-session flag and the recipe's
// decode-loss record are not part of it. In memory only.

#include <cstdint>
#include <optional>

#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

struct LookSnapshot {
    RAWParams rawParams;
    GlobalAdjustments global;
    std::optional<LUTRef> lut;
    SharedVector<LocalAdjustment> locals;
    LensCorrections lens;
    std::int64_t schemaVersion = EditRecipe::perFocusSubjectMaskVersion;

    LookSnapshot() = default;
    explicit LookSnapshot(const EditRecipe& recipe)
        : rawParams(recipe.rawParams), global(recipe.global), lut(recipe.lut), locals(recipe.locals), lens(recipe.lens),
          schemaVersion(recipe.schemaVersion) {}
    LookSnapshot(RAWParams rawParams_, GlobalAdjustments global_, std::optional<LUTRef> lut_,
                 SharedVector<LocalAdjustment> locals_, LensCorrections lens_, std::int64_t schemaVersion_)
        : rawParams(std::move(rawParams_)), global(std::move(global_)), lut(std::move(lut_)),
          locals(std::move(locals_)), lens(lens_), schemaVersion(schemaVersion_) {}

    // Replaces the recipe's six look members whole (the loss counters inside `global`
    // travel with it); every other member keeps its value.
    void write(EditRecipe& recipe) const {
        recipe.rawParams = rawParams;
        recipe.global = global;
        recipe.lut = lut;
        recipe.locals = locals;
        recipe.lens = lens;
        recipe.schemaVersion = schemaVersion;
    }

    friend bool operator==(const LookSnapshot&, const LookSnapshot&) = default;
};

// What a preset replaces instead of blending: a different LUT file, different masks, a
// RAW white balance that cannot be blended, a different automatic lens correction.
struct CategoricalDiffFlags {
    static constexpr std::uint8_t lut = 1;
    static constexpr std::uint8_t locals = 2;
    static constexpr std::uint8_t rawWhiteBalance = 4;
    static constexpr std::uint8_t lensCorrectionAuto = 8;

    std::uint8_t rawValue = 0;

    constexpr CategoricalDiffFlags() = default;
    constexpr explicit CategoricalDiffFlags(std::uint8_t raw) : rawValue(raw) {}
    // The differences between the look before a preset and the preset's look.
    CategoricalDiffFlags(const LookSnapshot& baseline, const LookSnapshot& target);

    constexpr bool contains(std::uint8_t option) const { return (rawValue & option) == option; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    friend constexpr bool operator==(const CategoricalDiffFlags&, const CategoricalDiffFlags&) = default;
};

} // namespace vesk
