// The answers the editor's services get when they call back: one adapter implements
// every host interface by forwarding to the editor state, so that the editor's own
// header shows its state and commands rather than the callbacks of twelve services.
// The services hold it weakly; it goes first when the editor goes.

#include "Editor/State/EditorState.h"

namespace vesk {

// Implements every host interface in one object, and each override forwards to a single member or
// accessor of the EditorState held in e_. Callbacks that several interfaces declare, such as
// postStatus, recipe and the selection queries, are defined once at the top. The object is built
// and handed out only by attachHosts below, and it holds a plain reference to the editor. It must
// therefore not be called once that EditorState is gone.
class EditorState::Hosts final : public PreviewRenderHost,
                                 public SessionLibraryHost,
                                 public LoupeHost,
                                 public ToolStateHost,
                                 public ExportHost,
                                 public AIEnhanceActionsHost,
                                 public SyncSettingsHost,
                                 public LookClipboardHost,
                                 public PresetLibraryHost,
                                 public PresetStrengthLifecycleHost,
                                 public QuickFinishHost,
                                 public ExternalImportHost,
                                 public VisionMaskJobsHost {
public:
    // Stores only the reference. Nothing is read from the editor until a service calls back.
    explicit Hosts(EditorState& editor) : e_(editor) {}

    // Shared by several interfaces.
    using StatusPosting::postStatus;
    // Declaring postStatus here would hide the other postStatus overloads of StatusPosting; the
    // using-declaration above keeps them callable through a Hosts.
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        e_.statusLine().postStatus(std::move(message), expiresAfter);
    }
    // Returns the session's recipe by value, so the caller gets its own EditRecipe object to keep
    // or edit.
    EditRecipe recipe() const override { return e_.session().recipe(); }
    std::optional<std::filesystem::path> selectedURL() const override { return e_.sessionLibrary().selectedURL(); }
    std::vector<std::filesystem::path> effectiveSelection() const override {
        return e_.sessionLibrary().effectiveSelection();
    }
    std::vector<std::filesystem::path> visibleImages() const override { return e_.sessionLibrary().visibleImages(); }
    // RAW-ness is decided from the selected path's extension check in EditorState::isRawImage, not
    // from decoded data.
    bool selectedImageIsRaw() const override { return e_.selectedImageIsRaw(); }
    void updateRecipe(const RecipeEdit& edit) override { e_.session().updateRecipe(edit); }
    // Only queues the save through flushAsync. flushPendingSave further down calls the blocking
    // persistence().flush() instead.
    void flushPendingSaveAsync() override { e_.session_->persistence().flushAsync(); }
    // Moves the operation and the completion into the persistence queue, so both must be movable
    // and must outlive this call on their own.
    void enqueueBatchRecipeWrites(const std::vector<std::filesystem::path>& urls, RecipeOperation op,
                                  BatchWriteCompletion completion) override {
        e_.session_->persistence().enqueueBatch(urls, std::move(op), std::move(completion));
    }

    // PreviewRenderHost
    bool cropping() const override { return e_.toolState_.cropping(); }
    bool showBefore() const override { return e_.showBefore(); }
    bool showSplitCompare() const override { return e_.showSplitCompare(); }
    bool maskOverlayVisibleInPreview() const override { return e_.maskOverlayVisibleInPreview(); }
    // The tool state keeps a mask id; the index is resolved against the session's current recipe
    // on each call. It is empty when no local carries that id.
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override {
        return e_.toolState_.selectedMaskIndex(e_.session_->recipe());
    }
    bool curveBackdropOnScreen() const override { return e_.curveBackdropOnScreen(); }
    bool isZoomed() const override { return e_.loupe_.isZoomed(); }
    double zoomTileMaxEdge() const override { return e_.loupe_.zoomTileMaxEdge(); }
    NormRect zoomVisibleRegion() const override { return e_.loupe_.zoomVisibleRegion(); }
    // Subject masks, their source file and a generation counter all come from the vision service's
    // catalog. A caller can compare generations to tell whether the masks changed since its last
    // render.
    SubjectMasks subjectMasks() const override { return e_.vision_->catalog().resolvedMasks(); }
    std::optional<FileURL> subjectMasksURL() const override { return e_.vision_->catalog().url; }
    long long subjectMaskGeneration() const override { return e_.vision_->generation(); }
    // Delegates the decision of whether work is needed to the vision service. This adapter adds no
    // caching of its own.
    void computeSubjectMasksIfNeeded(const image::Image& base, const FileURL& url,
                                     const std::vector<VisionMaskRoute>& foci) override {
        e_.vision_->computeSubjectMasksIfNeeded(base, url, foci);
    }
    // Render progress text goes to status_ directly rather than through statusLine(), unlike
    // postStatus above.
    void postRenderStatus(const std::string& text) override { e_.status_.postRenderStatus(text); }
    void clearRenderStatus(const std::string& text) override { e_.status_.clearRenderStatus(text); }

