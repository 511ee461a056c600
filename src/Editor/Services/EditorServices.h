#pragma once
// The services of the subsystems that the editor state owns, seen through the
// interfaces they offer the editor, and the host interfaces through which they call
// the editor back: presets and their strength sessions, Quick Finish, the look
// clipboard, Sync Settings (presets and looks), and the one-click assists of the
// vision subsystem. The export controller and its host live in Editor/Export.
//
// Each service holds its host weakly (attach a std::weak_ptr) and does nothing once the
// host is gone. Every host interface that posts status texts refines StatusPosting
// virtually, so that the editor state answers postStatus once for all of them.
// The composition root (Editor/Composition) builds the one implementation of each.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Editor/Export/ExportController.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Editor/Recipe/BatchRecipeOps.h"
#include "Editor/Recipe/PresetStrengthMemento.h"
#include "Editor/Runtime/StatusPosting.h"
#include "Engine/Sync/RecipeSyncSections.h"
#include "Engine/MaskRender/VisionMaskResult.h"
#include "Engine/Presets/Preset.h"
#include "Engine/Presets/PresetStrength.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/StarterLooks.h"
#include "Engine/Recipe/UpscaleSpec.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Image/Image.h"

namespace vesk {

// One edit of the mounted recipe, in place. Handed to the editor state's edit road.
using RecipeEdit = std::function<void(EditRecipe&)>;

// ---------------------------------------------------------------------------------
// Presets, looks and Quick Finish
// ---------------------------------------------------------------------------------

// The Quick Finish surface of the editor.
enum class EditorSurface { quickFinish, detailed };

class PresetLibraryHost : public virtual StatusPosting {
public:
    virtual EditRecipe recipe() const = 0;
};

class PresetStrengthLifecycleHost : public virtual StatusPosting {
public:
    virtual EditRecipe recipe() const = 0;
    virtual void updateRecipe(const RecipeEdit& edit) = 0;
    virtual void commitPresetStrengthUndoBaseline() = 0;
    virtual void recordPresetStrengthOwnershipOnlyUndoEntry(std::optional<PresetStrengthMemento> memento) = 0;
    virtual void persistPresetStrengthSessionEnded() = 0;
};

class QuickFinishHost : public virtual StatusPosting {
public:
    virtual EditRecipe recipe() const = 0;
    virtual void updateRecipe(const RecipeEdit& edit) = 0;
    virtual void quickFinishDidReplaceLook() = 0;
    virtual void quickFinishDidEnterDetailedSurface() = 0;
};

// The write of a batch of recipe changes; `completion(applied, failed)` on the main
// thread after the last photo.
using BatchWriteCompletion = std::function<void(int applied, int failed)>;

class LookClipboardHost : public virtual StatusPosting {
public:
    virtual EditRecipe recipe() const = 0;
    virtual std::vector<std::filesystem::path> visibleImages() const = 0;
    virtual std::optional<std::filesystem::path> selectedURL() const = 0;
    virtual bool isRawImage(const std::filesystem::path& url) const = 0;
    virtual void applyCopiedLookToCurrent(const EditRecipe& look) = 0;
    virtual void flushPendingSaveAsync() = 0;
    virtual void enqueueBatchRecipeWrites(const std::vector<std::filesystem::path>& urls, RecipeOperation op,
                                          BatchWriteCompletion completion) = 0;
};

class SyncSettingsHost : public virtual StatusPosting {
public:
    virtual std::vector<std::filesystem::path> effectiveSelection() const = 0;
    virtual std::optional<std::filesystem::path> selectedURL() const = 0;
    virtual bool selectedImageIsRaw() const = 0;
    virtual EditRecipe recipe() const = 0;
    virtual void flushPendingSaveAsync() = 0;
    virtual void enqueueBatchRecipeWrites(const std::vector<std::filesystem::path>& urls, RecipeOperation op,
                                          BatchWriteCompletion completion) = 0;
};

// The preset library: built-in presets and the user's own.
class PresetLibraryService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void attach(std::weak_ptr<PresetLibraryHost> host) = 0;
    virtual std::vector<Preset> builtIns() const = 0;
    virtual std::vector<Preset> userPresets() const = 0;
    // How many files of the user's preset folder could not be read at the last reload
    // (each logged with its reason): the presets menu says so under "My Presets".
    virtual std::size_t unreadableUserPresetCount() const { return 0; }
    // Reloads both lists.
    virtual void refresh() = 0;
    // With a non-empty name: saves the host's recipe as a user preset of that name.
    virtual void saveCurrent(const std::string& name) = 0;
signals:
    void presetsChanged();
};

// The whole state of the preset-strength service, taken and put back around an agent
// write: the armed session and the memento staged for undo (an absent memento staged
// is a value of its own, hence the flag).
struct PresetStrengthCheckpoint {
    std::optional<ActivePresetStrength> activePresetStrength;
    std::optional<PresetStrengthMemento> stagedUndoMemento;
    bool hasStagedUndoMemento = false;
    friend bool operator==(const PresetStrengthCheckpoint&, const PresetStrengthCheckpoint&) = default;
};

