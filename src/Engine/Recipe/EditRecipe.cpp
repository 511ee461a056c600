/*
 * Implements the edit recipe's queries, look transfer, decode-loss carry-over and JSON reading and
 * writing. Reading goes through EditRecipeReader, which reads each top-level key on its own, keeps
 * whatever decodes, records per-key losses in a DecodeLossTally and attaches the tally's result to
 * the recipe. The subject-focus queries branch on schemaVersion: a version-1 recipe renders every
 * subject mask with one shared focus, while later versions use each mask's own focus. applyLook
 * and inheritDecodeLoss keep a source's losses attached to the fields copied from it.
 */
#include "Engine/Recipe/EditRecipe.h"

#include <algorithm>
#include <unordered_set>

#include "Engine/Recipe/LossyDecodedArray.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

bool EditRecipe::isIdentity() const {
    // Checks the crop's rect, angle and orientation directly, so aspect takes no part;
    // quickFinish, strengthSessionEnded and schemaVersion take no part either.
    return rawParams == RAWParams() && global == GlobalAdjustments() && !lut && crop.rect == NormRect::full() &&
           crop.straightenDegrees == 0 && crop.orientation.isIdentity() && locals.empty() && lens.isNeutral() &&
           !upscale.isEnabled() && spots.empty() && !deblur.isEnabled();
}

EditRecipe::LegacyFocus EditRecipe::legacyFirstActiveSubjectFocus() const {
    for (const LocalAdjustment& local : locals) {
        if (!local.isActive()) continue;
        auto subjects = local.subjectMaskSpecs();
        // Only the first active local that has any subject mask counts, and only its first
        // subject. found is true even when that focus is absent, which separates "no focus point"
        // from "no subject mask at all".
        if (!subjects.empty()) return {true, subjects.front().focusPoint};
    }
    return {};
}

std::optional<NormPoint> EditRecipe::subjectRenderFocus(const SubjectMask& mask) const {
    if (schemaVersion <= legacySharedSubjectMaskVersion) {
        // In a version-1 recipe the shared focus overrides the mask's own; when no active local
        // has a subject mask, the mask's own focus is used.
        if (auto legacy = legacyFirstActiveSubjectFocus(); legacy.found) return legacy.focus;
    }
    return mask.focusPoint;
}

bool EditRecipe::usesSubjectMask() const {
    return std::any_of(locals.begin(), locals.end(),
                       [](const LocalAdjustment& l) { return l.isActive() && !l.subjectMaskSpecs().empty(); });
}

std::vector<std::optional<NormPoint>> EditRecipe::activeSubjectFoci() const {
    std::vector<std::optional<NormPoint>> foci;
    if (schemaVersion <= legacySharedSubjectMaskVersion) {
        if (auto legacy = legacyFirstActiveSubjectFocus(); legacy.found) foci.push_back(legacy.focus);
        // A version-1 recipe yields at most one focus, the shared one.
        return foci;
    }
    for (const LocalAdjustment& local : locals) {
        if (!local.isActive()) continue;
        for (const SubjectMask& subject : local.subjectMaskSpecs()) {
            // Removes duplicates with a linear search and keeps first-seen order; an absent focus
            // is kept once like any other value.
            if (std::find(foci.begin(), foci.end(), subject.focusPoint) == foci.end())
                foci.push_back(subject.focusPoint);
        }
    }
    return foci;
}

std::int64_t EditRecipe::compactEncodedByteCount() const {
    auto bytes = encode(json::Style::compact);
    // An encode failure reports maxSidecarBytes instead of an error value.
    if (!bytes) return static_cast<std::int64_t>(maxSidecarBytes);
    return static_cast<std::int64_t>(bytes->size());
}

