/*
 * Passes each library read on to the editor's session library, preview, recent-folders store or
 * status line, and each command on to the editor or that store. It keeps nothing but the editor
 * reference, so every read reflects the editor at the moment of the call. The constructor chains
 * nine editor signals onto this object's signals of the same name. A view can connect here alone
 * and re-read what it needs.
 */
#include "Editor/Models/LibraryModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

LibraryModel::LibraryModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // These are signal-to-signal connections: each editor emission re-emits the matching signal
    // here. Because this object is the receiver, Qt drops the connections when it is destroyed.
    connect(&editor_, &EditorState::folderChanged, this, &LibraryModel::folderChanged);
    connect(&editor_, &EditorState::imagesChanged, this, &LibraryModel::imagesChanged);
    connect(&editor_, &EditorState::visibleImagesChanged, this, &LibraryModel::visibleImagesChanged);
    connect(&editor_, &EditorState::selectionChanged, this, &LibraryModel::selectionChanged);
    connect(&editor_, &EditorState::metadataChanged, this, &LibraryModel::metadataChanged);
    connect(&editor_, &EditorState::filtersChanged, this, &LibraryModel::filtersChanged);
    // Decode failures are read from the preview, not the session library, but their change signal
    // still comes from the editor.
    connect(&editor_, &EditorState::decodeFailedURLsChanged, this, &LibraryModel::decodeFailedURLsChanged);
    connect(&editor_, &EditorState::recentFoldersChanged, this, &LibraryModel::recentFoldersChanged);
    connect(&editor_, &EditorState::statusMessageChanged, this, &LibraryModel::statusMessageChanged);
}

std::optional<std::filesystem::path> LibraryModel::folder() const { return editor_.sessionLibrary().folder(); }
// Returns the session library's own vector by reference. visibleImages, below, returns a fresh
// vector by value.
const std::vector<std::filesystem::path>& LibraryModel::images() const { return editor_.sessionLibrary().images(); }
std::vector<std::filesystem::path> LibraryModel::visibleImages() const {
    return editor_.sessionLibrary().visibleImages();
}
CullMetadata LibraryModel::metadata(const std::filesystem::path& url) const {
    return editor_.sessionLibrary().metadataFor(url);
}
// Returns a copy of the preview's set as it stands at the call.
std::set<std::filesystem::path> LibraryModel::decodeFailedURLs() const { return editor_.preview().decodeFailedURLs(); }
std::string LibraryModel::positionLabel() const { return editor_.sessionLibrary().positionLabel(); }
bool LibraryModel::keepersOnly() const { return editor_.sessionLibrary().keepersOnly(); }
// The getter reads the session library, but the write goes through the editor; the same holds for
// hideRejects.
void LibraryModel::setKeepersOnly(bool value) { editor_.setKeepersOnly(value); }
bool LibraryModel::hideRejects() const { return editor_.sessionLibrary().hideRejects(); }
void LibraryModel::setHideRejects(bool value) { editor_.setHideRejects(value); }
void LibraryModel::closeFolder() { editor_.closeFolder(); }

std::optional<std::filesystem::path> LibraryModel::selectedURL() const {
    return editor_.sessionLibrary().selectedURL();
}
const PathSet& LibraryModel::multiSelection() const { return editor_.sessionLibrary().multiSelection(); }
std::vector<std::filesystem::path> LibraryModel::effectiveSelection() const {
    return editor_.sessionLibrary().effectiveSelection();
}
// The signed index is passed on unchanged, so any range check is up to the editor.
void LibraryModel::select(std::int64_t index) { editor_.select(index); }
void LibraryModel::selectPrevious() { editor_.selectPrevious(); }
void LibraryModel::selectNext() { editor_.selectNext(); }
void LibraryModel::commandClick(const std::filesystem::path& url) { editor_.commandClick(url); }
void LibraryModel::shiftClick(const std::filesystem::path& url) { editor_.shiftClick(url); }

const std::vector<RecentFolderItem>& LibraryModel::recentFolders() const {
    return editor_.recentFoldersStore().items();
}
// Until this is called, recentFolders returns whatever the store already holds.
void LibraryModel::loadRecentFolders() { editor_.recentFoldersStore().load(); }
void LibraryModel::openRecentFolder(const RecentFolderItem& item) { editor_.openRecentFolder(item); }
// Removes by the item's id, going straight to the store; openRecentFolder goes through the editor
// instead.
void LibraryModel::removeRecentFolder(const RecentFolderItem& item) { editor_.recentFoldersStore().remove(item.id()); }
// Returns a reference to the status line's own optional; when it is empty, there is no message.
const std::optional<std::string>& LibraryModel::statusMessage() const { return editor_.statusLine().statusMessage(); }

} // namespace vesk
