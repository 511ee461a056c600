#pragma once
// The four stages of the main window and the rule that picks one, first match wins:
// no folder: the open screen (even while an open without a folder is under way); a
// folder being opened: the progress view; a folder with images: the editor; else the
// empty-folder view.

namespace vesk {

enum class StudioRootStage { openScreen, openingFolder, emptyFolder, editor };

inline StudioRootStage resolveStudioRootStage(bool hasFolder, bool isOpeningFolder, bool hasImages) {
    if (!hasFolder) return StudioRootStage::openScreen;
    if (isOpeningFolder) return StudioRootStage::openingFolder;
    if (hasImages) return StudioRootStage::editor;
    return StudioRootStage::emptyFolder;
}

} // namespace vesk
