/*
 * Gives a preset's shown title and help; only presets with an intent text are looked up for
 * translation.
 */
#include "Engine/Presets/Preset.h"

#include "Localization/L10n.h"

namespace vesk {

std::string Preset::localizedTitle() const {
    if (!why) return name;
    return L10n::tr(name, "Built-in preset name");
}

std::string Preset::localizedHelp() const {
    if (!why || why->empty()) return {};
    return L10n::tr(*why, "Built-in preset intent");
}

} // namespace vesk
