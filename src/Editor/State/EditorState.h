#pragma once
// EditorState: the one editor object of the application, on the main thread. Every
// view, menu command, assist and agent tool acts on it; it owns the editor's services
// (their callbacks are answered by a private adapter, EditorStateHosts.cpp), and every
// change of the mounted recipe goes down the edit session's one road: commit with
// undo, then this object follows in one function (preview render, a re-decode of the
// preview base 0.25 s later when the RAW parameters changed, hover outline, auto-adjust
// kind, zoom tile), then a sidecar save 0.4 s after the last change.
//
// Construction builds every service once and makes the editor their host, in a fixed
// order; services are never replaced, and opening a folder or switching photos resets
// their content, not the objects. Construction reads only the mask-strip preference
// and the recent-folders file; it opens nothing, decodes nothing and starts no timer.
//
// Observation: one Qt signal per observed property or small group, emitted only when
// the value really changes, so views redraw only when something they show moved.
// Signals of the owned services that views need are forwarded as the editor's own.
//
// Threads: main thread only. Background work (scans, decodes, renders, LUT reads,
// sidecar writes) never touches the editor; it posts back through the main queue and
// reaches the editor through a QPointer, doing nothing once it is gone. Delayed work
// re-checks, when it fires, that the photo it was scheduled for is still selected.
//
// Public API at a glance (details at each member):
//   Parts        session (recipe, undo, saves), sessionLibrary, preview, loupe,
//                toolState, statusLine, recentFoldersStore, the look, sync and
//                export services
//   Opening      open, openRecentFolder, openFiles, closeFolder
//   Selection    select, selectPrevious/Next, commandClick, shiftClick, selectAllShown,
//                clearMultiSelection
//   Editing      the develop commands (denoise, enlargement, deblur, lens, LUT),
//                orientation commands, resetRecipe
//   Display      showBefore, showSplitCompare, splitDividerFraction, histogram,
//                clipping, curve backdrop, isAdjustingSlider
//   Status       presentedEditorStatus
//   Looks        the copied look over the mounted recipe, dropped or handed-over imports
//   Agents       mcpSelectionSnapshot, mcpPhotoTargetRevision, performMCPRecipeWrite

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Editor/Library/ExternalImport.h"
#include "Editor/Library/RecentFoldersStore.h"
#include "Editor/Library/SelectionCommands.h"
#include "Editor/Library/SessionLibrary.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/Recipe/RecipeEditor.h"
#include "Editor/Recipe/RecipePersistence.h"
#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Editor/Runtime/StatusLine.h"
#include "Editor/State/ActiveAdjustmentService.h"
#include "Editor/Recipe/EditSession.h"
#include "Editor/Services/EditorServices.h"
#include "Editor/State/LookPreferences.h"
#include "Editor/Masks/MaskEditService.h"
#include "Editor/Masks/MaskLifecycleService.h"
#include "Editor/Vision/VisionMaskJobs.h"
#include "Engine/MaskRender/SubjectMaskProvider.h"
#include "Editor/Tools/ToolState.h"
#include "Editor/Tiles/ZoomCropTiles.h"
#include "Editor/Viewport/LoupeController.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

// Everything the editor state is built from. The composition root
// (Editor/Composition/EditorComposition.h) fills it, for the application, the
// benchmarks and the test fixtures alike; the editor state makes none of it itself and
// refuses to be built with a required slot empty.
struct EditorStateServices {
    std::shared_ptr<SerialExecutor> libraryQueue; // folder scans and file-list loads
    std::shared_ptr<SerialExecutor> saveQueue;    // "app.zavon.vesk.recipe-save", utility
    std::shared_ptr<SerialExecutor> fileQueue;    // reads of outside files (LUT validation)
    std::shared_ptr<SerialExecutor> visionQueue;  // "app.zavon.vesk.vision", user-initiated
    // Pixel work of the hover highlight and of range-colour sampling, off the main thread.
    std::shared_ptr<SerialExecutor> overlayQueue; // "app.zavon.vesk.overlay", user-initiated
    // Where subject, person and face rasters come from.
    std::shared_ptr<const SubjectMaskProvider> vision;
    std::shared_ptr<PreviewEngine> previewEngine;
    PreviewRenderCoordinator::Queues previewQueues;
    // The full-resolution zoom and crop tiles; nothing: no tiles (headless tools).
    std::optional<ZoomCropTiles::Services> tiles;
    RecipeSidecarWriteFunction sidecarWriter = RecipePersistence::defaultSidecarWriter();

