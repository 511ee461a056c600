// Feeds arbitrary paths through the single-instance hand-off: a later start's
// arguments made absolute and sent (SingleInstance::handOffPaths), the running
// editor's reading of what arrives over D-Bus (SingleInstance::fileURLs, any UTF-8
// text), the open-documents queue, and the import's reading and capped planning. The
// input is split at NUL bytes: the working folder first, then the arguments; the same
// pieces are also taken as text that arrived over the bus. Nothing may crash; every
// URL taken is an absolute local file, a name's bytes survive the round trip, and no
// more than the cap is planned.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/Shell/OpenDocumentsQueue.h"
#include "App/Shell/SingleInstance.h"
#include "Editor/Library/ExternalImport.h"

namespace {

class CountingHost : public vesk::ExternalImportHost {
public:
    using vesk::StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double>) override { status = std::move(message); }
    void open(const std::filesystem::path&) override { ++opens; }
    void openFiles(const std::vector<std::filesystem::path>& files, const std::optional<std::filesystem::path>&) override {
        if (files.empty() || files.size() > vesk::kMaxExternalImportItems) std::abort();
        ++opens;
    }
    std::optional<std::string> status;
    int opens = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    std::string working = pieces.front().empty() || pieces.front().front() != '/' ? "/" + pieces.front() : pieces.front();
    const std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

    const QStringList sent = SingleInstance::handOffPaths(arguments, working);
    QStringList overTheBus = sent;
    for (const std::string& piece : pieces) overTheBus.push_back(QString::fromUtf8(piece.data(), qsizetype(piece.size())));

    OpenDocumentsQueue queue;
    CountingHost host;
    std::size_t delivered = 0;
    queue.receiveOpenURLs(SingleInstance::fileURLs(overTheBus));
    queue.bindOpenDocuments([&](const QList<QUrl>& urls) {
        for (const QUrl& url : urls)
            if (!url.isLocalFile()) std::abort();
        const std::vector<ImportItem> items = importItems(urls);
        for (const ImportItem& item : items)
            if (item.filePath && !item.filePath->is_absolute()) {
                for (const QUrl& u : urls) std::fprintf(stderr, "URL %s\n", u.toEncoded().constData());
                std::abort();
            }
        delivered += items.size();
        (void)importExternalItems(items, host);
        if (items.size() > kMaxExternalImportItems && !host.status) std::abort();
    });

    // Every argument sent comes back as its own exact bytes (made absolute and cleaned).
    const QList<QUrl> urls = SingleInstance::fileURLs(sent);
    if (urls.size() != sent.size()) std::abort();
    const std::vector<ImportItem> items = importItems(urls);
    std::size_t next = 0;
    for (const std::string& argument : arguments) {
        if (argument.empty()) continue;
        if (next >= items.size() || !items[next].filePath) std::abort();
        const std::filesystem::path& taken = *items[next++].filePath;
        const std::string last = argument.substr(argument.rfind('/') + 1);
        if (!last.empty() && last != "." && last != ".." && taken.filename().string() != last) std::abort();
    }
    if (next != items.size()) std::abort();
    return 0;
}
