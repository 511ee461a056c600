#pragma once
// What the application shell needs of the editor: the inputs of the window's stage,
// opening folders and files, undo and redo for the Edit menu, the save-failure banner,
// the launch switches and the steps that end the process without losing an edit.
//
// The editor state is reached only through this interface, so the shell (window,
// menus, quit path, single instance, launch switches) does not depend on how the
// editor is built. Main thread only. Implementations emit the signals whenever the
// values behind them really change.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QUrl>

#include "Editor/Library/SessionLibraryHost.h"

namespace vesk {

struct AdjustmentDescriptor;

class ShellEditorHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ShellEditorHost() override = default;

    // --- the stage (the session library's folder, isOpeningFolder and images) ---
    virtual bool hasFolder() const = 0;
    virtual bool isOpeningFolder() const = 0;
    virtual bool hasImages() const = 0;
    // The folder of the photos being edited: the open folder, else the selected loose
    // file's folder; nothing when neither. File dialogs start there.
    virtual std::optional<std::filesystem::path> photoFolder() const = 0;
    // Runs `action` on the main thread once the open under way has ended, at once when
    // none is under way.
    virtual void whenOpenFinished(std::function<void()> action) = 0;

    // --- opening ---
    // The ordinary folder open (the stage moves through openingFolder).
    virtual void open(const std::filesystem::path& folder) = 0;
    // Dropped items and open-documents batches: a folder, or supported image files;
    // anything else shows the guidance in the status line. True when something opened.
    virtual bool importExternalURLs(const QList<QUrl>& urls) = 0;

    // The culling hand-off's open: the files become the session, `select` is selected,
    // and `adoption` is called once on the main thread (`adopted` once the list shows,
    // `superseded` when newer open work replaced it first). An empty list does nothing.
    virtual void openFiles(const std::vector<std::filesystem::path>& files,
                           const std::optional<std::filesystem::path>& select,
                           std::function<void(HandoffAdoptionResult)> adoption) = 0;
    // The selected photo, if any.
    virtual std::optional<std::filesystem::path> selectedPhoto() const = 0;

    // --- Edit menu (already false while no editable image is selected) ---
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

    // --- sidecar saves ---
    virtual bool recipeSaveFailed() const = 0;
    // The failure text to show, when the writer has one.
    virtual std::optional<std::string> recipeSaveFailureDetail() const = 0;
    // Ends a preset-strength session, keeping the look as it shows (first terminate step).
    virtual void endPreservingLook() = 0;
    // Writes every pending and previously failed sidecar save now, synchronously, and
    // answers the failures that remain (one text per file; empty when all is on disk).
    // Must never wait for work that itself waits for the main thread.
    virtual std::vector<std::string> flush() = 0;

    // --- launch switches ---
    // An ordinary, undoable edit of the active target (VESK_DEMO, VESK_PERF=drag).
    virtual void setAdjustmentValue(const AdjustmentDescriptor& descriptor, double value) = 0;
    // A slider pressed (true) or released (false), as a drag of the inspector says it.
    virtual void setAdjustingSlider(bool adjusting) = 0;
    // Shows a synthetic image whose recipe has clarity 0.4 and contrast 0.2.
    virtual void injectSyntheticBaseForPerf() = 0;
    // Writes the status message directly (no expiry, not through status posting).
    virtual void setStatusMessage(std::optional<std::string> message) = 0;

signals:
    // hasFolder, isOpeningFolder or hasImages may have changed.
    void stageInputsChanged();
    // The selected photo may have changed.
    void selectionChanged();
    void undoStateChanged();
    void saveFailureChanged();
};

} // namespace vesk
