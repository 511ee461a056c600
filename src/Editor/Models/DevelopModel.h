#pragma once
// What the develop sections that write the recipe as a whole (lens, LUT, enhance) read
// of the editor and ask of it: the lens information of the selected photo, where a LUT
// dialog starts, and the develop commands (lens reset, LUT load/amount/removal,
// enlargement, denoise, deblur). Every write is one pass of the edit road.
//
// Observation: `lensInfoChanged` when the lens information or the selection moved.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the panel that owns both.

#include <filesystem>
#include <optional>

#include <QObject>

#include "Editor/Preview/RawLensInfo.h"
#include "Editor/Services/EditorServices.h"
#include "Engine/Recipe/DeblurSpec.h"
#include "Engine/Recipe/UpscaleSpec.h"

namespace vesk {

class EditorState;

class DevelopModel final : public QObject {
    Q_OBJECT
public:
    explicit DevelopModel(EditorState& editor, QObject* parent = nullptr);

    // One change of the mounted recipe through the edit road.
    void updateRecipe(const RecipeEdit& edit);
    void setIsAdjustingSlider(bool value);

    // --- Lens -------------------------------------------------------------------------
    // The lens information of the selected photo only (nothing while another photo's
    // information is the one read).
    std::optional<RawLensInfo> selectedLensInfo() const;
    void resetLens();

    // --- LUT --------------------------------------------------------------------------
    // Where the LUT dialog starts: the open folder, else the selected photo's folder.
    std::optional<std::filesystem::path> photoFolder() const;
    // Read and checked on the editor's file queue.
    void loadLUT(const std::filesystem::path& url);
    void setLUTAmount(double amount);
    void removeLUT();

    // --- Enhance ----------------------------------------------------------------------
    void setUpscaleFactor(double factor);
    void setUpscaleMethod(UpscaleMethod method);
    void setDenoiseAmount(double amount);
    void setDeblurStrength(double strength);
    void setDeblurMethod(DeblurMethod method);

signals:
    void lensInfoChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
