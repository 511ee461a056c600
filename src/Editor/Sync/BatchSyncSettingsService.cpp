/*
 * Copies the chosen sections of the open photo's recipe onto every other photo in the host's
 * effective selection, using the host's background batch writer. `sync` collects the targets,
 * queues the open photo's pending save, snapshots the recipe and a plan normalized for the open
 * image's RAW state, counts the batch as in flight and posts a progress status. The completion
 * callback runs only while the service still exists; it lowers the count and posts the final or
 * partial-failure status. The chosen sections go to the preferences when given, otherwise to a
 * member.
 */
#include "Editor/Sync/BatchSyncSettingsService.h"

#include <QPointer>

#include "Editor/State/LookPreferences.h"
#include "Engine/Sync/RecipeSync.h"
#include "Localization/L10n.h"

namespace vesk {

BatchSyncSettingsService::BatchSyncSettingsService(std::shared_ptr<Preferences> preferences)
    : preferences_(std::move(preferences)) {}

// With no host there is nothing to sync. The open photo is left out of its own targets: selection
// {a, b, c} with b open gives {a, c}, and with no selected URL every selected photo is a target.
std::vector<std::filesystem::path> BatchSyncSettingsService::targets() const {
    auto host = host_.lock();
    if (!host) return {};
    const auto source = host->selectedURL();
    std::vector<std::filesystem::path> out;
    for (const auto& url : host->effectiveSelection())
        if (!source || url != *source) out.push_back(url);
    return out;
}

RecipeSyncSections BatchSyncSettingsService::lastSections() const {
    return preferences_ ? SyncSectionsPreference::load(*preferences_) : memoryLastSections_;
}

void BatchSyncSettingsService::setLastSections(RecipeSyncSections sections) {
    if (preferences_)
        SyncSectionsPreference::store(*preferences_, sections);
    else
        memoryLastSections_ = sections;
}

void BatchSyncSettingsService::sync(RecipeSyncSections sections) {
    auto host = host_.lock();
    if (!host) return;
    auto targetList = targets();
    // An empty batch would never complete, and there is nothing to say.
    if (targetList.empty()) return;
    // The open photo's pending save is queued before its recipe is copied, so the batch writes
    // after it.
    host->flushPendingSaveAsync();
    const EditRecipe source = host->recipe();
    // The sections become a plan for the open image's RAW state; the plan and the source recipe
    // are captured by value below.
    const RecipeSyncPlan plan = sections.normalizedForSync(host->selectedImageIsRaw());
    const auto n = static_cast<long long>(targetList.size());

    // syncingChanged is emitted only when the count goes from zero to one; a second concurrent
    // batch just raises the count.
    const bool wasSyncing = syncing();
    ++batchesInFlight_;
    if (!wasSyncing) emit syncingChanged();

    const char* comment = "Settings sync progress status";
    host->postStatus(n == 1 ? L10n::tr("Syncing settings to 1 photo\u2026", comment)
                            : L10n::trf("Syncing settings to %lld photos\u2026", {n}, comment),
                     std::nullopt);

    // The QPointer is null if the service has been destroyed before the batch finishes, and then
    // the completion does nothing.
    QPointer<BatchSyncSettingsService> self(this);
    host->enqueueBatchRecipeWrites(
        targetList, [source, plan](EditRecipe& recipe) { recipe = RecipeSync::merge(recipe, source, plan); },
        [self, n](int applied, int failed) {
            if (self) self->batchCompleted(n, applied, failed);
        });
}

void BatchSyncSettingsService::batchCompleted(long long n, int applied, int failed) {
    // The count cannot drop below zero, and the signal fires only when the last batch in flight
    // completes.
    if (batchesInFlight_ > 0 && --batchesInFlight_ == 0) emit syncingChanged();
    auto host = host_.lock();
    if (!host) return;
    // Any failure posts a partial status instead: n = 5, applied = 3, failed = 2 gives "Synced
    // settings to 3 of 5 photos — 2 failed".
    if (failed > 0) {
        host->postStatus(L10n::trf("Synced settings to %lld of %lld photos \u2014 %lld failed",
                                   {static_cast<long long>(applied), n, static_cast<long long>(failed)},
                                   "Partial settings sync failure status"),
                         std::nullopt);
        return;
    }
    const char* comment = "Settings sync completion status";
    host->postStatus(n == 1 ? L10n::tr("Synced settings to 1 photo", comment)
                            : L10n::trf("Synced settings to %lld photos", {n}, comment));
}

} // namespace vesk