    std::shared_ptr<RecentFoldersStore> recentFolders;
    // The editor-surface preferences (mask strip, Quick Finish surface).
    std::shared_ptr<Preferences> editorSurfacePreferences;
    // The standard preferences (sync sections, the export controller's settings).
    std::shared_ptr<Preferences> standardPreferences;

    std::shared_ptr<PresetLibraryService> presetLibrary;
    std::shared_ptr<PresetStrengthLifecycleService> presetStrength;
    std::shared_ptr<QuickFinishService> quickFinish;
    std::shared_ptr<LookClipboardService> lookClipboard;
    std::shared_ptr<SyncSettingsService> syncSettings;
    // Built on `standardPreferences`, never on the editor-surface preferences.
    std::shared_ptr<ExportController> exportController;
    std::shared_ptr<AIEnhanceActions> aiEnhanceActions;

    // The names of the required slots left empty (every slot but `tiles`), in
    // declaration order; empty when the editor can be built.
    std::vector<std::string> missing() const;
};

// The reading of the open photo that an agent's write is prepared against.
struct MCPSelectionSnapshot {
    std::optional<std::filesystem::path> url;
    std::uint64_t photoRevision = 0;
    std::optional<RawLensInfo> lens;
    friend bool operator==(const MCPSelectionSnapshot&, const MCPSelectionSnapshot&) = default;
};

// The outcome of an agent's recipe write.
struct MCPRecipeWriteResult {
    enum class Kind {
        committed,
        failed,
        targetChanged, // the photo or its revision was not the one bound: nothing edited or written
        refused,       // the editor refused the edit and nothing of it was applied
    };
    Kind kind = Kind::committed;
    bool didChange = false;  // committed: the written recipe differs from the one before
    std::string reason;      // failed: the localised description; refused: the editor's reason
    bool rolledBack = false; // failed: the editor went back to its state before the edit

    static MCPRecipeWriteResult committed(bool didChange) { return {Kind::committed, didChange, {}, false}; }
    static MCPRecipeWriteResult failed(std::string reason, bool rolledBack) {
        return {Kind::failed, false, std::move(reason), rolledBack};
    }
    static MCPRecipeWriteResult targetChanged() { return {Kind::targetChanged, false, {}, false}; }
    static MCPRecipeWriteResult refused(std::string reason) { return {Kind::refused, false, std::move(reason), false}; }
    friend bool operator==(const MCPRecipeWriteResult&, const MCPRecipeWriteResult&) = default;
};

class EditorState final : public QObject, private EditSessionFollower {
    Q_OBJECT
public:
    static constexpr const char* maskStripCollapsedKey = "Vesk.maskStripCollapsed";
    static constexpr const char* syncSectionsKey = SyncSectionsPreference::key;

    EditorState(MainQueue& mainQueue, EditorStateServices services, QObject* parent = nullptr);
    ~EditorState();

    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // --- Readable services --------------------------------------------------------
    // The edit of the mounted photo: recipe, history, saves. Its updateRecipe is the
    // road of every edit; this object follows each change it commits.
    EditSession& session() { return *session_; }
    const EditSession& session() const { return *session_; }
    PresetLibraryService& presetLibraryService() { return *presetLibrary_; }
    ToolState& toolState() { return toolState_; }
    const ToolState& toolState() const { return toolState_; }
    MainQueue& mainQueue() const { return mainQueue_; }
    // Read-only views of the services whose state the window shows.
    const SessionLibrary& sessionLibrary() const { return *sessionLibrary_; }
    const PreviewRenderCoordinator& preview() const { return *coordinator_; }
    PreviewRenderCoordinator& preview() { return *coordinator_; }
    const LoupeController& loupe() const { return loupe_; }
    // The canvas reports its metrics into the loupe and pans it.
    LoupeController& loupe() { return loupe_; }
    const RecentFoldersStore& recentFoldersStore() const { return *recentFolders_; }
    // The open screen loads the list and removes entries from it.
    RecentFoldersStore& recentFoldersStore() { return *recentFolders_; }

