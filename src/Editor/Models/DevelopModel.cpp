/*
 * Passes the develop panel's writes to the editor and relays lens changes. The model keeps no
 * state of its own. Each setter calls the editor once, and recipe edits go through the session's
 * `updateRecipe`. `lensInfoChanged` fires on a lens change or a selection change, because the lens
 * read depends on which photo is selected.
 */
#include "Editor/Models/DevelopModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

DevelopModel::DevelopModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    connect(&editor_, &EditorState::lensInfoChanged, this, &DevelopModel::lensInfoChanged);
    // The selection is relayed as a lens change because `selectedLensInfo` answers for whichever
    // photo is selected, so switching photos changes its result even when no lens data moved.
    connect(&editor_, &EditorState::selectionChanged, this, &DevelopModel::lensInfoChanged);
}

void DevelopModel::updateRecipe(const RecipeEdit& edit) { editor_.session().updateRecipe(edit); }
void DevelopModel::setIsAdjustingSlider(bool value) { editor_.setIsAdjustingSlider(value); }

std::optional<RawLensInfo> DevelopModel::selectedLensInfo() const { return editor_.lensInfo(); }
void DevelopModel::resetLens() { editor_.resetLens(); }

std::optional<std::filesystem::path> DevelopModel::photoFolder() const {
    // The library's open folder takes priority over the selected photo's folder.
    std::optional<std::filesystem::path> folder = editor_.sessionLibrary().folder();
    if (!folder)
        if (auto selected = editor_.sessionLibrary().selectedURL()) folder = selected->parent_path();
    return folder;
}
void DevelopModel::loadLUT(const std::filesystem::path& url) { editor_.loadLUT(url); }
void DevelopModel::setLUTAmount(double amount) { editor_.setLUTAmount(amount); }
void DevelopModel::removeLUT() { editor_.removeLUT(); }

void DevelopModel::setUpscaleFactor(double factor) { editor_.setUpscaleFactor(factor); }
void DevelopModel::setUpscaleMethod(UpscaleMethod method) { editor_.setUpscaleMethod(method); }
void DevelopModel::setDenoiseAmount(double amount) { editor_.setDenoiseAmount(amount); }
void DevelopModel::setDeblurStrength(double strength) { editor_.setDeblurStrength(strength); }
void DevelopModel::setDeblurMethod(DeblurMethod method) { editor_.setDeblurMethod(method); }

} // namespace vesk
