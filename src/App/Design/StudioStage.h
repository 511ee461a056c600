#pragma once
// Which of the four stages the main window shows, which of them draws the ambient
// backdrop, and the text of the canvas's comparison badge.

#include <optional>
#include <string>

namespace vesk {

enum class StudioRootStage { openScreen, openingFolder, emptyFolder, editor };

// First match wins: no folder → open screen (even while an open is under way without
// one); an open under way → opening; images → editor; else the empty folder.
StudioRootStage resolveStudioRootStage(bool hasFolder, bool isOpeningFolder, bool hasImages);

// Only the editor draws the blurred ambient backdrop behind its content.
bool usesAmbientBackdrop(StudioRootStage stage);

// "Original" while the canvas shows the unedited photo: in before mode, with a preview,
// and not while cropping. Nothing otherwise.
std::optional<std::string> previewComparisonBadgeText(bool showBefore, bool hasPreview, bool cropping);

} // namespace vesk
