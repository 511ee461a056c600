#pragma once
// What the library's views (the filmstrip, the open screen, the folder-opening and
// empty-folder views) read of the editor and the commands they send: the open folder,
// its photos in strip order, the selection, the recent folders and the status text.
//
// Observation: each signal is the editor's own, emitted only on a real change.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Library/RecentFolderEntry.h"
#include "Engine/Library/CullMetadata.h"
#include "Engine/Library/PathKeys.h"

namespace vesk {

class EditorState;

class LibraryModel final : public QObject {
    Q_OBJECT
public:
    explicit LibraryModel(EditorState& editor, QObject* parent = nullptr);

    // --- The folder and its photos ------------------------------------------------------
    std::optional<std::filesystem::path> folder() const;
    const std::vector<std::filesystem::path>& images() const;
    std::vector<std::filesystem::path> visibleImages() const;
    CullMetadata metadata(const std::filesystem::path& url) const;
    std::set<std::filesystem::path> decodeFailedURLs() const;
    // "3 of 12": the selected photo's place among the shown ones.
    std::string positionLabel() const;
    bool keepersOnly() const;
    void setKeepersOnly(bool value);
    bool hideRejects() const;
    void setHideRejects(bool value);
    void closeFolder();

    // --- Selection ----------------------------------------------------------------------
    std::optional<std::filesystem::path> selectedURL() const;
    const PathSet& multiSelection() const;
    std::vector<std::filesystem::path> effectiveSelection() const;
    void select(std::int64_t index);
    void selectPrevious();
    void selectNext();
    void commandClick(const std::filesystem::path& url);
    void shiftClick(const std::filesystem::path& url);

    // --- Recent folders and the status line ---------------------------------------------
    const std::vector<RecentFolderItem>& recentFolders() const;
    void loadRecentFolders();
    void openRecentFolder(const RecentFolderItem& item);
    void removeRecentFolder(const RecentFolderItem& item);
    const std::optional<std::string>& statusMessage() const;

signals:
    void folderChanged();
    void imagesChanged();
    void visibleImagesChanged();
    void selectionChanged();
    void metadataChanged();
    void filtersChanged();
    void decodeFailedURLsChanged();
    void recentFoldersChanged();
    void statusMessageChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
