#pragma once
// An editor with its writer on virtual time: the main queue and the save queue run only
// when the test says so. The sidecar writer records what it was asked to write and
// fails on demand; it touches the disk only when `realWrites` is set.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Recipe/RecipeEditorTesting.h"
#include "Editor/Recipe/RecipeEditor.h"
#include "Editor/Recipe/RecipePersistence.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk::test {

struct WriteLog {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, EditRecipe>> writes;
    // Failure text per photo file name; consumed by the next write of that photo when
    // `failOnce`, else kept.
    std::map<std::string, std::string> failures;
    bool failOnce = false;
    bool realWrites = false;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return writes.size();
    }
    std::pair<std::filesystem::path, EditRecipe> last() {
        std::lock_guard lock(mutex);
        return writes.back();
    }
};

inline RecipeSidecarWriteFunction loggingWriter(std::shared_ptr<WriteLog> log) {
    return [log](const EditRecipe& recipe, const std::filesystem::path& photo) -> Expected<void, RecipeSaveError> {
        {
            std::lock_guard lock(log->mutex);
            auto it = log->failures.find(photo.filename().string());
            if (it != log->failures.end()) {
                std::string text = it->second;
                if (log->failOnce) log->failures.erase(it);
                return unexpected(RecipeSaveError{std::nullopt, makeError(ErrorCode::fileWriteFailed, text)});
            }
            log->writes.emplace_back(photo, recipe);
        }
        if (log->realWrites) return recipe.save(photo);
        return {};
    };
}

class FakeEditorHost : public RecipeEditorHost {
public:
    std::optional<std::filesystem::path> selected;
    std::vector<std::string> refusals;
    std::optional<std::filesystem::path> mountedURL() const override { return selected; }
    void recipeCommitRefused(const std::string& message) override { refusals.push_back(message); }
};

struct EditorHarness {
    ManualMainQueue main;
    ManualSerialQueue saveQueue{"recipe-save"};
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
    RecipePersistence persistence;
    RecipeEditor editor;
    std::shared_ptr<FakeEditorHost> host = std::make_shared<FakeEditorHost>();

    explicit EditorHarness(std::optional<RecipeSidecarWriteFunction> writer = std::nullopt)
        : persistence(saveQueue, main, writer ? *writer : loggingWriter(log)), editor(persistence, main) {
        editor.attach(host);
        host->selected = std::filesystem::path("/photos/a.raf");
        editor.setFolderWritableProbe([](const std::filesystem::path&) { return true; });
    }

    // The edit road of the editor state, reduced to what the editor and writer see.
    bool edit(const RecipeEditor::RecipeMutation& mutation) {
        const EditRecipe before = editor.recipe();
        if (!editor.commit(RecipeEditorTesting::key(), mutation)) return false;
        editor.recordUndoBaseline(before);
        editor.scheduleSave();
        editor.refreshUndoFlags();
        return true;
    }
    bool setExposure(double ev) {
        return edit([ev](EditRecipe& r) { r.global.exposureEV = ev; });
    }
    bool undo(std::optional<PresetStrengthMemento> memento = std::nullopt) {
        editor.commitUndoBaseline();
        auto entry = editor.popUndo(editor.recipe(), std::move(memento));
        if (!entry) return false;
        editor.load(RecipeEditorTesting::key(), entry->recipe());
        editor.scheduleSave();
        editor.refreshUndoFlags();
        return true;
    }
    bool redo() {
        auto entry = editor.popRedo(editor.recipe(), std::nullopt);
        if (!entry) return false;
        editor.load(RecipeEditorTesting::key(), entry->recipe());
        editor.scheduleSave();
        editor.refreshUndoFlags();
        return true;
    }
    // Moves virtual time, running due main-queue work, the save queue, and the reports
    // the save queue sent back.
    void advance(double seconds) {
        main.advanceSeconds(seconds);
        settle();
    }
    void settle() {
        saveQueue.runAll();
        main.runReady();
    }
};

} // namespace vesk::test
