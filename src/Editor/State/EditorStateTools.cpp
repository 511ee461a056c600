// The canvas tool commands of EditorState: arming and disarming the click tools, white
// balance, eye placement, spots, crop, and the zoom and loupe forwards.

#include <algorithm>
#include <cmath>

#include "Editor/State/EditorState.h"
#include "Editor/Vision/AIEnhanceActions.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {

// True only when all four fields are finite; setCropRect drops any rectangle holding NaN or
// infinity before it reaches the recipe.
bool finite(const NormRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

} // namespace

// --- Arming -------------------------------------------------------------------------

void EditorState::armClickMode(ClickMode own) {
    // Every arming turns off split compare and resets the loupe zoom, then disarms each click tool
    // other than `own`, so at most one tool stays armed after a toggle.
    setShowSplitCompare(false);
    loupe_.resetZoom();
    // A flag is cleared only when it belongs to another mode: the toggle that called here has
    // already set its own flag, and clearing it would disarm the tool just armed.
    if (own != ClickMode::eye) toolState_.setPlacingEye(false);
    if (own != ClickMode::whiteBalance) toolState_.setSamplingWB(false);
    if (own != ClickMode::sharpenObject) toolState_.setPlacingSharpenObject(false);
    if (own != ClickMode::spot) toolState_.setPlacingSpot(false);
    if (own != ClickMode::rangeColor) {
        toolState_.setSamplingRangeColor(false);
        // Leaving range-colour sampling also drops its sample sink, so no later click is routed to
        // the sink armed before.
        toolState_.setRangeColorSampleSink(std::nullopt);
    }
    // Crop is ended only when it was on, followed by a render, matching toggleCrop, which renders
    // after every change of the cropping flag.
    if (own != ClickMode::crop && toolState_.cropping()) {
        toolState_.setCropping(false);
        render();
    }
}

void EditorState::toggleWBPicker() {
    // The flag is flipped first; when turning on, armClickMode then disarms the other tools while
    // this flag stays set, and turning off arms nothing else.
    const bool was = toolState_.samplingWB();
    toolState_.setSamplingWB(!was);
    if (!was) armClickMode(ClickMode::whiteBalance);
}

void EditorState::togglePlaceEye() {
    const bool was = toolState_.placingEye();
    toolState_.setPlacingEye(!was);
    if (!was) armClickMode(ClickMode::eye);
}

void EditorState::togglePlaceSharpenObject() {
    const bool was = toolState_.placingSharpenObject();
    toolState_.setPlacingSharpenObject(!was);
    if (!was) armClickMode(ClickMode::sharpenObject);
}

void EditorState::toggleSpotRemoval() {
    const bool was = toolState_.placingSpot();
    toolState_.setPlacingSpot(!was);
    // Every toggle forgets a half-placed spot, so the first click after re-arming is always taken
    // as a target, not a source.
    toolState_.setPendingSpotTarget(std::nullopt);
    if (!was) armClickMode(ClickMode::spot);
}

void EditorState::toggleCrop() {
    // Unlike the other toggles, crop renders both on and off; when on, armClickMode skips its own
    // crop branch because `own` is crop.
    const bool nowOn = !toolState_.cropping();
    toolState_.setCropping(nowOn);
    if (nowOn) armClickMode(ClickMode::crop);
    render();
}

// --- White balance and eyes ------------------------------------------------------------

void EditorState::resetWhiteBalanceToAsShot() { vesk::resetWhiteBalanceToAsShot(assistHost()); }

bool EditorState::isWhiteBalanceAsShot() const {
    const EditRecipe& r = session_->recipe();
    // As shot means no global temperature or tint offset and, only for a selected raw photo, also
    // no neutral temperature or tint in the raw parameters.
    if (r.global.temperature != 0 || r.global.tint != 0) return false;
    if (sessionLibrary_->selectedURL() && selectedImageIsRaw())
        return !r.rawParams.neutralTemperature.has_value() && !r.rawParams.neutralTint.has_value();
    return true;
}

void EditorState::addEnhanceEyes(const NormPoint& at) {
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
    const LocalAdjustment local = LocalAdjustment::enhanceEyes(at, 0.035);
    // When appendMask returns false nothing is selected and the eye tool stays armed for another
    // click.
    if (!masks_->appendMask(local)) return;
    maskEdits_->setSelectedMaskID(local.id);
    toolState_.setPlacingEye(false);
}

