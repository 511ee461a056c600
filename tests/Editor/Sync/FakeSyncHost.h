#pragma once
// A stand-in editor for Sync Settings: it answers the sync host interface, logs the
// calls whose order matters, keeps the posted status texts, and holds each queued batch
// until the test completes it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"

namespace vesk::test {

namespace fs = std::filesystem;

class FakeSyncHost final : public SyncSettingsHost {
public:
    struct Status {
        std::optional<std::string> text;
        std::optional<double> expiresAfter;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Batch {
        std::vector<fs::path> urls;
        RecipeOperation op;
        BatchWriteCompletion completion;
    };

    // The editor's state, as the test sets it.
    EditRecipe current;
    std::vector<fs::path> selection;
    std::optional<fs::path> open;
    bool openIsRaw = false;

    // What the service did.
    std::vector<std::string> calls;
    std::vector<Status> statuses;
    std::vector<Batch> batches;

    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        calls.push_back("status");
        statuses.push_back({std::move(message), expiresAfter});
    }
    EditRecipe recipe() const override { return current; }
    std::optional<fs::path> selectedURL() const override { return open; }
    std::vector<fs::path> effectiveSelection() const override { return selection; }
    bool selectedImageIsRaw() const override { return openIsRaw; }
    void flushPendingSaveAsync() override { calls.push_back("flush"); }
    void enqueueBatchRecipeWrites(const std::vector<fs::path>& urls, RecipeOperation op,
                                  BatchWriteCompletion completion) override {
        calls.push_back("batch");
        batches.push_back({urls, std::move(op), std::move(completion)});
    }
};

} // namespace vesk::test
