#pragma once
// A stand-in editor for Sync Settings: it answers the sync host interface over what
// the recording host keeps.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport/RecordingEditorHost.h"

namespace vesk::test {

namespace fs = std::filesystem;

class FakeSyncHost final : public RecordingEditorHost, public SyncSettingsHost {
public:
    std::vector<fs::path> selection;

    EditRecipe recipe() const override { return current; }
    std::optional<fs::path> selectedURL() const override { return open; }
    std::vector<fs::path> effectiveSelection() const override { return selection; }
    bool selectedImageIsRaw() const override { return openIsRaw; }
    void flushPendingSaveAsync() override { recordFlush(); }
    void enqueueBatchRecipeWrites(const std::vector<fs::path>& urls, RecipeOperation op,
                                  BatchWriteCompletion completion) override {
        recordBatch(urls, std::move(op), std::move(completion));
    }
};

} // namespace vesk::test
