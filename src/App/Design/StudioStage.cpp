/*
 * Pure functions of a few window flags that pick the stage, the backdrop and the comparison badge.
 */
#include "App/Design/StudioStage.h"

#include "Localization/L10n.h"

namespace vesk {

StudioRootStage resolveStudioRootStage(bool hasFolder, bool isOpeningFolder, bool hasImages) {
    // Checked before isOpeningFolder, so opening with no folder still shows the open screen.
    if (!hasFolder) return StudioRootStage::openScreen;
    if (isOpeningFolder) return StudioRootStage::openingFolder;
    if (hasImages) return StudioRootStage::editor;
    return StudioRootStage::emptyFolder;
}

bool usesAmbientBackdrop(StudioRootStage stage) { return stage == StudioRootStage::editor; }

std::optional<std::string> previewComparisonBadgeText(bool showBefore, bool hasPreview, bool cropping) {
    // The badge text is translated through L10n.
    if (showBefore && hasPreview && !cropping) return L10n::tr("Original", "Preview showing the unedited photo");
    return std::nullopt;
}

} // namespace vesk
