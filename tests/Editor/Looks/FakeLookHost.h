#pragma once
// One stand-in editor for the look services: it answers the look clipboard's and
// Quick Finish's host interfaces, logs the calls whose order matters, keeps the posted
// status texts, and holds each queued batch until the test completes it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Services/EditorServices.h"

namespace vesk::test {

namespace fs = std::filesystem;

class FakeLookHost final : public LookClipboardHost, public QuickFinishHost {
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
    std::vector<fs::path> shown;
    std::optional<fs::path> open;
    bool openIsRaw = false;

    // What the services did.
    std::vector<std::string> calls;
    std::vector<Status> statuses;
    std::vector<Batch> batches;
    int undoSteps = 0;

    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        calls.push_back("status");
        statuses.push_back({std::move(message), expiresAfter});
    }
    EditRecipe recipe() const override { return current; }
    std::optional<fs::path> selectedURL() const override { return open; }
    std::vector<fs::path> visibleImages() const override { return shown; }
    bool isRawImage(const fs::path& url) const override {
        std::string ext = url.extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".dng" || ext == ".cr2" || ext == ".nef";
    }
    void flushPendingSaveAsync() override { calls.push_back("flush"); }
    void enqueueBatchRecipeWrites(const std::vector<fs::path>& urls, RecipeOperation op,
                                  BatchWriteCompletion completion) override {
        calls.push_back("batch");
        batches.push_back({urls, std::move(op), std::move(completion)});
    }
    void updateRecipe(const RecipeEdit& edit) override {
        calls.push_back("update");
        EditRecipe next = current;
        edit(next);
        if (next == current) return;
        current = std::move(next);
        ++undoSteps;
    }
    void applyCopiedLookToCurrent(const EditRecipe& look) override {
        calls.push_back("applyToCurrent");
        const bool raw = openIsRaw;
        updateRecipe([&](EditRecipe& r) { r.applyLook(look, raw); });
    }
    void quickFinishDidReplaceLook() override { calls.push_back("replacedLook"); }
    void quickFinishDidEnterDetailedSurface() override { calls.push_back("enteredDetailed"); }

    std::optional<std::string> lastText() const { return statuses.empty() ? std::nullopt : statuses.back().text; }
};

} // namespace vesk::test
