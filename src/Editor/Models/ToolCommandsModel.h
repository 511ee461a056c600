#pragma once
// The editor commands the crop and masks sections call: the crop tool, aspect presets,
// straighten, orientation and crop reset, the spot tool and its mode, spot removal,
// and the geometry of the selected mask term, with the few reads those sections show.
// The sections talk to this one narrow object, so their tests can watch exactly what
// they ask of the editor.
//
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/SpotEdit.h"

namespace vesk {

class EditorState;

class ToolCommandsModel final : public QObject {
    Q_OBJECT
public:
    explicit ToolCommandsModel(EditorState& editor, QObject* parent = nullptr);

    // --- Reads --------------------------------------------------------------------------
    const EditRecipe& recipe() const;
    bool hasPhoto() const;

    // --- Crop -----------------------------------------------------------------------
    bool cropping() const;
    // Turning the crop tool on turns every other click tool off and leaves split compare.
    void toggleCrop();
    // A ratio is stored in the unoriented frame (1 / ratio on an odd quarter turn) with
    // the largest centred rectangle of that ratio; nothing, or a ratio that is not
    // finite and positive, or no decoded preview base, clears the aspect and keeps the
    // rectangle.
    void applyAspect(std::optional<double> ratio);
    // A preset ratio can be applied: a preview base with a positive extent is decoded
    // and no decode is running (a running one may be of another photo).
    bool canApplyAspect() const;
    // Stored unchanged; a value that is not finite is refused.
    void setStraighten(double degrees);
    // The whole frame, no straighten, a free aspect; the orientation stays.
    void resetCrop();
    void rotateLeft();
    void rotateRight();
    void flipHorizontally();
    void flipVertically();

    // --- Spots --------------------------------------------------------------------------
    bool placingSpot() const;
    // Always drops a half-placed spot; starting turns every other click tool off.
    void toggleSpotRemoval();
    // Nothing when no spot has that identifier.
    void removeSpot(const std::string& id);
    SpotMode spotMode() const;
    void setSpotMode(SpotMode mode);

    // --- Selected mask --------------------------------------------------------------
    // The `MaskSpec` of the selected term of the selected mask (the term index kept within
    // the local's terms); nothing without a selected mask.
    std::optional<MaskSpec> selectedMask() const;
    // One recipe edit of the selected term's spec; nothing without a selected mask.
    void updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit);

signals:
    // The spot mode lives in the editor's tool state; this relays its change.
    void spotModeChanged();
    void toolModesChanged();
    void recipeChanged();
    void selectionChanged();
    void loadedRecipeURLChanged();
    void decodeStateChanged();
    void baseChanged();
    void selectedMaskChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