// --- Spots --------------------------------------------------------------------------------

void EditorState::placeSpot(const NormPoint& at) {
    if (!toolState_.placingSpot()) return;
    if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
    // Two clicks make one spot: the first stores the target and prompts for a source, the second
    // is the source and builds a spot of radius 0.04 from both points.
    const auto pending = toolState_.pendingSpotTarget();
    if (!pending) {
        toolState_.setPendingSpotTarget(NormPoint(at.x, at.y));
        status_.postStatus(L10n::tr("Now click a clean source area to copy from", "Spot removal source prompt"),
                           std::nullopt);
        return;
    }
    const SpotMode mode = toolState_.spotMode();
    const SpotEdit spot(makeUuidString(), *pending, 0.04, NormPoint(at.x, at.y), mode);
    bool full = false;
    session_->updateRecipe([&spot, &full](EditRecipe& r) {
        // The cap is checked inside the edit against the recipe it receives; with maxSpotEdits
        // spots already present nothing is pushed and `full` is set for the message below.
        full = r.spots.size() >= EditRecipe::maxSpotEdits;
        if (!full) r.spots.push_back(spot);
    });
    // The pending target is cleared whether or not the spot was placed, so a refused spot needs
    // two fresh clicks.
    toolState_.setPendingSpotTarget(std::nullopt);
    const auto& spots = session_->recipe().spots;
    // Success is judged by finding the new id in the recipe after the update, since the session
    // may refuse the edit for reasons other than the cap.
    const bool placed = std::any_of(spots.begin(), spots.end(), [&](const SpotEdit& s) { return s.id == spot.id; });
    if (!placed) {
        // Nothing was healed or cloned: say why (a full photo here; any other refusal
        // has already put its reason on the status line).
        if (full)
            status_.postStatus(L10n::trf("A photo can hold at most %@ spots",
                                         {std::to_string(EditRecipe::maxSpotEdits)}, "Spot limit status"),
                               std::nullopt);
        return;
    }
    status_.postStatus(
        mode == SpotMode::heal
            ? L10n::tr("Spot healed — click another, or click the button to finish", "Heal placement status")
            : L10n::tr("Spot cloned — click another, or click the button to finish", "Clone placement status"),
        std::nullopt);
}

void EditorState::removeSpot(const std::string& id) {
    session_->updateRecipe([&id](EditRecipe& r) {
        // An unknown id returns before mutableItems is called, leaving the spot list untouched.
        if (std::none_of(r.spots.begin(), r.spots.end(), [&](const SpotEdit& s) { return s.id == id; })) return;
        auto& items = r.spots.mutableItems();
        items.erase(std::remove_if(items.begin(), items.end(), [&](const SpotEdit& s) { return s.id == id; }),
                    items.end());
    });
}

void EditorState::updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) {
    session_->updateRecipe([&](EditRecipe& r) {
        for (std::size_t i = 0; i < r.spots.size(); ++i) {
            if (r.spots[i].id != id) continue;
            // The edit runs on a copy that is written back only when target, source and radius are
            // all finite; only the first spot with the id is edited, and an unknown id edits
            // nothing.
            SpotEdit spot = r.spots[i];
            edit(spot);
            if (!std::isfinite(spot.target.x) || !std::isfinite(spot.target.y) || !std::isfinite(spot.source.x) ||
                !std::isfinite(spot.source.y) || !std::isfinite(spot.radius))
                return; // a non-finite handle position is refused
            r.spots[i] = std::move(spot);
            return;
        }
    });
}

std::string EditorState::spotRemovalHint() const {
    // Follows the same pending-target state as placeSpot, so the hint matches the click that comes
    // next.
    if (toolState_.pendingSpotTarget())
        return L10n::tr("Now click a clean source area to copy from", "Spot removal source prompt");
    return L10n::tr("Click a spot to remove · drag a placed spot's rim to resize, its centre to move",
                    "Spot removal interaction hint");
}

// --- Crop -----------------------------------------------------------------------------------

