#include "Engine/Sync/RecipeSync.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "Engine/Presets/RecipeSyncPartition.h"
#include "Engine/Recipe/GlobalField.h"
#include "Engine/Recipe/StarterLooks.h"

namespace vesk {

namespace {

using S = RecipeSyncSections;
using GlobalPath = RecipeSyncPartition::GlobalPath;

// The global sliders that `sections` copies one by one; the whole-value sections
// (mixer, curve, grading) copy none.
// (Member pointers have no order, hence a list.)
std::vector<GlobalPath> syncedGlobalScalarKeyPaths(RecipeSyncSections sections) {
    std::vector<GlobalPath> out;
    auto add = [&](RecipeSyncSections section, const auto& list) {
        if (sections.contains(section)) out.insert(out.end(), list.begin(), list.end());
    };
    add(S::tone, RecipeSyncPartition::tone);
    add(S::color, RecipeSyncPartition::color);
    add(S::detail, RecipeSyncPartition::detail);
    add(S::denoise, RecipeSyncPartition::denoiseGlobal);
    add(S::effects, RecipeSyncPartition::effects);
    return out;
}

// The decode-loss fields whose values `sections` copies. The RAW settings count
// whether or not the RAW-only fields travel: a conservative mark never spreads
// defaulted values. The Quick Finish state is never copied, so never listed.
std::set<DecodeLoss::Field> syncedLossFields(RecipeSyncSections sections) {
    using F = DecodeLoss::Field;
    const std::pair<F, RecipeSyncSections> table[] = {
        {F::global, S::tone | S::color | S::hsl | S::curve | S::detail | S::denoise | S::effects | S::colorGrade},
        {F::rawParams, S::denoise | S::lens | S::rawParams},
        {F::lut, S::lut},
        {F::lens, S::lens},
        {F::crop, S::crop},
        {F::locals, S::masks},
        {F::spots, S::spots},
        {F::upscale, S::upscale},
        {F::deblur, S::deblur},
    };
    std::set<F> out;
    for (const auto& [field, mask] : table)
        if (sections.intersects(mask)) out.insert(field);
    return out;
}

template <class Root, std::size_t N>
void copyPaths(Root& to, const Root& from, const std::array<double Root::*, N>& paths) {
    for (auto path : paths) to.*path = from.*path;
}

} // namespace

EditRecipe RecipeSync::merge(const EditRecipe& base, const EditRecipe& incoming, RecipeSyncSections sections,
                             bool copiesRawCouplings) {
    sections = sections.intersection(S::all);
    EditRecipe result = base;
    if (sections.isEmpty()) return result;

    // Scalar sections, through the partition lists that define them.
    if (sections.contains(S::tone)) copyPaths(result.global, incoming.global, RecipeSyncPartition::tone);
    if (sections.contains(S::color)) copyPaths(result.global, incoming.global, RecipeSyncPartition::color);
    if (sections.contains(S::detail)) copyPaths(result.global, incoming.global, RecipeSyncPartition::detail);
    if (sections.contains(S::effects)) copyPaths(result.global, incoming.global, RecipeSyncPartition::effects);
    if (sections.contains(S::denoise)) {
        copyPaths(result.global, incoming.global, RecipeSyncPartition::denoiseGlobal);
        if (copiesRawCouplings) copyPaths(result.rawParams, incoming.rawParams, RecipeSyncPartition::denoiseRaw);
    }

    // Whole values; their field sets are disjoint, so the order does not matter.
    if (sections.contains(S::hsl)) result.global.hsl = incoming.global.hsl;
    if (sections.contains(S::curve)) result.global.toneCurve = incoming.global.toneCurve;
    if (sections.contains(S::colorGrade)) result.global.colorGrading = incoming.global.colorGrading;
    if (sections.contains(S::lut)) result.lut = incoming.lut;
    if (sections.contains(S::lens)) {
        result.lens = incoming.lens;
        if (copiesRawCouplings) result.rawParams.lensCorrectionAuto = incoming.rawParams.lensCorrectionAuto;
    }
    if (sections.contains(S::rawParams) && copiesRawCouplings) {
        result.rawParams.exposureEV = incoming.rawParams.exposureEV;
        result.rawParams.boost = incoming.rawParams.boost;
        result.rawParams.neutralTemperature = incoming.rawParams.neutralTemperature;
        result.rawParams.neutralTint = incoming.rawParams.neutralTint;
    }
    if (sections.contains(S::crop)) result.crop = incoming.crop;
    if (sections.contains(S::masks)) {
        result.locals = incoming.locals;
        result.schemaVersion = incoming.schemaVersion;
    }
    if (sections.contains(S::spots)) result.spots = incoming.spots;
    if (sections.contains(S::upscale)) result.upscale = incoming.upscale;
    if (sections.contains(S::deblur)) result.deblur = incoming.deblur;

    // A starter look whose fixed sliders the sync overwrites is no longer in force. The
    // look's own field list decides, not the target's record of what it owns.
    if (base.quickFinish.appliedLook) {
        if (auto look = starterLookFromRawValue(*base.quickFinish.appliedLook)) {
            const auto synced = syncedGlobalScalarKeyPaths(sections);
            const auto& fields = delta(*look);
            const bool overwritten = std::any_of(fields.begin(), fields.end(), [&](const auto& entry) {
                return std::find(synced.begin(), synced.end(), keyPath(entry.first)) != synced.end();
            });
            if (overwritten) result.quickFinish = QuickFinishState();
        }
    }

    if (sections.intersects(S::strengthLookSurface)) result.strengthSessionEnded = false;

    result.inheritDecodeLoss(incoming, syncedLossFields(sections));
    return result;
}

} // namespace vesk