void EditRecipe::applyLook(const EditRecipe& look, bool copyingRawParams) {
    // Crop, upscale, spots and deblur are left untouched; the quick-finish state and the strength
    // session are reset rather than copied from the look.
    rawParams = copyingRawParams ? look.rawParams : RAWParams();
    global = look.global;
    lut = look.lut;
    locals = look.locals;
    lens = look.lens;
    schemaVersion = look.schemaVersion;
    quickFinish = QuickFinishState();
    strengthSessionEnded = false;
    using F = DecodeLoss::Field;
    std::set<F> fields = {F::global, F::lut, F::locals, F::lens};
    if (copyingRawParams) fields.insert(F::rawParams);
    // Losses the look had in the copied fields follow them here; rawParams counts only when it was
    // copied.
    inheritDecodeLoss(look, fields);
}

void EditRecipe::preserveDecodeLoss(const EditRecipe& other) {
    // An existing loss is kept; only a recipe with none takes the other's whole, including its
    // newer-version mark.
    if (!decodeLoss_) decodeLoss_ = other.decodeLoss_;
}

void EditRecipe::inheritDecodeLoss(const EditRecipe& source, const std::set<DecodeLoss::Field>& fields) {
    if (!source.decodeLoss_) return;
    std::map<DecodeLoss::Field, std::int64_t> counts;
    if (decodeLoss_) counts = decodeLoss_->discardedValueCounts();
    for (const auto& [field, count] : source.decodeLoss_->discardedValueCounts()) {
        if (!fields.count(field)) continue;
        auto& own = counts[field];
        // For a field that both recipes carry, the larger count wins rather than the sum; for
        // example, own 2 and source 3 give 3.
        own = std::max(own, count);
    }
    // The source's being newer is not carried: the look's fields were read, and the
    // sidecar it came from stays protected on its own; this recipe keeps its own mark.
    DecodeLoss merged(counts, decodeLoss_ ? decodeLoss_->newerSchemaVersion() : std::nullopt);
    // An empty merge leaves decodeLoss_ as it was.
    if (!merged.isEmpty()) decodeLoss_ = merged;
}

Json EditRecipe::toJson() const {
    Json out = Json::object();
    out["rawParams"] = rawParams.toJson();
    out["global"] = global.toJson();
    if (lut) out["lut"] = lut->toJson();
    out["crop"] = crop.toJson();
    out["locals"] = toJsonArray(locals);
    out["lens"] = lens.toJson();
    out["upscale"] = upscale.toJson();
    out["spots"] = toJsonArray(spots);
    out["deblur"] = deblur.toJson();
    out["quickFinish"] = quickFinish.toJson();
    out["strengthSessionEnded"] = strengthSessionEnded;
    out["schemaVersion"] = schemaVersion;
    return out;
}

Expected<std::string, Error> EditRecipe::encode(json::Style style) const { return json::encode(toJson(), style); }

// Reads the top level key by key, in field order ("quickFinish" needs the decoded
// "global"), counting per key what could not be read.
struct EditRecipeReader {
    using F = DecodeLoss::Field;

    template <typename T, typename Read>
    static void readValue(const Json& object, const char* key, F field, T& target, DecodeLossTally& tally,
                          Read&& read) {
        // A missing key leaves the default and records nothing; a value whose reader fails also
        // leaves the default and records one loss.
        const Json* v = jsonread::member(object, key);
        if (!v) return;
        auto decoded = read(*v);
        if (decoded)
            target = std::move(decoded).value();
        else
            tally.record(field, 1);
    }

    // "locals" and "spots": element by element; later duplicates of an identifier get a
    // fresh one, so a cached mask or a selection can never reach the wrong element.
    template <typename T>
    static void readList(const Json& object, const char* key, F field, SharedVector<T>& result,
                         DecodeLossTally& tally) {
        const Json* v = jsonread::member(object, key);
        if (!v) return;
        auto list = LossyDecodedArray<T>::read(*v, [](const Json& e) { return T::fromJson(e); });
        // A list that cannot be read at all counts as one loss and leaves the target list as it
        // was.
        if (!list) {
            tally.record(field, 1);
            return;
        }
        std::int64_t count = list->discardedCount;
        std::vector<T> target = list->presentElements();
        std::unordered_set<std::string> seen;
        for (T& element : target) {
            count += element.decodeLossCount;
            // Each element's own losses are added to the count before this clears them. The loop
            // keeps the first element with a given id and regenerates later duplicates until the
            // new id is unseen; for example, ids a, b, a become a, b and a fresh id.
            element.clearDecodeLossMetadata();
            while (!seen.insert(element.id).second) element.id = makeUuidString();
        }
        result = std::move(target);
        tally.record(field, count);
    }