    // --- Display toggles ------------------------------------------------------------
    bool showBefore() const { return showBefore_; }
    void setShowBefore(bool value);
    bool showSplitCompare() const { return showSplitCompare_; }
    void setShowSplitCompare(bool value);
    double splitDividerFraction() const { return splitDividerFraction_; }
    void setSplitDividerFraction(double value);
    bool curveBackdropOnScreen() const { return curveBackdropOnScreen_; }
    void setCurveBackdropOnScreen(bool value);
    bool showHistogram() const { return showHistogram_; }
    // Assigning false also hides clipping, every time.
    void setShowHistogram(bool value);
    bool showClipping() const { return showClipping_; }
    void setShowClipping(bool value);
    bool isAdjustingSlider() const { return isAdjustingSlider_; }
    void setIsAdjustingSlider(bool value);
    bool maskStripCollapsed() const { return maskStripCollapsed_; }
    void setMaskStripCollapsed(bool value);

    // --- Preview state --------------------------------------------------------------
    bool maskOverlayVisibleInPreview() const;

    // --- Status line ----------------------------------------------------------------
    // What the status bar shows: "Couldn't decode …" over "Developing…" over the text.
    std::string presentedEditorStatus() const;
    std::optional<std::string> selectedImageDecodeFailureMessage() const;
    const StatusLine& statusLine() const { return status_; }
    StatusLine& statusLine() { return status_; }

    // --- Opening ----------------------------------------------------------------------
    // Opens a folder; the scan runs in the background and its first visible photo is
    // selected when it is adopted. Pending saves are queued, not waited for.
    void open(const std::filesystem::path& folder);
    // Regains access to a remembered folder (in the background) and opens it.
    void openRecentFolder(const RecentFolderItem& item);
    // Opens a list of loose files, selecting `select` (or the first file). Pending saves
    // are written before it returns. An empty list does nothing.
    void openFiles(const std::vector<std::filesystem::path>& files, const std::optional<std::filesystem::path>& select,
                   HandoffAdoptionCompletion adoptionCompletion);
    void openFiles(const std::vector<std::filesystem::path>& files,
                   const std::optional<std::filesystem::path>& select) {
        openFiles(files, select, {});
    }
    // Leaves the folder: pending saves written, a default recipe, an empty preview.
    void closeFolder();

    // --- Session and selection --------------------------------------------------------
    // The library is handed out read-only (sessionLibrary()), so that nothing moves its
    // selection past the editor; its two filter switches are set here.
    void setKeepersOnly(bool value) { sessionLibrary_->setKeepersOnly(value); }
    void setHideRejects(bool value) { sessionLibrary_->setHideRejects(value); }
    void select(std::int64_t index);
    void select(const std::filesystem::path& url);
    void selectPrevious();
    void selectNext();
    void commandClick(const std::filesystem::path& url);
    void shiftClick(const std::filesystem::path& url);
    void selectAllShown();
    void clearMultiSelection();
    // A photo is selected and its preview base is decoded.
    bool selectedImageIsEditable() const;
    bool selectedImageIsRaw() const;
    bool isRawImage(const std::filesystem::path& url) const;

    // --- Develop setting commands -----------------------------------------------------
    void setDenoiseAmount(double amount);
    void setUpscaleFactor(double factor);
    void setUpscaleMethod(UpscaleMethod method);
    void setDeblurStrength(double strength);
    void setDeblurMethod(DeblurMethod method);
    void resetLens();
    // Validates the file off the main thread (a regular file, capped, UTF-8 ".cube")
    // and sets it as the LUT of the photo that was mounted when asked; a failure shows
    // "Couldn't read LUT “name” — not a valid .cube" (or, after a photo switch, that the
    // LUT was not applied) for the ordinary lifetime of a soft failure.
    void loadLUT(const std::filesystem::path& url);
    void setLUTAmount(double amount);
    void removeLUT();
    // "W × H": the output size after crop and enlargement; nothing until the photo's
    // full-resolution size is known.
    std::optional<std::string> upscaleOutputLabel() const;
    std::optional<ExportProcessingReport> enhanceProcessingReport() const;

