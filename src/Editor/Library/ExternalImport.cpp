/*
 * Turns dropped or handed-over URLs into import items, cuts lists at kMaxExternalImportItems, and
 * carries out the planner's decision through the host: open a folder, open files, or post the
 * rejection guidance. importExternalURLs converts with importItems and hands the result to
 * importExternalItems. takenHandoffFiles applies the same cut and selection rule to hand-off file
 * lists without planning them.
 */
#include "Editor/Library/ExternalImport.h"

#include <algorithm>

#include "Localization/L10n.h"

namespace vesk {

std::string externalImportRejectionGuidance() {
    return L10n::tr("Open or drop one folder or supported image files.", "Rejected external file import guidance");
}

std::vector<ImportItem> importItems(const QList<QUrl>& urls) {
    std::vector<ImportItem> items;
    items.reserve(static_cast<std::size_t>(urls.size()));
    for (const QUrl& url : urls) {
        const QString host = url.host();
        // Non-file URLs and files on a non-local host become empty items, which the planner
        // ignores.
        if (!url.isLocalFile() || (!host.isEmpty() && host != QLatin1String("localhost"))) {
            items.push_back(ImportItem{std::nullopt});
            continue;
        }
        // The percent-encoded path holds the name's exact bytes; decoding it through
        // QString would replace bytes that are not UTF-8.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // An empty decoded path also yields an empty item.
        if (bytes.isEmpty()) {
            items.push_back(ImportItem{std::nullopt});
            continue;
        }
        // Built from the raw bytes, so the path spells the name exactly as the URL encoded it.
        items.push_back(
            ImportItem{std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())))});
    }
    return items;
}

std::string externalImportCappedStatus(std::size_t taken, std::size_t total) {
    return L10n::trf("Took the first %lld of %lld items handed over — at most %lld at a time.",
                     {static_cast<long long>(taken), static_cast<long long>(total),
                      static_cast<long long>(kMaxExternalImportItems)},
                     "Capped external file import status");
}

TakenHandoffFiles takenHandoffFiles(const std::vector<std::filesystem::path>& files,
                                    const std::optional<std::filesystem::path>& select) {
    // At or under the cap the input passes through unchanged with no status; exactly 1000 files
    // gives no status.
    if (files.size() <= kMaxExternalImportItems) return {files, select, std::nullopt};
    TakenHandoffFiles taken;
    taken.files.assign(files.begin(), files.begin() + kMaxExternalImportItems);
    // A selection outside the first 1000 is dropped rather than pointing at a file that is not
    // opened.
    if (select && std::find(taken.files.begin(), taken.files.end(), *select) != taken.files.end())
        taken.select = select;
    // For example, 1500 files keep the first 1000, and the status reads 1000 of 1500.
    taken.status = externalImportCappedStatus(kMaxExternalImportItems, files.size());
    return taken;
}

bool importExternalItems(const std::vector<ImportItem>& items, ExternalImportHost& host) {
    // A list of thousands is cut, in order, rather than planned whole: each item costs a
    // file-system look on the main thread.
    const bool capped = items.size() > kMaxExternalImportItems;
    const ExternalImportPlan plan = ExternalImportPlanner::plan(
        capped ? std::vector<ImportItem>(items.begin(), items.begin() + kMaxExternalImportItems) : items);
    const std::optional<std::string> cut =
        capped ? std::optional<std::string>(externalImportCappedStatus(kMaxExternalImportItems, items.size()))
               : std::nullopt;
    // Opening a folder clears the status line itself: a cut is said after the open.
    switch (plan.kind) {
    case ExternalImportPlan::Kind::folder:
        // Without a cut, the status is cleared before the open.
        if (!cut) host.postStatus(std::nullopt, std::nullopt);
        host.open(plan.folder);
        // Posted after the open, because opening clears the status line and would erase it.
        if (cut) host.postStatus(cut, std::nullopt);
        return true;
    case ExternalImportPlan::Kind::files:
        if (!cut) host.postStatus(std::nullopt, std::nullopt);
        // Selects the first planned file.
        host.openFiles(plan.files, plan.files.front());
        if (cut) host.postStatus(cut, std::nullopt);
        return true;
    case ExternalImportPlan::Kind::rejected:
        break;
    }
    // For a refusal, the guidance replaces the status, with the cut text first when the list was
    // capped.
    host.postStatus(cut ? *cut + " " + externalImportRejectionGuidance() : externalImportRejectionGuidance(),
                    std::nullopt);
    // False only on refusal, when nothing was opened.
    return false;
}

bool importExternalURLs(const QList<QUrl>& urls, ExternalImportHost& host) {
    return importExternalItems(importItems(urls), host);
}

} // namespace vesk
