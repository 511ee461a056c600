#pragma once
// The one coordinator of every export. A request is checked against the editor on the
// main thread (targets, decode failures, editability, pending saves, sidecar recovery),
// the user picks a folder, and one background thread then loads every target's saved
// recipe, checks recovery again, and exports the photos one after another through the
// one-file export, posting its start line, progress, processing reports and final line
// back through the main queue. Only one batch exists at a time; a cancel is looked at
// before each photo, and the photo in progress is finished. Destroying the controller
// (the program quitting) abandons that photo too, between two strips of its encode,
// so the quit waits for a strip, never for the rest of the picture.
//
// Each photo runs on its own: an exception from a decoder, an encoder or an allocation
// fails that photo only, and so does a recipe that lost settings when it was read (it
// would otherwise be exported with defaulted settings). Every photo's images are
// released before the next, and the render context's kept intermediates are cleared.
//
// Main thread, except the batch thread, which touches nothing of the controller: it
// posts closures that reach the controller through a weak pointer and act only while
// their batch generation is still the current one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Editor/Export/ExportPresentation.h"
#include "Editor/Runtime/StatusPosting.h"
#include "Engine/Export/ExportService.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

enum class ExportScope { selected, allShown };

// The editor as the export controller sees it.
class ExportHost : public virtual StatusPosting {
public:
    // The multi-selection, or else the selected photo.
    virtual std::vector<std::filesystem::path> effectiveSelection() const = 0;
    // The photos the library's filters leave visible.
    virtual std::vector<std::filesystem::path> visibleImages() const = 0;
    virtual std::set<std::filesystem::path> decodeFailedURLs() const = 0;
    virtual bool selectedImageIsEditable() const = 0;
    virtual std::optional<std::filesystem::path> folder() const = 0;
    // Pending sidecar saves are written before it returns.
    virtual void flushPendingSave() = 0;
    // The save-failure text of the first listed photo whose write has not committed.
    virtual std::optional<std::string> uncommittedFailure(const std::vector<std::filesystem::path>& urls) const = 0;
    // One photo of the batch was not written, and why (worded for the photographer,
    // untrusted text escaped); the final line names it as well. Main thread.
    virtual void exportFailed(const std::filesystem::path& photo, const std::string& reason) {
        (void)photo;
        (void)reason;
    }
};

class ExportController final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* exportFolderKey = "Vesk.exportFolder";

    // What the folder picker is asked.
    struct DestinationRequest {
        std::optional<std::filesystem::path> suggestedDirectory;
        std::string prompt;  // the confirm button's title
        std::string message; // the panel's explanation
        friend bool operator==(const DestinationRequest&, const DestinationRequest&) = default;
    };

    // The three operations the controller reaches outside itself.
    struct Preparation {
        // Main thread, modal; nothing when cancelled.
        std::function<std::optional<std::filesystem::path>(const DestinationRequest&)> selectDestination;
        // Any thread: each given photo whose saved edits were moved aside into a backup
        // not yet resolved, with that backup. An error when it cannot be determined.
        std::function<Expected<std::map<std::filesystem::path, std::filesystem::path>, Error>(
            const std::vector<std::filesystem::path>&)>
            unresolvedRecoveryBackups;
        // The batch thread, once per photo; throws on failure.
        ExportLiveDelivery::Operation exportImage;

        // `selectDestination` with the recipe model's recovery check and the live
        // one-file export reading its settings from `preferences`, developing through
        // `stages` (required).
        static Preparation
        withPicker(std::function<std::optional<std::filesystem::path>(const DestinationRequest&)> selectDestination,
                   std::shared_ptr<Preferences> preferences, std::shared_ptr<const DevelopStages> stages);
    };

    // `defaults` holds "Vesk.exportFolder"; the last chosen folder is restored from it.
    ExportController(MainQueue& mainQueue, Preparation preparation, std::shared_ptr<Preferences> defaults,
                     QObject* parent = nullptr);
    // Stops a running batch, abandoning the photo in progress between two strips, and
    // waits for its thread to end.
    ~ExportController() override;

    void attach(std::weak_ptr<ExportHost> host) { host_ = std::move(host); }

    bool batchExporting() const { return batchExporting_; }
    std::optional<std::filesystem::path> lastExport() const { return lastExport_; }
    std::optional<std::filesystem::path> lastExportFolder() const { return lastExportFolder_; }
    // The store the controller keeps its folder in; the export settings windows read and
    // write the same one.
    const std::shared_ptr<Preferences>& preferences() const { return defaults_; }
    bool hasActiveExportTask() const { return task_ != nullptr; }
    std::optional<ExportProcessingReport> processingReport(const std::filesystem::path& source) const {
        return catalog_.report(source);
    }

    // Why an export of the scope's photos cannot start now (no photo, one that failed to
    // decode, the selected photo still developing), as the status line says it; nothing
    // when it can.
    std::optional<std::string> whyNotExport(ExportScope scope) const;
    // Starts an export of the scope's photos or says with a status line why not.
    // `scale` and `method` replace the recipes' enlargement for this export.
    void requestExport(ExportScope scope, ExportFormat format, std::optional<double> scale = std::nullopt,
                       std::optional<UpscaleMethod> method = std::nullopt);
    // Asks the running batch to stop before its next photo.
    void cancelExport();

    // The folder the picker opens in: the last chosen one, else the open folder's
    // "Edited" folder when it is a folder, else the open folder.
    std::optional<std::filesystem::path> defaultExportDirectory() const;

    // Tests and the command-line tool: waits until the batch thread has ended (its
    // last main-thread update is then queued, not yet run).
    void waitForBatchThread();

signals:
    void exportStateChanged(); // batchExporting, lastExport or lastExportFolder
    void processingCatalogChanged();

private:
    struct Batch;
    void runExport(std::vector<std::filesystem::path> targets, std::filesystem::path folder, ExportFormat format,
                   std::optional<double> scale, std::optional<UpscaleMethod> method);
    static void runBatch(std::stop_token stop, std::shared_ptr<const Batch> batch);
    void post(const std::string& message, std::optional<double> expiresAfter = std::nullopt);
    bool isCurrent(std::uint64_t generation) const { return catalog_.currentGeneration() == generation; }
    void setBatchExporting(bool value);
    void setLastExport(std::optional<std::filesystem::path> value);
    void finishRecoveryBlock(const std::string& message, std::uint64_t generation);
    void finishBatch(std::uint64_t generation, const std::string& line, std::optional<double> expiresAfter,
                     std::optional<std::filesystem::path> lastWritten);
    void releaseTask();

    MainQueue& mainQueue_;
    bool batchExporting_ = false;
    std::optional<std::filesystem::path> lastExport_;
    std::unique_ptr<std::jthread> task_;
    // Triggered only when the controller goes: every batch's photo in progress stops.
    std::stop_source abandon_;
    ExportProcessingReportCatalog catalog_;
    std::optional<std::filesystem::path> lastExportFolder_;
    std::weak_ptr<ExportHost> host_;
    const Preparation preparation_;
    const std::shared_ptr<Preferences> defaults_;
};

} // namespace vesk
