#pragma once
// The editor's in-memory model of what is open: the images of the
// opened folder or of a handed-over file list, the image being edited, the batch
// selection, the cull metadata from the XMP sidecars, and the two cull filters with the
// derived list of visible images. One object on the main thread, owned by the editor
// state for the whole process; nothing of it is ever written to disk.
//
// Observation: one signal per property, emitted only when the stored value really
// changes (paths compare byte for byte). Side effects of writes run whether or not the
// value changed: images and metadata clear the visible cache, metadata recounts the
// keepers and rejects, the filters clear the cache and tell the host about a real
// change outside an open.
//
// Opening: beginScan / beginHandoffLoad retire whatever open work still runs (its stop
// token is stopped, a pending file-list completion is answered `superseded`), reset the
// contents at once, and start one job on the background executor that lists the folder
// (Scanner::rawFiles, cancelled between folders) or walks the file list, reading each
// image's sidecar. The job hands its result to the main queue, where it is adopted
// only if the library still exists and no newer open or reset has happened since it
// started (the open generation). Only the newest open is ever adopted.
//
// Threads: every member is main thread only. The background job captures values and a
// QPointer to the library; it never touches the library's fields. The main queue and
// the background executor must outlive the library's jobs (the executor shuts down
// before the main queue goes away).

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Library/OpenTask.h"
#include "Editor/Library/SessionLibraryHost.h"
#include "Engine/Library/CullMetadata.h"
#include "Engine/Library/PathKeys.h"
#include "Engine/Library/Scanner.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {

using CullMetadataMap = PathMap<CullMetadata>;

// Reads one file's cull metadata; called on the background job, one file at a time.
using MetadataLoader = std::function<std::optional<CullMetadata>(const std::filesystem::path&)>;
using HandoffAdoptionCompletion = std::function<void(HandoffAdoptionResult)>;

class SessionLibrary : public QObject {
    Q_OBJECT
public:
    // `background` runs the scans and file-list loads (a SerialQueue of user-initiated
    // priority in the application, a ManualSerialQueue in tests).
    SessionLibrary(MainQueue& mainQueue, SerialExecutor& background, QObject* parent = nullptr);
    ~SessionLibrary() override;

    void attach(std::weak_ptr<SessionLibraryHost> host);

    // --- stored properties ---
    const std::optional<std::filesystem::path>& folder() const { return folder_; }
    const std::vector<std::filesystem::path>& images() const { return images_; }
    std::optional<std::int64_t> selectionIndex() const { return selectionIndex_; }
    const PathSet& multiSelection() const { return multiSelection_; }
    const std::optional<std::filesystem::path>& selectionAnchor() const { return selectionAnchor_; }
    const CullMetadataMap& metadata() const { return metadata_; }
    std::int64_t keeperCount() const { return keeperCount_; }
    std::int64_t rejectCount() const { return rejectCount_; }
    bool keepersOnly() const { return keepersOnly_; }
    bool hideRejects() const { return hideRejects_; }
    bool isOpeningFolder() const { return isOpeningFolder_; }
    // The running open, or nullptr. Compared by identity.
    const std::shared_ptr<OpenTask>& openTask() const { return openTask_; }
    // Number of times the visible list was rebuilt (diagnostics only).
    std::int64_t visibleImagesRecomputeCount() const { return visibleImagesRecomputeCount_; }

    // The chrome bar's toggles write these directly.
    void setKeepersOnly(bool value);
    void setHideRejects(bool value);
    void setMultiSelection(PathSet selection);
    void setSelectionAnchor(std::optional<std::filesystem::path> anchor);
    // Sets selectionIndex when 0 <= index < number of images; otherwise does nothing.
    void setActiveIndex(std::int64_t index);

    // --- derived ---
    // The image at selectionIndex, when that index is inside images.
    std::optional<std::filesystem::path> selectedURL() const;
    // The images that pass the filters, in images order (repeats kept). Cached; the
    // reference stays valid until the next write of images, metadata or a filter.
    const std::vector<std::filesystem::path>& visibleImages() const;
    // The visible multi-selected images in visible order; when there are none, the
    // selected image alone (visible or not); empty without a selection.
    std::vector<std::filesystem::path> effectiveSelection() const;
    // "3 / 12": the selected image's 1-based place among the visible images; empty
    // when nothing is selected or the selected image is hidden. Not localised.
    std::string positionLabel() const;
    // The stored metadata, or rating 0 without label (never absent).
    CullMetadata metadataFor(const std::filesystem::path& image) const;
    // The filter rule for one image.
    bool isVisible(const std::filesystem::path& image) const;