double EditorState::baseAspect() const {
    const auto b = coordinator_->base();
    if (!b) return 1;
    const double w = b->extent().width;
    const double h = b->extent().height;
    // `!(w > 0)` also catches NaN; without a decoded base or with a bad extent the aspect is 1,
    // while e.g. 6000×4000 gives 1.5.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return 1;
    return w / h;
}

void EditorState::applyAspect(std::optional<double> aspect) {
    const auto b = coordinator_->base();
    // A ratio is usable only when present, finite and positive; usable without a decoded base
    // posts a status and keeps the crop, unusable frees the aspect but keeps the rectangle.
    const bool usable = aspect && std::isfinite(*aspect) && *aspect > 0;
    const double bw = b ? b->extent().width : 0;
    const double bh = b ? b->extent().height : 0;
    if (usable && !(b && bw > 0 && bh > 0)) {
        // The rectangle of a ratio needs the photo's proportions: until the photo is
        // decoded the crop stays as it is, and the user hears why.
        status_.postStatus(
            L10n::tr("Aspect not applied — the photo is still being decoded", "Aspect before decode status"),
            std::nullopt);
        return;
    }
    if (!usable) {
        // Free, or a ratio that would give an empty or negative crop: the aspect is freed.
        session_->updateRecipe([](EditRecipe& r) { r.crop.aspect.reset(); });
        return;
    }
    const double A = bw / bh;
    double ratio = *aspect;
    // With an orientation that swaps axes the ratio is inverted, e.g. 1.5 becomes 0.667, so it is
    // measured against the base image's axes.
    if (session_->recipe().crop.orientation.swapsAxes()) ratio = 1 / ratio;
    double w = 1;
    double h = 1;
    // The largest centred rectangle of the ratio in normalised space: base 6000×4000 (A 1.5) with
    // ratio 1 gives w 0.667, h 1, x 0.167; with ratio 2, A < ratio gives h 0.75, y 0.125.
    if (A < ratio)
        h = A / ratio;
    else
        w = ratio / A;
    session_->updateRecipe([=](EditRecipe& r) {
        r.crop.rect = NormRect((1 - w) / 2, (1 - h) / 2, w, h);
        // The stored aspect is the ratio after any inversion for swapped axes.
        r.crop.aspect = ratio;
    });
}

void EditorState::setCropRect(const NormRect& rect) {
    // Only finiteness is checked here; the rectangle is stored without clamping to the frame.
    if (!finite(rect)) return;
    session_->updateRecipe([rect](EditRecipe& r) { r.crop.rect = rect; });
}

void EditorState::setStraighten(double degrees) {
    if (!std::isfinite(degrees)) return;
    session_->updateRecipe([degrees](EditRecipe& r) { r.crop.straightenDegrees = degrees; });
}

void EditorState::resetCrop() {
    session_->updateRecipe([](EditRecipe& r) {
        // Orientation is left as it is; only rectangle, straighten and aspect are reset.
        r.crop.rect = NormRect::full();
        r.crop.straightenDegrees = 0;
        r.crop.aspect.reset();
    });
}

// --- Zoom and loupe ------------------------------------------------------------------------

bool EditorState::cropNeedsTile() const {
    const CropSpec& crop = session_->recipe().crop;
    // True when the crop's longer side is under 95% of the frame or any straighten is set:
    // 0.96×0.5 gives false, 0.9×0.9 gives true.
    return std::max(crop.rect.w, crop.rect.h) < 0.95 || crop.straightenDegrees != 0;
}

std::optional<RawLensInfo> EditorState::lensInfo() const {
    const auto selected = sessionLibrary_->selectedURL();
    if (!selected) return std::nullopt;
    const auto& forURL = coordinator_->lensInfoURL();
    // Lens info is returned only when it was recorded for the selected path, so data of another
    // photo is never reported for the current selection.
    if (!forURL || !samePath(*forURL, *selected)) return std::nullopt;
    return coordinator_->lensInfo();
}

void EditorState::cycleLoupe(std::optional<PointF> at) {
    // Split compare is switched off before any loupe change, as armClickMode does.
    setShowSplitCompare(false);
    loupe_.toggleLoupe(at);
}

void EditorState::zoomBy(double factor, PointF atLocalPoint, SizeF inSize) {
    setShowSplitCompare(false);
    loupe_.zoomBy(factor, atLocalPoint, inSize);
}

} // namespace vesk