    // SessionLibraryHost
    void finishOpen(const std::optional<std::string>& scanFailure) override { e_.finishOpen(scanFailure); }
    void finishHandoffOpen(const std::optional<std::filesystem::path>& select) override {
        e_.finishHandoffOpen(select);
    }
    // A filter change re-anchors the selection through SelectionCommands::filterDidChange, which
    // may mount a different photo.
    void sessionLibraryFilterDidChange() override { e_.reanchorToVisible(); }

    // LoupeHost
    bool previewClickModeActive() const override { return e_.toolState_.previewClickModeActive(); }
    // True whenever any photo is selected, whether or not it has finished decoding.
    bool hasSelection() const override { return e_.sessionLibrary().selectedURL().has_value(); }
    // Each viewport change asks the editor for a new zoom tile, and the editor decides when to
    // build it.
    void loupeDidChangeViewport() override { e_.scheduleZoomTile(); }
    // tiles_ is optional; attachHosts also attaches the tile service only when it exists. Without
    // this guard a reset would dereference null.
    void loupeDidReset() override {
        if (e_.tiles_) e_.tiles_->loupeWasReset();
    }

    // ToolStateHost
    void toolStateDidChangeMaskOverlay() override { e_.render(); }
    // Cropping and hover changes both reschedule the hover highlight, because the highlight
    // depends on each of them.
    void toolStateDidChangeCropping() override { e_.vision_->scheduleHoverHighlight(); }
    void toolStateDidChangeHoverHighlight() override { e_.vision_->scheduleHoverHighlight(); }
    // Goes to EditorState::toolStateDidChangeSelectedMask, which drops any handle drag and may
    // hide the overlay.
    void toolStateDidChangeSelectedMask() override { e_.toolStateDidChangeSelectedMask(); }

    // ExportHost
    std::set<FileURL> decodeFailedURLs() const override { return e_.preview().decodeFailedURLs(); }
    // Editable means the selected photo's decode is ready for that same path; see
    // selectedImageIsEditable.
    bool selectedImageIsEditable() const override { return e_.selectedImageIsEditable(); }
    std::optional<std::filesystem::path> folder() const override { return e_.sessionLibrary().folder(); }
    void flushPendingSave() override { e_.session().persistence().flush(); }
    std::optional<std::string> uncommittedFailure(const std::vector<std::filesystem::path>& urls) const override {
        return e_.session_->persistence().uncommittedFailure(urls);
    }

    // AIEnhanceActionsHost
    std::optional<image::Image> base() const override { return e_.preview().base(); }
    // Dereferences the stored queue pointer, so services_.visionQueue must be set before the AI
    // actions ask for it.
    SerialExecutor& visionQueue() override { return *e_.services_.visionQueue; }
    void updateRecipeWithRawDenoise(const RecipeEdit& edit) override { e_.session().updateRecipeWithRawDenoise(edit); }
    void clearStatusIfStillShowing(const std::string& text) override {
        e_.statusLine().clearStatusIfStillShowing(text);
    }
    void setDetectingEyes(bool value) override { e_.toolState_.setDetectingEyes(value); }
    void setDetectingSubject(bool value) override { e_.toolState_.setDetectingSubject(value); }
    void setAnalyzingAuto(bool value) override { e_.toolState_.setAnalyzingAuto(value); }
    void setActiveAutoKind(std::optional<AppliedAutoAdjust> kind) override { e_.toolState_.setActiveAutoKind(kind); }
    // The three disarm calls only clear tool-state flags; none of them renders or posts status
    // here.
    void disarmEyePlacement() override { e_.toolState_.setPlacingEye(false); }
    void disarmSharpenObjectPlacement() override { e_.toolState_.setPlacingSharpenObject(false); }
    void disarmWBSampler() override { e_.toolState_.setSamplingWB(false); }
    // Selection goes through maskEdits_ rather than EditorState::setSelectedMaskID, so the
    // equality check and drag drop in that method are not applied on this path.
    void selectMask(const std::optional<std::string>& id) override { e_.maskEdits_->setSelectedMaskID(id); }
    void cacheSubjectMask(const VisionMaskResult& result, const std::filesystem::path& url,
                          const std::optional<NormPoint>& focus) override {
        e_.vision_->cacheSubjectMask(result, url, focus);
    }

