#pragma once
// Open-documents requests (files given on the command line, files forwarded by a
// second start of the program) reach the editor through here. Batches that arrive
// before the editor exists wait, in arrival order, and are delivered one call each
// when the handler is bound; later batches go straight to the handler.
//
// A batch keeps only its local-file URLs, in order; a batch with none is dropped.
// Batches are never merged, split, sorted or deduplicated. Main thread only.

#include <functional>
#include <vector>

#include <QList>
#include <QUrl>

namespace vesk {

class OpenDocumentsQueue {
public:
    using Handler = std::function<void(const QList<QUrl>&)>;

    void receiveOpenURLs(const QList<QUrl>& urls);
    // Installs `handler` (replacing any earlier one) and delivers the waiting batches.
    void bindOpenDocuments(Handler handler);

    std::size_t pendingBatchCount() const { return pendingBatches_.size(); }

private:
    Handler openDocuments_;
    std::vector<QList<QUrl>> pendingBatches_;
};

} // namespace vesk
