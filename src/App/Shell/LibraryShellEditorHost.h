#pragma once
// A stand-in editor for the shell until the full editor state is wired in: it opens
// folders and file lists through the session library (so the stages, drops,
// open-documents batches and VESK_OPEN really work), keeps a status line, and has no
// recipe to edit: undo and redo stay off, adjustments are ignored, and a flush has
// nothing to write.

#include <memory>
#include <optional>
#include <string>

#include "App/Shell/ShellEditorHost.h"
#include "Editor/Library/ExternalImport.h"
#include "Editor/Library/SessionLibrary.h"
#include "Editor/Library/SessionLibraryHost.h"

namespace vesk {

class LibraryShellEditorHost final : public ShellEditorHost,
                                     public SessionLibraryHost,
                                     public ExternalImportHost {
    Q_OBJECT
public:
    // Scans run on `background`, which must outlive the host.
    LibraryShellEditorHost(MainQueue& mainQueue, SerialExecutor& background, QObject* parent = nullptr);
    // Scans run on a queue of the host's own.
    explicit LibraryShellEditorHost(MainQueue& mainQueue, QObject* parent = nullptr);
    ~LibraryShellEditorHost() override;

    SessionLibrary& sessionLibrary() { return library_; }
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }

    // ShellEditorHost
    bool hasFolder() const override;
    bool isOpeningFolder() const override;
    bool hasImages() const override;
    void whenOpenFinished(std::function<void()> action) override;
    void open(const std::filesystem::path& folder) override;
    bool importExternalURLs(const QList<QUrl>& urls) override;
    bool canUndo() const override { return false; }
    bool canRedo() const override { return false; }
    void undo() override {}
    void redo() override {}
    bool recipeSaveFailed() const override { return false; }
    std::optional<std::string> recipeSaveFailureDetail() const override { return std::nullopt; }
    void endPreservingLook() override {}
    std::vector<std::string> flush() override { return {}; }
    void setAdjustmentValue(const AdjustmentDescriptor&, double) override {}
    void injectSyntheticBaseForPerf() override {}
    void setStatusMessage(std::optional<std::string> message) override;

    // SessionLibraryHost
    void finishOpen(const std::optional<std::string>& scanFailure) override;
    void finishHandoffOpen(const std::optional<std::filesystem::path>& select) override;
    void sessionLibraryFilterDidChange() override {}

    // ExternalImportHost
    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override;
    void openFiles(const std::vector<std::filesystem::path>& files,
                   const std::optional<std::filesystem::path>& select) override;

signals:
    void statusMessageChanged();

private:
    MainQueue& mainQueue_;
    std::unique_ptr<SerialQueue> ownBackground_; // declared first: it outlives the library
    SessionLibrary library_;
    std::shared_ptr<SessionLibraryHost> anchor_;
    std::optional<std::string> statusMessage_;
    WorkHandle statusClear_;
};

} // namespace vesk
