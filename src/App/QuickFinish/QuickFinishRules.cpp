/*
 * Derives the Original chip's state and the export button's label from plain values.
 */
#include "App/QuickFinish/QuickFinishRules.h"

#include "Localization/L10n.h"

namespace vesk {

OriginalChipState originalChipState(const EasyLookSelection& selection) {
    return {selection.kind() == EasyLookSelection::Kind::original, selection.allowsOriginal()};
}

std::string exportButtonLabel(std::int64_t selectionCount) {
    // A count of zero, one or below gives the plain label; a count of 2 gives "Export 2 photos…".
    if (selectionCount < 2) return L10n::tr("Export…", "Quick Finish export button");
    return L10n::trf("Export %lld photos…", {static_cast<long long>(selectionCount)},
                     "Quick Finish export button for multiple selected photos");
}

} // namespace vesk