    // --- Orientation --------------------------------------------------------------
    void rotateLeft();
    void rotateRight();
    void flipHorizontally();
    void flipVertically();
    void resetOrientation();

    // --- Presets, looks, sync and export --------------------------------------------
    // One undoable step back to a default recipe.
    void resetRecipe();
    QuickFinishService& quickFinishService() { return *quickFinish_; }
    const QuickFinishService& quickFinishService() const { return *quickFinish_; }
    PresetStrengthLifecycleService& presetStrengthService() { return *presetStrength_; }
    const PresetStrengthLifecycleService& presetStrengthService() const { return *presetStrength_; }
    LookClipboardService& lookClipboardService() { return *lookClipboard_; }
    const LookClipboardService& lookClipboardService() const { return *lookClipboard_; }
    SyncSettingsService& syncSettingsService() { return *syncSettings_; }
    const SyncSettingsService& syncSettingsService() const { return *syncSettings_; }
    ExportController& exportController() { return *export_; }
    const ExportController& exportController() const { return *export_; }
    // The vision assists (auto tone and levels, the white-balance sampler, eyes,
    // sharpen object, clean background).
    AIEnhanceActions& aiEnhanceActions() { return *ai_; }

    // --- Canvas tools -----------------------------------------------------------------
    // Arming a click tool turns every other one off, leaves split compare and returns
    // the loupe to fit (and turns crop off with a re-render); disarming touches only it.
    void toggleWBPicker();
    // Camera white balance back (RAW neutral point too), the picker off, a status; the
    // status is posted even when nothing changed. With no photo only the picker goes off.
    void resetWhiteBalanceToAsShot();
    void togglePlaceEye();
    void togglePlaceSharpenObject();
    // An eye-enhance mask at the point, selected; eye placement ends.
    void addEnhanceEyes(const NormPoint& at);
    bool isWhiteBalanceAsShot() const;

