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

// The most items one drop or hand-off takes; the rest are left with a status that says
// how many were taken.
inline constexpr std::size_t kMaxExternalImportItems = 1000;

// "Took the first %lld of %lld items handed over — at most %lld at a time.", localised.
std::string externalImportCappedStatus(std::size_t taken, std::size_t total);

// A hand-off request's photos taken as a drop's items are: the first
// kMaxExternalImportItems, in order, the selection only when it is among them, and the
// capped status when more came.
struct TakenHandoffFiles {
    std::vector<std::filesystem::path> files;
    std::optional<std::filesystem::path> select;
    std::optional<std::string> status;
};
TakenHandoffFiles takenHandoffFiles(const std::vector<std::filesystem::path>& files,
                                    const std::optional<std::filesystem::path>& select);

// Plans the URLs and carries the plan out on the main thread: a folder or files clear
// the status line (no text, pending clear cancelled) and open; a refusal shows the
// guidance until something else replaces it. True when something was opened. Only the
// first kMaxExternalImportItems items are planned; when more came, the status names how
// many were taken (also when what was taken is refused).
bool importExternalURLs(const QList<QUrl>& urls, ExternalImportHost& host);
bool importExternalItems(const std::vector<ImportItem>& items, ExternalImportHost& host);

} // namespace vesk
