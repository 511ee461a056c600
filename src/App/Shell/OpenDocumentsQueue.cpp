/*
 * Keeps only the local-file URLs of each incoming batch. A batch goes straight to the bound
 * handler, or else waits until bindOpenDocuments replays the waiting batches in arrival order.
 */
#include "App/Shell/OpenDocumentsQueue.h"

namespace vesk {

void OpenDocumentsQueue::receiveOpenURLs(const QList<QUrl>& urls) {
    QList<QUrl> files;
    for (const auto& url : urls) {
        if (url.isLocalFile()) files.push_back(url);
    }
    if (files.isEmpty()) return;
    if (openDocuments_) {
        openDocuments_(files);
        return;
    }
    pendingBatches_.push_back(std::move(files));
}

void OpenDocumentsQueue::bindOpenDocuments(Handler handler) {
    openDocuments_ = std::move(handler);
    if (pendingBatches_.empty()) return;
    // The batches are moved out before delivery, so the queue is already empty while the handler
    // runs; anything arriving during delivery goes straight to the new handler.
    auto batches = std::move(pendingBatches_);
    pendingBatches_.clear();
    for (const auto& batch : batches) openDocuments_(batch);
}

} // namespace vesk