    // --- Spots and crop -----------------------------------------------------------------
    void toggleSpotRemoval();
    // First click: the area to repair; second click: the clean source (one spot).
    void placeSpot(const NormPoint& at);
    void removeSpot(const std::string& id);
    // Edits the first spot with this identifier inside one commit; nothing when gone.
    void updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit);
    std::string spotRemovalHint() const;
    void toggleCrop();
    // Centred, largest rectangle of the ratio; nothing, zero, negative or non-finite
    // ratios free the aspect. Without a decoded photo a ratio changes nothing and the
    // status line says why.
    void applyAspect(std::optional<double> aspect);
    // Non-finite values are refused (nothing is committed).
    void setCropRect(const NormRect& rect);
    void setStraighten(double degrees);
    void resetCrop();
    // Width over height of the decoded preview base; 1 without one.
    double baseAspect() const;

    // --- Adjustment routing (the selected mask, else the whole image) -------------------
    // Every develop control reads and writes through this one router.
    ActiveAdjustmentService& activeAdjustmentService() { return *adjustments_; }
    const ActiveAdjustmentService& activeAdjustmentService() const { return *adjustments_; }

    // --- Masks ---------------------------------------------------------------------------
    // Adding, removing and selecting masks; the selection itself is the tool state's.
    MaskLifecycleService& maskLifecycleService() { return *masks_; }
    const MaskLifecycleService& maskLifecycleService() const { return *masks_; }

    // --- Editing inside the selected mask (operands, drags, ranges, the picker) ----------
    // The mask edit service; its header says what each operation does.
    MaskEditService& maskEditService() { return *maskEdits_; }
    const MaskEditService& maskEditService() const { return *maskEdits_; }

    // --- Zoom and loupe ------------------------------------------------------------------
    // The crop is small or rotated enough to want a full-resolution crop tile.
    bool cropNeedsTile() const;
    // Lens information of the selected photo only.
    std::optional<RawLensInfo> lensInfo() const;
    // Split compare off first; then back to fit when zoomed, else to the ceiling at the point.
    void cycleLoupe(std::optional<PointF> at);
    void zoomBy(double factor, PointF atLocalPoint, SizeF inSize);

    // --- Vision masks ---------------------------------------------------------------------
    // The subject, person and face masks of the photo on screen, their evaluations and
    // the hover highlight's build (the hovered target itself is the tool state's).
    VisionMaskJobs& visionMaskJobs() { return *vision_; }
    const VisionMaskJobs& visionMaskJobs() const { return *vision_; }

    // --- Agent writes -----------------------------------------------------------------
    MCPSelectionSnapshot mcpSelectionSnapshot() const;
    std::uint64_t mcpPhotoTargetRevision() const { return mcpPhotoTargetRevision_; }
    // Runs `mutate` (edits through the editor's own commands) as one undo step of its
    // own, writes the recipe to the photo's sidecar at once and calls `completion` on
    // the main thread with the outcome. The write is bound in the same turn as the
    // edit: unless `url` is the selected photo, the one whose recipe is mounted, and
    // the photo-target revision still equals `expectedPhotoRevision`, nothing is edited
    // or written (targetChanged). An edit the editor refused entirely is `refused` with
    // its reason. A failed write is rolled back when nothing has changed since;
    // otherwise it is scheduled for saving like any edit.
    void performMCPRecipeWrite(const std::filesystem::path& url, std::uint64_t expectedPhotoRevision,
                               const std::function<void()>& mutate,
                               std::function<void(MCPRecipeWriteResult)> completion);
    // The same, bound to the revision of this moment.
    void performMCPRecipeWrite(const std::filesystem::path& url, const std::function<void()>& mutate,
                               std::function<void(MCPRecipeWriteResult)> completion) {
        performMCPRecipeWrite(url, mcpPhotoTargetRevision_, mutate, std::move(completion));
    }

    // --- A picture without a file (the performance harness) ------------------------------
    // Shows `picture` as the only, selected and decoded photo `url` (nothing is read
    // there) with `recipe`, mounted nowhere: none of its edits is ever saved.
    void showPictureWithoutFile(const std::filesystem::path& url, image::Image picture, PixelSize fullSize,
                                EditRecipe recipe);

    // --- Looks and imports -------------------------------------------------------------
    // The copied look over the mounted recipe, as one edit.
    void applyCopiedLookToCurrent(const EditRecipe& look);
    // A dropped or handed-over list: a folder, or supported image files; anything else
    // shows the guidance. True when something opened.
    bool importExternalURLs(const QList<QUrl>& urls);

signals:
    void showBeforeChanged();
    void showSplitCompareChanged();
    void splitDividerFractionChanged();
    void curveBackdropOnScreenChanged();
    void showHistogramChanged();
    void showClippingChanged();
    void isAdjustingSliderChanged();
    void maskStripCollapsedChanged();
    void statusMessageChanged();
    void mcpPhotoTargetRevisionChanged();
    void loadedRecipeURLChanged();
    // Forwarded from the recipe editor.
    void recipeChanged();
    void undoStateChanged(); // canUndo or canRedo
    void saveFailureChanged();
    // Forwarded from the session library.
    void folderChanged();
    void imagesChanged();
    void selectionChanged(); // selection index, multi-selection or anchor
    void metadataChanged();  // metadata, keeper and reject counts
    void filtersChanged();   // keepersOnly or hideRejects
    void visibleImagesChanged();
    void openingChanged(); // isOpeningFolder or the open task
    // Forwarded from the preview coordinator.
    void decodeStateChanged();
    void baseChanged();
    void lensInfoChanged();
    void decodeFailedURLsChanged();
    // Forwarded from the recent-folders store.
    void recentFoldersChanged();
    // Forwarded from the services of presets and looks.
    void presetsChanged();              // the preset library's lists
    void activePresetStrengthChanged(); // the armed preset strength session
    void editorSurfaceChanged();        // the Quick Finish service's surface
    // Forwarded from the export controller: batchExporting, lastExport or lastExportFolder.
    void exportStateChanged();
    // Forwarded from the look services.
    void copiedLookChanged(); // hasCopiedLook
    void syncingChanged();

