/*
 * Answers both the look clipboard's and Quick Finish's host calls from one object, so a test can
 * drive either service and then inspect one shared record. Reads hand back the recipe, open path
 * and shown list the test set. The editing calls append a tag to calls in the order they ran, and
 * the tests compare these tags as exact sequences. Recipe changes go through updateRecipe, which
 * counts an undo step only when the edit changed something.
 */
#pragma once
// One stand-in editor for the look services: it answers the look clipboard's and
// Quick Finish's host interfaces over what the recording host keeps.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport/RecordingEditorHost.h"

namespace vesk::test {

namespace fs = std::filesystem;

class FakeLookHost final : public RecordingEditorHost, public LookClipboardHost, public QuickFinishHost {
public:
    std::vector<fs::path> shown;
    int undoSteps = 0;

    EditRecipe recipe() const override { return current; }
    std::optional<fs::path> selectedURL() const override { return open; }
    std::vector<fs::path> visibleImages() const override { return shown; }
    bool isRawImage(const fs::path& url) const override {
        std::string ext = url.extension().string();
        // Lowercases the extension first, so "1.DNG" counts as RAW just as "1.dng" does; only
        // these three extensions are treated as RAW.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".dng" || ext == ".cr2" || ext == ".nef";
    }
    void flushPendingSaveAsync() override { recordFlush(); }
    void enqueueBatchRecipeWrites(const std::vector<fs::path>& urls, RecipeOperation op,
                                  BatchWriteCompletion completion) override {
        recordBatch(urls, std::move(op), std::move(completion));
    }
    void updateRecipe(const RecipeEdit& edit) override {
        calls.push_back("update");
        EditRecipe next = current;
        edit(next);
        // An edit that leaves the recipe equal still logs "update" but adds no undo step.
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
};

} // namespace vesk::test