// Applying a preset at a strength, and the session that keeps it adjustable.
class PresetStrengthLifecycleService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void attach(std::weak_ptr<PresetStrengthLifecycleHost> host) = 0;
    virtual std::optional<ActivePresetStrength> activePresetStrength() const = 0;
    // Strength in 0...1; a non-finite strength counts as 1.
    virtual void applyPreset(const Preset& preset, double strength) = 0;
    virtual void setPresetStrength(double strength) = 0;
    virtual void recipeDidChange(const EditRecipe& before, const EditRecipe& after) = 0;
    virtual std::optional<PresetStrengthMemento> currentMemento() const = 0;
    virtual std::optional<PresetStrengthMemento> mementoForUndoBaseline() const = 0;
    virtual void restore(const std::optional<PresetStrengthMemento>& memento) = 0;
    virtual void clearForReplacedLook() = 0;
    virtual void endPreservingLook() = 0;
    virtual PresetStrengthCheckpoint checkpoint() const = 0;
    virtual void restore(const PresetStrengthCheckpoint& checkpoint) = 0;
signals:
    void activePresetStrengthChanged();
};

class QuickFinishService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void attach(std::weak_ptr<QuickFinishHost> host) = 0;
    virtual EditorSurface editorSurface() const = 0;
    // Stores the surface under "Vesk.editorSurface" and tells the host on entering
    // `detailed`.
    virtual void setEditorSurface(EditorSurface surface) = 0;
    virtual void apply(StarterLook look) = 0;
    virtual void reset() = 0;
    // The starter look in force in the host's recipe; nothing without a host or when the
    // stored name is none of the three looks.
    virtual std::optional<StarterLook> currentStarterLook() const = 0;
    // The look in force no longer shows exactly as applied; false without a host.
    virtual bool isCurrentStarterLookAdjusted() const = 0;
signals:
    void editorSurfaceChanged();
};

class LookClipboardService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void attach(std::weak_ptr<LookClipboardHost> host) = 0;
    virtual bool hasCopiedLook() const = 0;
    virtual std::optional<EditRecipe> copiedLook() const = 0;
    virtual void copy() = 0;
    virtual void paste() = 0;
    virtual void pasteToAllShown() = 0;
signals:
    void copiedLookChanged();
};

class SyncSettingsService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void attach(std::weak_ptr<SyncSettingsHost> host) = 0;
    virtual bool syncing() const = 0;
    // The photos of the host's effective selection other than the selected one.
    virtual std::vector<std::filesystem::path> targets() const = 0;
    bool canSync() const { return !targets().empty(); }
    virtual void sync(RecipeSyncSections sections) = 0;
    // The sections chosen last, remembered under "Vesk.syncSections".
    virtual RecipeSyncSections lastSections() const = 0;
    virtual void setLastSections(RecipeSyncSections sections) = 0;
signals:
    void syncingChanged();
};

// ---------------------------------------------------------------------------------
// Vision assists
// ---------------------------------------------------------------------------------

// The one-click automatic adjustment that produced the current global adjustments.
enum class AppliedAutoAdjust { tone, levels };

class AIEnhanceActionsHost : public virtual StatusPosting {
public:
    virtual std::optional<image::Image> base() const = 0;
    virtual std::optional<std::filesystem::path> selectedURL() const = 0;
    virtual bool selectedImageIsRaw() const = 0;
    virtual EditRecipe recipe() const = 0;
    virtual SerialExecutor& visionQueue() = 0;
    virtual void updateRecipe(const RecipeEdit& edit) = 0;
    // An edit that sets the global noise reduction: the editor makes a RAW decode follow.
    virtual void updateRecipeWithRawDenoise(const RecipeEdit& edit) = 0;
    virtual void clearStatusIfStillShowing(const std::string& text) = 0;
    virtual void setDetectingEyes(bool value) = 0;
    virtual void setDetectingSubject(bool value) = 0;
    virtual void setAnalyzingAuto(bool value) = 0;
    virtual void setActiveAutoKind(std::optional<AppliedAutoAdjust> kind) = 0;
    virtual void disarmEyePlacement() = 0;
    virtual void disarmSharpenObjectPlacement() = 0;
    virtual void disarmWBSampler() = 0;
    virtual void selectMask(const std::optional<std::string>& id) = 0;
    virtual void cacheSubjectMask(const VisionMaskResult& result, const std::filesystem::path& url,
                                  const std::optional<NormPoint>& focus) = 0;
};

class AIEnhanceActions {
public:
    virtual ~AIEnhanceActions() = default;
    virtual void attach(std::weak_ptr<AIEnhanceActionsHost> host) = 0;
    virtual void autoTone() = 0;
    virtual void autoLevels() = 0;
    virtual void sampleWhiteBalance(const NormPoint& point) = 0;
    // Nothing: the whole main subject.
    virtual void addSharpenObject(const std::optional<NormPoint>& focusPoint) = 0;
    virtual void autoEnhanceEyes() = 0;
    virtual void cleanBackground() = 0;
};

} // namespace vesk
