// The develop setting commands, the orientation commands and the preset, look, sync and
// export hooks of EditorState. Every command clamps its own input and hands one edit to
// the edit road.

#include "Editor/State/EditorState.h"

#include <algorithm>
#include <cmath>

#include "Editor/Recipe/RecipeFormatGating.h"
#include "Engine/Color/CubeLUT.h"
#include "Localization/L10n.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

double clampedOr(double value, double lo, double hi, double notFinite) {
    if (!std::isfinite(value)) return notFinite;
    return std::clamp(value, lo, hi);
}

} // namespace

// --- Noise reduction, enlargement, deblur, lens ----------------------------------------

void EditorState::setDenoiseAmount(double amount) {
    const double a = amount > 0 ? (amount > 1 ? 1 : amount) : 0; // NaN acts as 0
    session_->updateRecipeWithRawDenoise([a](EditRecipe& r) { applyGlobalDenoise(r, a); });
}

void EditorState::setUpscaleFactor(double factor) {
    const double f = clampedOr(factor, 1, 4, 1);
    session_->updateRecipe([f](EditRecipe& r) { r.upscale.factor = f; });
}

void EditorState::setUpscaleMethod(UpscaleMethod method) {
    session_->updateRecipe([method](EditRecipe& r) { r.upscale.method = method; });
}

void EditorState::setDeblurStrength(double strength) {
    const double s = clampedOr(strength, 0, 1, 0);
    session_->updateRecipe([s](EditRecipe& r) { r.deblur.strength = s; });
}

void EditorState::setDeblurMethod(DeblurMethod method) {
    session_->updateRecipe([method](EditRecipe& r) { r.deblur.method = method; });
}

void EditorState::resetLens() {
    const bool isRaw = selectedImageIsRaw();
    session_->updateRecipe([isRaw](EditRecipe& r) { resetLensCorrections(r, isRaw); });
}

// --- LUT ----------------------------------------------------------------------------

void EditorState::loadLUT(const fs::path& url) {
    // The file comes from outside: it is read on the file queue, opened once without
    // blocking, refused unless it is a regular file, and read with a size cap, so a
    // FIFO, a device or a huge file never stalls or fills the main thread. A LUT that
    // was not set is a soft failure of this one command: its text leaves the status
    // line after the ordinary lifetime instead of staying on the canvas for good.
    const std::optional<fs::path> forPhoto = session_->mountedURL();
    std::weak_ptr<EditorState> weak = anchor_; // safe to copy on the file queue; locked on the main thread only
    MainQueue* main = &mainQueue_;
    services_.fileQueue->async([weak, main, url, forPhoto] {
        bool valid = false;
        try {
            valid = CubeLUT::fromFile(url).hasValue(); // the table is only validated, not kept
        } catch (...) { valid = false; }
        main->post([weak, url, forPhoto, valid] {
            const std::shared_ptr<EditorState> editor = weak.lock();
            if (!editor) return;
            EditorState& self = *editor;
            const auto mounted = self.session_->mountedURL();
            const bool samePhoto =
                forPhoto.has_value() == mounted.has_value() && (!forPhoto || samePath(*forPhoto, *mounted));
            if (!samePhoto) {
                // The LUT was chosen for the photo mounted then; another photo does not
                // get it, and the user hears that it was not set.
                self.statusLine().postStatus(L10n::trf("LUT “%@” not applied — another photo was opened meanwhile",
                                                       {url.filename().string()},
                                                       "LUT dropped after a photo switch status"),
                                             StatusLifetime::successInfo);
                return;
            }
            if (!valid) {
                self.statusLine().postStatus(L10n::trf("Couldn't read LUT “%@” — not a valid .cube",
                                                       {url.filename().string()}, "Invalid LUT status"),
                                             StatusLifetime::successInfo);
                return;
            }
            const std::string path = url.string();
            self.session().updateRecipe([path](EditRecipe& r) { r.lut = LUTRef(path, r.lut ? r.lut->amount : 1.0); });
        });
    });
}

void EditorState::setLUTAmount(double amount) {
    session_->updateRecipe([amount](EditRecipe& r) {
        if (r.lut) r.lut->amount = amount;
    });
}

void EditorState::removeLUT() {
    session_->updateRecipe([](EditRecipe& r) { r.lut.reset(); });
}

// --- Enhance section readouts ---------------------------------------------------------

std::optional<std::string> EditorState::upscaleOutputLabel() const {
    const auto& size = coordinator_->fullResPixelSize();
    if (!size) return std::nullopt;
    const EditRecipe& r = session_->recipe();
    const auto [width, height] = ExportFrameGeometry::outputPixelSize(size->width, size->height, r.crop,
                                                                      clampedOr(r.upscale.factor, 1, 4, 1));
    return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

std::optional<ExportProcessingReport> EditorState::enhanceProcessingReport() const {
    const auto selected = sessionLibrary_->selectedURL();
    if (!selected) return std::nullopt;
    return export_->processingReport(*selected);
}

// --- Orientation ----------------------------------------------------------------------

void EditorState::setOrientation(const std::function<ImageOrientation(const ImageOrientation&)>& change) {
    session_->updateRecipe([&change](EditRecipe& r) { r.crop.orientation = change(r.crop.orientation); });
}

void EditorState::rotateLeft() {
    setOrientation([](const ImageOrientation& o) { return o.rotatedLeft(); });
}

void EditorState::rotateRight() {
    setOrientation([](const ImageOrientation& o) { return o.rotatedRight(); });
}

void EditorState::flipHorizontally() {
    setOrientation([](const ImageOrientation& o) { return o.flippedHorizontally(); });
}

void EditorState::flipVertically() {
    setOrientation([](const ImageOrientation& o) { return o.flippedVertically(); });
}

void EditorState::resetOrientation() {
    setOrientation([](const ImageOrientation&) { return ImageOrientation::identity(); });
}

// --- Presets, looks, sync and export ---------------------------------------------------

void EditorState::resetRecipe() {
    session_->updateRecipe([](EditRecipe& r) { r = EditRecipe(); });
    presetStrength_->clearForReplacedLook();
}

void EditorState::applyCopiedLookToCurrent(const EditRecipe& look) {
    const bool isRaw = selectedImageIsRaw();
    session_->updateRecipe([&look, isRaw](EditRecipe& r) { r.applyLook(look, isRaw); });
    presetStrength_->clearForReplacedLook();
}

} // namespace vesk