    // LookClipboardHost
    bool isRawImage(const std::filesystem::path& url) const override { return e_.isRawImage(url); }
    void applyCopiedLookToCurrent(const EditRecipe& look) override { e_.applyCopiedLookToCurrent(look); }

    // PresetStrengthLifecycleHost
    void commitPresetStrengthUndoBaseline() override { e_.session_->editor().commitUndoBaseline(); }
    void recordPresetStrengthOwnershipOnlyUndoEntry(std::optional<PresetStrengthMemento> memento) override {
        e_.session_->editor().recordOwnershipOnlyUndoEntry(std::move(memento));
    }
    void persistPresetStrengthSessionEnded() override { e_.persistPresetStrengthSessionEnded(); }

    // QuickFinishHost
    void quickFinishDidReplaceLook() override { e_.presetStrength_->clearForReplacedLook(); }
    // Entering the detailed surface turns off split compare.
    void quickFinishDidEnterDetailedSurface() override { e_.endSplitCompare(); }

    // ExternalImportHost
    void open(const std::filesystem::path& folder) override { e_.open(folder); }
    // Both import paths land in the editor's own open and openFiles, which flush, unmount and
    // rescan.
    void openFiles(const std::vector<std::filesystem::path>& files,
                   const std::optional<std::filesystem::path>& select) override {
        e_.openFiles(files, select);
    }

    // VisionMaskJobsHost (recipe and showBefore are shared above)
    void renderWithVisionMasks() override { e_.render(); }

private:
    // Non-owning reference; it is bound once in the constructor and never reseated.
    EditorState& e_;
};

// Creates the single Hosts and hands each service the interface it needs. Every shared_ptr to a
// base class built from hosts_ shares hosts_'s ownership while pointing at that base subobject.
// Each attach here uses hosts_, so hosts_ must be assigned before the first one.
void EditorState::attachHosts() {
    hosts_ = std::make_shared<Hosts>(*this);
    sessionLibrary_->attach(std::shared_ptr<SessionLibraryHost>(hosts_));
    export_->attach(std::shared_ptr<ExportHost>(hosts_));
    loupe_.attach(std::shared_ptr<LoupeHost>(hosts_));
    coordinator_->attach(std::shared_ptr<PreviewRenderHost>(hosts_));
    // The tile service is optional. The coordinator gets tile hooks only when it exists, and then
    // it receives a raw pointer that stays valid only as long as tiles_ owns the object.
    if (tiles_) {
        tiles_->attach(std::shared_ptr<PreviewRenderHost>(hosts_));
        coordinator_->setTileHooks(tiles_.get());
    }
    toolState_.attach(std::shared_ptr<ToolStateHost>(hosts_));
    ai_->attach(std::shared_ptr<AIEnhanceActionsHost>(hosts_));
    vision_->attach(std::shared_ptr<VisionMaskJobsHost>(hosts_));
    syncSettings_->attach(std::shared_ptr<SyncSettingsHost>(hosts_));
    lookClipboard_->attach(std::shared_ptr<LookClipboardHost>(hosts_));
    presetLibrary_->attach(std::shared_ptr<PresetLibraryHost>(hosts_));
    presetStrength_->attach(std::shared_ptr<PresetStrengthLifecycleHost>(hosts_));
    quickFinish_->attach(std::shared_ptr<QuickFinishHost>(hosts_));
}

// Returns the adapter as the AI host. attachHosts must have run first, or this dereferences an
// empty hosts_.
AIEnhanceActionsHost& EditorState::assistHost() { return *hosts_; }

// The vesk:: qualification picks the namespace-level function. Unqualified, the name would find
// this member again. *hosts_ serves as the ExternalImportHost, which receives open and openFiles.
bool EditorState::importExternalURLs(const QList<QUrl>& urls) { return vesk::importExternalURLs(urls, *hosts_); }

} // namespace vesk
