#pragma once
// What a stand-in editor host records for the editor's batch services (look clipboard,
// Quick Finish, Sync Settings): the calls whose order matters, the status texts posted,
// and each queued batch, held until the test completes it; plus the editor state a test
// sets. Each fake answers its own host interfaces on top of it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"

namespace vesk::test {

class RecordingEditorHost : public virtual StatusPosting {
public:
    struct Status {
        std::optional<std::string> text;
        std::optional<double> expiresAfter;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Batch {
        std::vector<std::filesystem::path> urls;
        RecipeOperation op;
        BatchWriteCompletion completion;
    };

    // The editor's state, as the test sets it.
    EditRecipe current;
    std::optional<std::filesystem::path> open;
    bool openIsRaw = false;

    // What the services did.
    std::vector<std::string> calls;
    std::vector<Status> statuses;
    std::vector<Batch> batches;

    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        calls.push_back("status");
        statuses.push_back({std::move(message), expiresAfter});
    }

    std::optional<std::string> lastText() const { return statuses.empty() ? std::nullopt : statuses.back().text; }

protected:
    void recordFlush() { calls.push_back("flush"); }
    void recordBatch(const std::vector<std::filesystem::path>& urls, RecipeOperation op,
                     BatchWriteCompletion completion) {
        calls.push_back("batch");
        batches.push_back({urls, std::move(op), std::move(completion)});
    }
};

} // namespace vesk::test