private:
    struct AgentWriteContext;
    // Answers the services' callbacks (every host interface) by forwarding here.
    class Hosts;
    friend class Hosts;
    void attachHosts();
    // The editor as the assists see it, for the reset the editor shares with them.
    AIEnhanceActionsHost& assistHost();

    // Callbacks of the services, answered through Hosts.
    void finishOpen(const std::optional<std::string>& scanFailure);
    void finishHandoffOpen(const std::optional<std::filesystem::path>& select);
    void toolStateDidChangeSelectedMask();
    void persistPresetStrengthSessionEnded();
    // Split compare off, its change handler run even when it already was off: entering
    // the detailed surface starts from a dropped before image and a fresh render.
    void endSplitCompare();
    // What a change of showSplitCompare does, for the value it has now.
    void splitCompareDidChange();

    void wireServices();
    void render();
    void scheduleRedecode();
    void scheduleZoomTile();
    void scheduleZoomTileIfZoomed();
    // EditSessionFollower: what follows a change of the mounted recipe.
    void followCommit(const EditRecipe& before, const EditRecipe& after) override;
    void followRestore(const EditRecipe& before, const EditRecipe& after, Restore kind) override;
    std::optional<PresetStrengthMemento> currentStrengthMemento() const override;
    void restoreStrengthMemento(const std::optional<PresetStrengthMemento>& memento) override;
    void loadForEditing(std::int64_t index);
    void reanchorToVisible();
    void bumpPhotoTargetRevision();
    void endActiveRecentFolderAccess();
    void setOrientation(const std::function<ImageOrientation(const ImageOrientation&)>& change);
    // The shared arming steps of a click tool that was just turned on; `own` names the
    // tool's own flag, which is left alone.
    enum class ClickMode { eye, whiteBalance, sharpenObject, spot, rangeColor, crop };
    void armClickMode(ClickMode own);
    MountImage mountFunction();

    MainQueue& mainQueue_;
    EditorStateServices services_;
    // Background work holds the editor weakly through this; reset first in the
    // destructor, with the services' host.
    std::shared_ptr<EditorState> anchor_;
    std::shared_ptr<Hosts> hosts_;

    std::unique_ptr<SessionLibrary> sessionLibrary_;
    std::shared_ptr<LookClipboardService> lookClipboard_;
    std::shared_ptr<SyncSettingsService> syncSettings_;
    std::shared_ptr<PresetStrengthLifecycleService> presetStrength_;
    std::shared_ptr<ExportController> export_;
    LoupeController loupe_;
    std::unique_ptr<PreviewRenderCoordinator> coordinator_;
    std::unique_ptr<ZoomCropTiles> tiles_;
    ToolState toolState_;
    std::shared_ptr<AIEnhanceActions> ai_;
    StatusLine status_;
    std::unique_ptr<EditSession> session_;
    std::shared_ptr<PresetLibraryService> presetLibrary_;
    std::shared_ptr<QuickFinishService> quickFinish_;
    std::shared_ptr<RecentFoldersStore> recentFolders_;

    std::optional<RecentFolderAccess> activeRecentFolderAccess_;
    bool curveBackdropOnScreen_ = false;
    bool showHistogram_ = false;
    bool showClipping_ = false;
    bool isAdjustingSlider_ = false;
    bool showBefore_ = false;
    bool showSplitCompare_ = false;
    double splitDividerFraction_ = 0.5;
    std::uint64_t mcpPhotoTargetRevision_ = 0;
    bool maskStripCollapsed_ = true;
    // Opens of recent folders whose access answer is still outstanding; only the newest
    // one may open its folder.
    std::uint64_t recentOpenGeneration_ = 0;

    std::unique_ptr<ActiveAdjustmentService> adjustments_;
    std::unique_ptr<MaskLifecycleService> masks_;
    // Vision masks of the photo on screen, their evaluations and the hover highlight.
    std::unique_ptr<VisionMaskJobs> vision_;
    // Declared after the catalog it reads, so it goes first.
    std::unique_ptr<MaskEditService> maskEdits_;
};

} // namespace vesk
