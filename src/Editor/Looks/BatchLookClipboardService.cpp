/*
 * Implements the look clipboard over a weakly held host; every action returns quietly once the
 * host is gone. Copy keeps the recipe, and Paste applies it to the open photo. Paste to all shown
 * flushes the pending save and gives the look to the open photo directly when it is shown. It then
 * splits the other shown photos into a RAW batch and a non-RAW batch for the host's recipe writer.
 * A shared BatchResult adds up the batch outcomes and posts one final status.
 */
#include "Editor/Looks/BatchLookClipboardService.h"

#include <algorithm>
#include <utility>

#include "Localization/L10n.h"

namespace vesk {

namespace {

// The outcome of one paste to all shown photos, gathered over its batches; the final
// message goes out when the last batch completes.
struct BatchResult {
    std::weak_ptr<LookClipboardHost> host;
    long long count = 0;          // the shown photos, the open one included
    long long currentApplied = 0; // 1 when the open photo took the look directly
    int remaining = 0;            // batches not yet completed
    long long applied = 0;
    long long failed = 0;

    void complete(int batchApplied, int batchFailed) {
        applied += batchApplied;
        failed += batchFailed;
        // Only the last batch to complete posts; with two batches, the first completion takes
        // remaining from 2 to 1 and returns.
        if (--remaining > 0) return;
        auto h = host.lock();
        if (!h) return;
        // Example: 10 shown, the open photo took the look, and the 9 batched photos give 7 applied
        // and 2 failed, so the status reads 8 of 10 with 2 failed.
        if (failed > 0) {
            h->postStatus(L10n::trf("Applied the look to %lld of %lld photos \u2014 %lld failed",
                                    {applied + currentApplied, count, failed}, "Partial batch look failure status"),
                          std::nullopt);
            return;
        }
        postAppliedToAll(*h, count);
    }

    static void postAppliedToAll(LookClipboardHost& h, long long count) {
        const char* comment = "Batch look completion status";
        h.postStatus(count == 1 ? L10n::tr("Applied the look to 1 photo", comment)
                                : L10n::trf("Applied the look to %lld photos", {count}, comment));
    }
};

} // namespace

void BatchLookClipboardService::copy() {
    auto host = host_.lock();
    if (!host) return;
    EditRecipe look = host->recipe();
    // The signal fires only when the copied recipe really differs, but the status is posted on
    // every copy.
    const bool changed = !copiedLook_ || !(*copiedLook_ == look);
    copiedLook_ = std::move(look);
    if (changed) emit copiedLookChanged();
    host->postStatus(L10n::tr("Copied develop settings", "Copy settings status"));
}

void BatchLookClipboardService::paste() {
    auto host = host_.lock();
    if (!host || !copiedLook_) return;
    host->applyCopiedLookToCurrent(*copiedLook_);
    host->postStatus(L10n::tr("Pasted develop settings", "Paste settings status"), StatusLifetime::appliedStep);
}

void BatchLookClipboardService::pasteToAllShown() {
    auto host = host_.lock();
    if (!host || !copiedLook_) return;
    const auto shown = host->visibleImages();
    // With no shown photos, nothing is flushed, applied or posted.
    if (shown.empty()) return;
    host->flushPendingSaveAsync();

    std::optional<std::filesystem::path> current = host->selectedURL();
    // A selected photo that the filters hide counts as not open, so it gets no look at all.
    if (current && std::find(shown.begin(), shown.end(), *current) == shown.end()) current.reset();
    long long currentApplied = 0;
    if (current) {
        host->applyCopiedLookToCurrent(*copiedLook_);
        currentApplied = 1;
    }
    std::vector<std::filesystem::path> raw, other;
    for (const auto& url : shown) {
        // The open photo already took the look as an undoable edit, so it is left out of both
        // batches.
        if (current && url == *current) continue;
        (host->isRawImage(url) ? raw : other).push_back(url);
    }
    const auto n = static_cast<long long>(shown.size());

    const char* comment = "Batch look progress status";
    host->postStatus(n == 1 ? L10n::tr("Applying the look to 1 photo\u2026", comment)
                            : L10n::trf("Applying the look to %lld photos\u2026", {n}, comment),
                     std::nullopt);
    // Only the open photo was shown, so no batch runs and the success status replaces the progress
    // one at once.
    if (raw.empty() && other.empty()) {
        BatchResult::postAppliedToAll(*host, n);
        return;
    }

    auto result = std::make_shared<BatchResult>();
    result->host = host_;
    result->count = n;
    result->currentApplied = currentApplied;
    // This must equal the number of enqueue calls below, or the final status would post early or
    // never.
    result->remaining = int(!raw.empty()) + int(!other.empty());
    // The RAW photos first: they take the look's RAW settings as well.
    for (const auto& batch : {std::pair{&raw, true}, std::pair{&other, false}}) {
        if (batch.first->empty()) continue;
        const bool copyingRawParams = batch.second;
        host->enqueueBatchRecipeWrites(
            *batch.first,
            [look = *copiedLook_, copyingRawParams](EditRecipe& recipe) { recipe.applyLook(look, copyingRawParams); },
            [result](int applied, int failed) { result->complete(applied, failed); });
    }
}

} // namespace vesk
