/*
 * Adapts the session library to the shell's editor interface. Open requests, file handoffs and
 * drops go to the library, and the library calls back through finishOpen or finishHandoffOpen so
 * the host can choose the active image. The library's folder, opening-state and image-list signals
 * are relayed as stageInputsChanged. A status line is kept here, with an optional timed clear
 * posted on the main queue and cancelled by any later message.
 */
#include "App/Shell/LibraryShellEditorHost.h"

namespace vesk {

// The anchor holds this host with an empty deleter, so the library can share it without the last
// copy ever deleting the host; the destructor resets it.
LibraryShellEditorHost::LibraryShellEditorHost(MainQueue& mainQueue, SerialExecutor& background, QObject* parent)
    : ShellEditorHost(parent), mainQueue_(mainQueue), library_(mainQueue, background),
      anchor_(static_cast<SessionLibraryHost*>(this), [](SessionLibraryHost*) {}) {
    library_.attach(anchor_);
    // Any change to the folder, the opening state or the image list makes the stages re-read their
    // inputs.
    for (auto signal : {&SessionLibrary::folderChanged, &SessionLibrary::isOpeningFolderChanged,
                        &SessionLibrary::imagesChanged})
        connect(&library_, signal, this, &ShellEditorHost::stageInputsChanged);
}

// ownBackground_ is declared before library_, so the queue is built before the library that uses
// it and destroyed after it.
LibraryShellEditorHost::LibraryShellEditorHost(MainQueue& mainQueue, QObject* parent)
    : ShellEditorHost(parent), mainQueue_(mainQueue),
      ownBackground_(std::make_unique<SerialQueue>("app.zavon.vesk.library", QualityOfService::userInitiated)),
      library_(mainQueue, *ownBackground_),
      anchor_(static_cast<SessionLibraryHost*>(this), [](SessionLibraryHost*) {}) {
    library_.attach(anchor_);
    for (auto signal : {&SessionLibrary::folderChanged, &SessionLibrary::isOpeningFolderChanged,
                        &SessionLibrary::imagesChanged})
        connect(&library_, signal, this, &ShellEditorHost::stageInputsChanged);
}

LibraryShellEditorHost::~LibraryShellEditorHost() {
    // Cancelling first keeps a pending clear, which captures this, from running on a destroyed
    // host.
    statusClear_.cancel();
    anchor_.reset();
}

bool LibraryShellEditorHost::hasFolder() const { return library_.folder().has_value(); }
bool LibraryShellEditorHost::isOpeningFolder() const { return library_.isOpeningFolder(); }
bool LibraryShellEditorHost::hasImages() const { return !library_.images().empty(); }

// While an open task is running, the action waits for it to finish; otherwise it runs at once, so
// callers get one call either way.
void LibraryShellEditorHost::whenOpenFinished(std::function<void()> action) {
    if (auto task = library_.openTask()) {
        task->whenFinished(std::move(action));
        return;
    }
    action();
}

void LibraryShellEditorHost::open(const std::filesystem::path& folder) { library_.beginScan(folder); }

bool LibraryShellEditorHost::importExternalURLs(const QList<QUrl>& urls) {
    return vesk::importExternalURLs(urls, *this);
}

void LibraryShellEditorHost::openFiles(const std::vector<std::filesystem::path>& files,
                                       const std::optional<std::filesystem::path>& select) {
    library_.beginHandoffLoad(files, select);
}

void LibraryShellEditorHost::setStatusMessage(std::optional<std::string> message) {
    // Any new message cancels a pending clear, even an equal one. Re-posting the same text with no
    // expiry therefore keeps it up for good, and an unchanged message emits no signal.
    statusClear_.cancel();
    if (message == statusMessage_) return;
    statusMessage_ = std::move(message);
    emit statusMessageChanged();
}

// Example: postStatus("Saved", 3.0) shows "Saved", and three seconds later clears it only if the
// line still reads "Saved". A nullopt message just clears the line.
void LibraryShellEditorHost::postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) {
    setStatusMessage(message);
    if (message && expiresAfter) {
        statusClear_ = mainQueue_.postAfterSeconds(*expiresAfter, [this, text = *message] {
            if (statusMessage_ == text) setStatusMessage(std::nullopt);
        });
    }
}

void LibraryShellEditorHost::finishOpen(const std::optional<std::string>& scanFailure) {
    // A scan failure stays up with no expiry. When images exist and none is selected, the first
    // one becomes active.
    if (scanFailure) postStatus(std::optional<std::string>(*scanFailure), std::nullopt);
    if (!library_.images().empty() && !library_.selectionIndex()) library_.setActiveIndex(0);
}

// The first image equal to `select` becomes active. With no `select` or no match it falls back to
// index 0, and an empty list leaves the selection alone.
void LibraryShellEditorHost::finishHandoffOpen(const std::optional<std::filesystem::path>& select) {
    const auto& images = library_.images();
    for (std::size_t i = 0; select && i < images.size(); ++i) {
        if (images[i] == *select) {
            library_.setActiveIndex(std::int64_t(i));
            return;
        }
    }
    if (!images.empty()) library_.setActiveIndex(0);
}

} // namespace vesk
