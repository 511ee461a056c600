/*
 * Builds the preset strength row's state and its text. The state is hidden, armed (preset name,
 * strength, categorical flags) or ended. from() picks armed whenever a session exists, and
 * otherwise ended or hidden by sessionEnded. The text helpers turn a strength into a whole percent
 * and the categorical flags into a caption. Optional translate and format hooks replace the
 * localisation table.
 */
#include "App/Presets/PresetStrengthRow.h"

#include <cmath>

#include "Localization/L10n.h"

namespace vesk {

PresetStrengthRowState PresetStrengthRowState::ended() {
    PresetStrengthRowState s;
    s.kind_ = Kind::ended;
    return s;
}

PresetStrengthRowState PresetStrengthRowState::armed(std::string presetName, double strength,
                                                     CategoricalDiffFlags categoricalDiff) {
    PresetStrengthRowState s;
    s.kind_ = Kind::armed;
    s.presetName_ = std::move(presetName);
    s.strength_ = strength;
    s.categoricalDiff_ = categoricalDiff;
    return s;
}

PresetStrengthRowState PresetStrengthRowState::from(const std::optional<ActivePresetStrength>& session,
                                                    bool sessionEnded) {
    if (session) return armed(session->presetName, session->strength, session->categoricalDiff);
    // A present session wins over sessionEnded: with both, the row is armed.
    return sessionEnded ? ended() : hidden();
}

namespace PresetStrengthRowText {

std::string percentLabel(double strength) {
    double fraction = strength;
    // A strength that is not finite reads as full. For example, 0.125 gives 12.5 and "13%", 1.7
    // gives "100%" and -0.2 gives "0%".
    if (!std::isfinite(fraction)) fraction = 1;
    else if (fraction < 0) fraction = 0;
    else if (fraction > 1) fraction = 1;
    // std::round rounds halves away from zero.
    const long long percent = std::llround(fraction * 100);
    return std::to_string(percent) + "%";
}

std::vector<std::string> categoricalClassNames(CategoricalDiffFlags flags, const Translate& translate) {
    // Names come out in table order, so flags for masks and LUT give "LUT, masks".
    static constexpr std::pair<std::uint8_t, const char*> classes[] = {
        {CategoricalDiffFlags::lut, "LUT"},
        {CategoricalDiffFlags::locals, "masks"},
        {CategoricalDiffFlags::rawWhiteBalance, "white balance"},
        {CategoricalDiffFlags::lensCorrectionAuto, "lens Auto"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : classes) {
        if ((flags.rawValue & bit) == 0) continue;
        names.push_back(translate ? translate(name) : L10n::tr(name, "Categorical strength class"));
    }
    return names;
}

std::optional<std::string> categoricalCaption(CategoricalDiffFlags flags, const Translate& translate,
                                              const Format& format) {
    const std::vector<std::string> names = categoricalClassNames(flags, translate);
    // No flag set means no caption.
    if (names.empty()) return std::nullopt;
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    // A format hook gets only the comma-joined names and builds the whole caption.
    if (format) return format(joined);
    return L10n::trf("Preset replaces %@ — Strength blends tone & color.", {joined},
                     "Categorical preset-strength disclosure caption");
}

} // namespace PresetStrengthRowText

} // namespace vesk
