/*
 * Decides whether a new recipe may replace the accepted one, and whether a recipe may be saved.
 * recipeCommitProblem re-runs the resource-cap check only when the layer list or the spot count
 * changed. It then runs hasNonFinite, which compares next with previous part by part and encodes
 * to JSON only the parts that differ. Brush strokes are walked directly, skipping stroke and point
 * storage already present in previous, so large brush layers are not encoded again on every tick.
 */
#include "Editor/Recipe/RecipeEditGuards.h"

#include <cmath>
#include <unordered_set>

#include "Localization/L10n.h"
#include "Platform/Foundation/Json.h"

namespace vesk {

namespace {

// Same storage identity lets a whole list be skipped without comparing its elements.
template <class T> bool sameStorage(const SharedVector<T>& a, const SharedVector<T>& b) {
    return a.storageIdentity() == b.storageIdentity();
}

template <class Part> bool partHasNonFinite(const Part& next, const Part& previous) {
    if (next == previous) return false;
    return json::containsNonFinite(next.toJson());
}

// The stroke and point storages of the accepted recipe: their numbers were checked
// when it was accepted, and shared storage cannot have changed since.
struct CheckedStorage {
    std::unordered_set<const void*> strokes;
    std::unordered_set<const void*> points;

    void add(const MaskSpec& spec) {
        const BrushMask* brush = spec.get<BrushMask>();
        if (!brush || brush->strokes.empty()) return;
        strokes.insert(brush->strokes.storageIdentity());
        for (const BrushStroke& stroke : brush->strokes) {
            if (!stroke.points.empty()) points.insert(stroke.points.storageIdentity());
        }
    }

    explicit CheckedStorage(const EditRecipe& recipe) {
        for (const LocalAdjustment& local : recipe.locals) {
            add(local.mask);
            for (const MaskOperand& operand : local.effectiveMaskOperands()) add(operand.spec);
        }
    }
};

// When the stroke list's storage is new, every stroke's radius and hardness are checked, but a
// stroke whose point storage also occurs in previous skips its points.
bool brushHasNonFinite(const BrushMask& brush, const CheckedStorage& checked) {
    if (brush.strokes.empty() || checked.strokes.count(brush.strokes.storageIdentity())) return false;
    for (const BrushStroke& stroke : brush.strokes) {
        if (!std::isfinite(stroke.radius) || !std::isfinite(stroke.hardness)) return true;
        if (stroke.points.empty() || checked.points.count(stroke.points.storageIdentity())) continue;
        for (const NormPoint& p : stroke.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
        }
    }
    return false;
}

// Brush strokes are walked directly (skipping checked storage); everything else of the
// layer goes through its JSON form, which holds every number it stores.
bool localHasNonFinite(const LocalAdjustment& local, const CheckedStorage& checked) {
    // Encodes a copy of the layer whose brushes have had their strokes emptied, so strokes already
    // walked or skipped are not encoded again while the brushes' other fields still are.
    LocalAdjustment rest = local;
    const std::vector<MaskTerm> terms = local.maskTerms();
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const BrushMask* brush = terms[i].spec.get<BrushMask>();
        if (!brush) continue;
        if (brushHasNonFinite(*brush, checked)) return true;
        BrushMask bare = *brush;
        bare.strokes.clear();
        rest.setTermSpec(static_cast<std::ptrdiff_t>(i), MaskSpec(std::move(bare)));
    }
    return json::containsNonFinite(rest.toJson());
}

bool hasNonFinite(const EditRecipe& next, const EditRecipe& previous) {
    if (partHasNonFinite(next.rawParams, previous.rawParams) || partHasNonFinite(next.global, previous.global) ||
        partHasNonFinite(next.crop, previous.crop) || partHasNonFinite(next.lens, previous.lens) ||
        partHasNonFinite(next.upscale, previous.upscale) || partHasNonFinite(next.deblur, previous.deblur) ||
        partHasNonFinite(next.quickFinish, previous.quickFinish)) {
        return true;
    }
    // The optional LUT is encoded only when previous had none or a different one.
    if (next.lut && !(previous.lut && *next.lut == *previous.lut) && json::containsNonFinite(next.lut->toJson()))
        return true;

    // Spots are compared index by index; a spot past previous's end, or one differing at the same
    // index, is encoded.
    if (!sameStorage(next.spots, previous.spots)) {
        for (std::size_t i = 0; i < next.spots.size(); ++i) {
            if (i < previous.spots.size() && next.spots[i] == previous.spots[i]) continue;
            if (json::containsNonFinite(next.spots[i].toJson())) return true;
        }
    }
    if (!sameStorage(next.locals, previous.locals)) {
        std::optional<CheckedStorage> checked;
        for (std::size_t i = 0; i < next.locals.size(); ++i) {
            if (i < previous.locals.size() && next.locals[i] == previous.locals[i]) continue;
            // Built lazily, on the first changed layer, because it walks every mask of previous.
            if (!checked) checked.emplace(previous);
            if (localHasNonFinite(next.locals[i], *checked)) return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> recipeSaveProblem(const EditRecipe& recipe) {
    auto caps = EditRecipe::assertWithinResourceCaps(recipe);
    if (caps) return std::nullopt;
    return L10n::trf("the edits exceed what a sidecar may hold (%@)", {caps.error().message},
                     "Sidecar save failure reason");
}

std::optional<std::string> recipeCommitProblem(const EditRecipe& next, const EditRecipe& previous) {
    // The caps cover layers and spots, so a global slider tick or a same-size spot edit skips
    // them.
    const bool layersUnchanged = sameStorage(next.locals, previous.locals);
    if (!layersUnchanged || next.spots.size() != previous.spots.size()) {
        if (auto caps = EditRecipe::assertWithinResourceCaps(next); !caps) {
            return L10n::trf("Edit not applied: the recipe would exceed what a sidecar may hold (%@)",
                             {caps.error().message}, "Refused edit status");
        }
    }
    // Caps are checked first, so a recipe breaking both rules reports the caps reason.
    if (hasNonFinite(next, previous)) {
        return L10n::tr("Edit not applied: a value is not a finite number", "Refused edit status");
    }
    return std::nullopt;
}

} // namespace vesk
