#include "Editor/Recipe/RecipeEditor.h"

#include <unistd.h>
#include <fcntl.h>

namespace vesk {

RecipeEditor::RecipeEditor(RecipePersistence& persistence, MainQueue& mainQueue, QObject* parent)
    : QObject(parent), undoCommitDebounce_(mainQueue), persistence_(persistence), folderWritable_(&RecipeEditor::isFolderWritable) {}

RecipeEditor::~RecipeEditor() = default;

void RecipeEditor::attach(std::weak_ptr<RecipeEditorHost> host) { host_ = std::move(host); }
void RecipeEditor::setFolderWritableProbe(FolderWritableProbe probe) { folderWritable_ = std::move(probe); }
bool RecipeEditor::isFolderWritable(const std::filesystem::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool RecipeEditor::commit(const RecipeMutation&) { return false; }
void RecipeEditor::recordUndoBaseline(const EditRecipe&) {}
void RecipeEditor::commitUndoBaseline() {}
void RecipeEditor::refreshUndoFlags() {}
std::optional<RecipeEditor::UndoEntry> RecipeEditor::popUndo(const EditRecipe&, std::optional<PresetStrengthMemento>) { return std::nullopt; }
std::optional<RecipeEditor::UndoEntry> RecipeEditor::popRedo(const EditRecipe&, std::optional<PresetStrengthMemento>) { return std::nullopt; }
void RecipeEditor::recordOwnershipOnlyUndoEntry(std::optional<PresetStrengthMemento>) {}
RecipeEditor::MCPWriteCheckpoint RecipeEditor::makeMCPWriteCheckpoint() { return {}; }
void RecipeEditor::restoreMCPWriteCheckpoint(const MCPWriteCheckpoint&) {}
void RecipeEditor::scheduleSave() {}
RecipeEditor::MountOutcome RecipeEditor::mount(const std::filesystem::path&, const std::optional<std::filesystem::path>&) { return {}; }
void RecipeEditor::load(EditRecipe, const std::filesystem::path&, const std::filesystem::path&) {}
void RecipeEditor::load(EditRecipe) {}
void RecipeEditor::clearUndo() {}
bool RecipeEditor::recipeSaveFailed() const { return false; }
std::optional<std::string> RecipeEditor::recipeSaveFailureDetail() const { return std::nullopt; }
std::optional<std::string> RecipeEditor::knownWriteFailure(const std::filesystem::path& url) const { return persistence_.knownFailure(url); }
void RecipeEditor::noteSaveOutcome(const std::optional<std::string>& failure, const std::filesystem::path& url) { persistence_.noteOutcome(failure, url); }
bool RecipeEditor::isSidecarSaveBlocked(const std::filesystem::path&) const { return false; }

} // namespace vesk
