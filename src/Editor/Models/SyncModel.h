#pragma once
// What the Sync Settings sheet reads of the editor and asks of it: the sections chosen
// last time, whether the source photo is RAW, the photos a sync would reach, and the
// sync itself.
//
// Main thread only. Built over the editor, which must outlive it; the sheet owns its
// model, since it may outlive the editor view that opened it.

#include <filesystem>
#include <vector>

#include <QObject>

#include "Engine/Sync/RecipeSyncSections.h"

namespace vesk {

class EditorState;

class SyncModel final : public QObject {
    Q_OBJECT
public:
    explicit SyncModel(EditorState& editor, QObject* parent = nullptr);

    RecipeSyncSections lastSyncSections() const;
    void setLastSyncSections(RecipeSyncSections sections);
    bool selectedImageIsRaw() const;
    std::vector<std::filesystem::path> syncTargets() const;
    void syncSettingsToSelection(RecipeSyncSections sections);

private:
    EditorState& editor_;
};

} // namespace vesk
