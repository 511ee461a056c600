#include "Editor/Library/ExternalImport.h"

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
        if (!url.isLocalFile() || (!host.isEmpty() && host != QLatin1String("localhost"))) {
            items.push_back(ImportItem{std::nullopt});
            continue;
        }
        // The percent-encoded path holds the name's exact bytes; decoding it through
        // QString would replace bytes that are not UTF-8.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (bytes.isEmpty()) {
            items.push_back(ImportItem{std::nullopt});
            continue;
        }
        items.push_back(
            ImportItem{std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())))});
    }
    return items;
}

bool importExternalItems(const std::vector<ImportItem>& items, ExternalImportHost& host) {
    const ExternalImportPlan plan = ExternalImportPlanner::plan(items);
    switch (plan.kind) {
    case ExternalImportPlan::Kind::folder:
        host.postStatus(std::nullopt, std::nullopt);
        host.open(plan.folder);
        return true;
    case ExternalImportPlan::Kind::files:
        host.postStatus(std::nullopt, std::nullopt);
        host.openFiles(plan.files, plan.files.front());
        return true;
    case ExternalImportPlan::Kind::rejected:
        break;
    }
    host.postStatus(externalImportRejectionGuidance(), std::nullopt);
    return false;
}

bool importExternalURLs(const QList<QUrl>& urls, ExternalImportHost& host) {
    return importExternalItems(importItems(urls), host);
}

} // namespace vesk