    static Expected<EditRecipe, Error> read(const Json& object) {
        if (!object.is_object())
            return unexpected(makeError(ErrorCode::jsonWrongType, "a recipe must be a JSON object"));
        EditRecipe r;
        DecodeLossTally tally;

        readValue(object, "rawParams", F::rawParams, r.rawParams, tally, RAWParams::fromJson);
        if (const Json* v = jsonread::member(object, "global")) {
            if (auto g = GlobalAdjustments::fromJson(*v)) {
                r.global = std::move(g).value();
                // A readable global still counts whatever its own reader dropped inside it.
                tally.record(F::global, r.global.decodeLossCount);
            } else {
                tally.record(F::global, 1);
            }
        }
        // An explicit null means no LUT and is not counted as a loss.
        if (const Json* v = jsonread::member(object, "lut"); v && !v->is_null()) {
            if (auto l = LUTRef::fromJson(*v))
                r.lut = std::move(l).value();
            else
                tally.record(F::lut, 1);
        }
        readValue(object, "crop", F::crop, r.crop, tally, CropSpec::fromJson);
        readList(object, "locals", F::locals, r.locals, tally);
        readValue(object, "lens", F::lens, r.lens, tally, LensCorrections::fromJson);
        readValue(object, "upscale", F::upscale, r.upscale, tally, UpscaleSpec::fromJson);
        readList(object, "spots", F::spots, r.spots, tally);
        readValue(object, "deblur", F::deblur, r.deblur, tally, DeblurSpec::fromJson);
        if (const Json* v = jsonread::member(object, "quickFinish")) {
            if (auto q = QuickFinishState::fromJson(*v, r.global)) {
                r.quickFinish = std::move(q).value();
                tally.record(F::quickFinish, r.quickFinish.decodeLossCount);
            } else {
                tally.record(F::quickFinish, 1);
            }
        }
        if (const Json* v = jsonread::member(object, "strengthSessionEnded")) {
            // A non-boolean value falls back to false without being counted.
            r.strengthSessionEnded = jsonread::boolean(*v).value_or(false);
        }
        // A missing version means the document predates per-focus subject masks.
        r.schemaVersion = EditRecipe::legacySharedSubjectMaskVersion;
        if (const Json* v = jsonread::member(object, "schemaVersion")) {
            // Non-integers and values at or below 1 leave version 1; for example, 0 stays 1 and 2
            // becomes 2.
            if (auto n = jsonread::integer(*v); n && *n > EditRecipe::legacySharedSubjectMaskVersion)
                r.schemaVersion = *n;
        }
        // A newer version wrote this: its additions were not read. The recipe behaves
        // as the newest version this build knows, and the loss keeps the one read.
        if (r.schemaVersion > EditRecipe::currentSchemaVersion) {
            tally.recordNewerSchemaVersion(r.schemaVersion);
            r.schemaVersion = EditRecipe::currentSchemaVersion;
        }

        // Cleared after counting, so the counts live only in decodeLoss_.
        r.global.clearDecodeLossMetadata();
        r.quickFinish.clearDecodeLossMetadata();
        // result() gives nothing when no key lost anything and the version is not newer.
        r.decodeLoss_ = tally.result();
        return r;
    }
};

Expected<EditRecipe, Error> EditRecipe::fromJson(const Json& value) { return EditRecipeReader::read(value); }


} // namespace vesk
