#pragma once
// Which of the four stages the main window shows, what the root surface paints behind
// each, and the text of the canvas's comparison badge.

#include <QColor>

#include <optional>
#include <string>

namespace vesk {

enum class StudioRootStage { openScreen, openingFolder, emptyFolder, editor };

// First match wins: no folder → open screen (even while an open is under way without
// one); an open under way → opening; images → editor; else the empty folder.
StudioRootStage resolveStudioRootStage(bool hasFolder, bool isOpeningFolder, bool hasImages);

// Only the editor draws the blurred ambient backdrop behind its content.
bool usesAmbientBackdrop(StudioRootStage stage);

// The root surface's own fill: none in the editor (its backdrop shows), Theme::panelBG
// in every other stage.
std::optional<QColor> studioRootBackground(StudioRootStage stage);

// The main window's background, the same warm near-black as Theme::panelBG.
const QColor& studioWindowBackground();

// "Original" while the canvas shows the unedited photo: in before mode, with a preview,
// and not while cropping. Nothing otherwise.
std::optional<std::string> previewComparisonBadgeText(bool showBefore, bool hasPreview, bool cropping);

} // namespace vesk
