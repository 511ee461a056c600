#pragma once
// Sync Settings: copies the chosen sections of the open photo's recipe onto the other
// photos of the selection. The open photo's pending save is queued first, the recipe is
// copied at the call (later edits do not reach the batch), and each target is merged
// and written by the recipe writer in the background; the status line shows progress
// and an honest count of failures. The chosen sections are remembered under
// "Vesk.syncSections".
//
// `syncing` stays true while any started batch has not completed: two syncs may run at
// once, and the command must not come back while the second is still writing.
// Main thread only; the batch's operation captures values only.

#include <memory>

#include "Editor/Services/EditorServices.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

class BatchSyncSettingsService final : public SyncSettingsService {
    Q_OBJECT
public:
    // `preferences`: the standard store that holds the chosen sections; nothing keeps
    // them in memory only.
    explicit BatchSyncSettingsService(std::shared_ptr<Preferences> preferences);

    void attach(std::weak_ptr<SyncSettingsHost> host) override { host_ = std::move(host); }
    bool syncing() const override { return batchesInFlight_ > 0; }
    std::vector<std::filesystem::path> targets() const override;
    void sync(RecipeSyncSections sections) override;
    RecipeSyncSections lastSections() const override;
    void setLastSections(RecipeSyncSections sections) override;

private:
    void batchCompleted(long long targetCount, int applied, int failed);

    std::shared_ptr<Preferences> preferences_;
    RecipeSyncSections memoryLastSections_ = RecipeSyncSections::developLook;
    int batchesInFlight_ = 0;
    std::weak_ptr<SyncSettingsHost> host_;
};

} // namespace vesk
