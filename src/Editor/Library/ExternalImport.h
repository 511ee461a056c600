#pragma once
// Carrying out a drop or an open-documents request: plan the items, then
// open the folder, open the image files, or show the guidance. The drop target's
// highlight and banner belong to the window and come with it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QUrl>

#include "Editor/Runtime/StatusPosting.h"
#include "Engine/Library/ExternalImportPlanner.h"

namespace vesk {

// What importExternalURLs needs of the editor state.
class ExternalImportHost : public virtual StatusPosting {
public:
    // EditorState.open(_:): the ordinary folder open.
    virtual void open(const std::filesystem::path& folder) = 0;
    // EditorState.openFiles(_:select:): a file-list open selecting `select`.
    virtual void openFiles(const std::vector<std::filesystem::path>& files,
                           const std::optional<std::filesystem::path>& select) = 0;
};

// "Open or drop one folder or supported image files.", localised.
std::string externalImportRejectionGuidance();

// Local files become paths (their bytes as the file system spells them); any other URL
// becomes an item that the planner ignores.
std::vector<ImportItem> importItems(const QList<QUrl>& urls);

// Plans the URLs and carries the plan out on the main thread: a folder or files clear
// the status line (no text, pending clear cancelled) and open; a refusal shows the
// guidance until something else replaces it. True when something was opened.
bool importExternalURLs(const QList<QUrl>& urls, ExternalImportHost& host);
bool importExternalItems(const std::vector<ImportItem>& items, ExternalImportHost& host);

} // namespace vesk