    // --- session ---
    // Ends any open work (a pending file-list completion receives `superseded`) and
    // empties the session; the filters, multiSelection and the anchor stay.
    void reset();
    // Performance harness only: one image, selected, in its parent folder.
    void mountSyntheticForPerf(const std::filesystem::path& image);

    // Opens a folder: the session empties now, the scan runs in the background, and on
    // adoption the host receives finishOpen(scanFailure).
    void beginScan(const std::filesystem::path& folder);
    // Opens a fixed list of files (used as given: no sorting, no filtering, repeats
    // stay). On adoption the host receives finishHandoffOpen(target), then
    // `completion` receives `adopted`; a newer open or a reset answers `superseded`
    // instead. The completion is called exactly once while the library exists.
    void beginHandoffLoad(std::vector<std::filesystem::path> files, std::optional<std::filesystem::path> select,
                          MetadataLoader metadataLoader = defaultMetadataLoader(),
                          HandoffAdoptionCompletion adoptionCompletion = {});

    // XmpSidecar::read: the sidecar beside the file, read only when it is a regular
    // file of at most 4 MiB.
    static MetadataLoader defaultMetadataLoader();
    // What folder scans read each listed image's metadata with (by default
    // defaultMetadataLoader()); set before a scan starts. Tests inject failures here.
    void setScanMetadataReader(MetadataLoader reader);
    // The user-facing text of a scan failure: "“Name” does not exist or is not a
    // folder", or for a folder that cannot be listed "“Name” could not be read (reason)".
    // Pure; any thread.
    static std::string readableScanFailure(const ScanError& error);

signals:
    void folderChanged();
    void imagesChanged();
    void selectionIndexChanged();
    void multiSelectionChanged();
    void selectionAnchorChanged();
    void metadataChanged();
    void keeperCountChanged();
    void rejectCountChanged();
    void keepersOnlyChanged();
    void hideRejectsChanged();
    void isOpeningFolderChanged();
    void openTaskChanged();
    // The visible list may have changed (its cache was cleared); re-read visibleImages().
    void visibleImagesChanged();

private:
    struct ScanOutcome {
        std::vector<std::filesystem::path> files;
        std::optional<std::string> failure;
        CullMetadataMap metadata;
    };

    std::int64_t retireOpenWork();
    void startOpen();
    void adoptScan(std::int64_t generation, ScanOutcome outcome);
    void adoptFileList(std::int64_t generation, std::vector<std::filesystem::path> files,
                       std::optional<std::filesystem::path> target, CullMetadataMap metadata);
    static std::optional<ScanOutcome> runScan(const std::filesystem::path& folder, std::stop_token stop,
                                              const MetadataLoader& readMetadata);
    // The failure a scan that threw reports: "“Name” could not be read (reason)".
    static std::string readableScanException(const std::filesystem::path& folder, std::exception_ptr error);

    void writeFolder(std::optional<std::filesystem::path> value);
    void writeImages(std::vector<std::filesystem::path> value);
    void writeSelectionIndex(std::optional<std::int64_t> value);
    void writeMetadata(CullMetadataMap value);
    void writeIsOpeningFolder(bool value);
    void writeOpenTask(std::shared_ptr<OpenTask> task);
    void clearVisibleCache();
    void filterWritten(bool changed);
    std::shared_ptr<SessionLibraryHost> liveHost() const;

    MainQueue& mainQueue_;
    SerialExecutor& background_;
    MetadataLoader scanMetadataReader_ = defaultMetadataLoader();

    std::optional<std::filesystem::path> folder_;
    std::vector<std::filesystem::path> images_;
    std::optional<std::int64_t> selectionIndex_;
    PathSet multiSelection_;
    std::optional<std::filesystem::path> selectionAnchor_;
    CullMetadataMap metadata_;
    std::int64_t keeperCount_ = 0;
    std::int64_t rejectCount_ = 0;
    bool keepersOnly_ = false;
    bool hideRejects_ = true;
    bool isOpening_ = false;
    bool isOpeningFolder_ = false;
    std::int64_t openGeneration_ = 0;
    std::shared_ptr<OpenTask> openTask_;
    HandoffAdoptionCompletion handoffAdoptionCompletion_;
    std::weak_ptr<SessionLibraryHost> host_;
    // Filled by the first read of visibleImages() after a change; reads are const.
    mutable std::optional<std::vector<std::filesystem::path>> visibleImagesCache_;
    mutable std::int64_t visibleImagesRecomputeCount_ = 0;
};

} // namespace vesk
