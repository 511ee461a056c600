#pragma once
// What the preset strength row shows, as plain values: the row's state, made from the
// armed session and the recipe's ended-session flag, and the texts of the row (the
// percentage and the caption naming what the preset replaces rather than blends).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Presets/LookSnapshot.h"
#include "Engine/Presets/PresetStrength.h"

namespace vesk {

class PresetStrengthRowState {
public:
    enum class Kind { hidden, armed, ended };

    static PresetStrengthRowState hidden() { return {}; }
    static PresetStrengthRowState ended();
    static PresetStrengthRowState armed(std::string presetName, double strength, CategoricalDiffFlags categoricalDiff);
    // A present session wins over the flag; without one the flag decides between
    // `ended` and `hidden`.
    static PresetStrengthRowState from(const std::optional<ActivePresetStrength>& session, bool sessionEnded);

    Kind kind() const { return kind_; }
    const std::string& presetName() const { return presetName_; }
    double strength() const { return strength_; }
    CategoricalDiffFlags categoricalDiff() const { return categoricalDiff_; }

    friend bool operator==(const PresetStrengthRowState&, const PresetStrengthRowState&) = default;

private:
    Kind kind_ = Kind::hidden;
    std::string presetName_;
    double strength_ = 0;
    CategoricalDiffFlags categoricalDiff_;
};

namespace PresetStrengthRowText {

using Translate = std::function<std::string(const std::string&)>;
using Format = std::function<std::string(const std::string&)>;

// "13%" for 0.125 (halves away from zero), "100%" for anything not finite, "0%" below 0,
// and at most "100%".
std::string percentLabel(double strength);

// One name per set flag, in the order LUT, masks, white balance, lens Auto, each passed
// through `translate` (by default a lookup with the comment "Categorical strength class").
std::vector<std::string> categoricalClassNames(CategoricalDiffFlags flags, const Translate& translate = {});

// Nothing without a flag; otherwise the names joined by ", " and handed to `format`
// (by default "Preset replaces %@ — Strength blends tone & color.").
std::optional<std::string> categoricalCaption(CategoricalDiffFlags flags, const Translate& translate = {},
                                              const Format& format = {});

} // namespace PresetStrengthRowText

} // namespace vesk
