#pragma once
// The rules of the Quick Finish panel as plain values: how "Original" follows the
// current look choice (EasyLookSelection), what "Reset" allows and what the export
// button says. Whether export can run is the export commands' rule
// (PhotoExportFormatCatalog.h).

#include <cstdint>
#include <optional>
#include <string>

#include "Editor/Looks/EasyLookSelection.h"
#include "Engine/Recipe/StarterLooks.h"

namespace vesk {

struct OriginalChipState {
    bool selected = false;
    bool enabled = false;
    friend bool operator==(const OriginalChipState&, const OriginalChipState&) = default;
};
// "Original" is marked while the original look is current and can be chosen unless
// the look came from a preset.
OriginalChipState originalChipState(const EasyLookSelection& selection);

// "Reset" removes a starter look and nothing else: enabled exactly while one is applied.
inline bool quickFinishResetEnabled(std::optional<StarterLook> currentStarterLook) {
    return currentStarterLook.has_value();
}

// "Export…" below two photos, "Export %lld photos…" from two on.
std::string exportButtonLabel(std::int64_t selectionCount);

} // namespace vesk
