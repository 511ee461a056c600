#pragma once
// A preset applied at a strength: the session record, its undo payload, and the pure
// functions that write the blend of the look before the preset (baseline) and the
// preset's look (target) and that notice the fields the user takes over by hand. The
// session's owner (the editor's strength service) keeps the state; nothing here does.
//
// Blending is exact: the endpoints are reproduced bit for bit, and a + t (b - a) is
// used only strictly between 0 and 1.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Presets/BlendFieldId.h"
#include "Engine/Presets/LookSnapshot.h"
#include "Engine/Presets/PresetStrengthMemento.h"

namespace vesk {

// Not finite: 1; negative: 0; above 1: 1; otherwise the value.
double sanitizedPresetStrength(double strength);

class PresetStrengthMementoPayload;

// The armed session of the edited photo.
struct ActivePresetStrength {
    std::string presetId;   // upper-case UUID text
    std::string presetName; // the display title, as it was when the preset was applied
    double strength = 1;    // always within 0...1
    LookSnapshot baseline;
    LookSnapshot target;
    BlendFieldSet released; // fields the user took over; the blend leaves them alone
    LookSnapshot lastWritten;
    bool writingStrength = false; // true only while the owner writes a blend
    CategoricalDiffFlags categoricalDiff;

    ActivePresetStrength() = default;
    // Nothing for `lastWritten`: the baseline; nothing for `categoricalDiff`: computed.
    ActivePresetStrength(std::string presetId_, std::string presetName_, double strength_, LookSnapshot baseline_,
                         LookSnapshot target_, BlendFieldSet released_ = {},
                         std::optional<LookSnapshot> lastWritten_ = std::nullopt, bool writingStrength_ = false,
                         std::optional<CategoricalDiffFlags> categoricalDiff_ = std::nullopt);
    // The session an undo step recorded; not writing, strength sanitised.
    static ActivePresetStrength restoring(const PresetStrengthMementoPayload& memento);

    friend bool operator==(const ActivePresetStrength&, const ActivePresetStrength&) = default;
};

// What an undo step keeps of a session: every member but `writingStrength`. Immutable.
class PresetStrengthMementoPayload final : public PresetStrengthMemento::Payload {
public:
    explicit PresetStrengthMementoPayload(const ActivePresetStrength& session)
        : presetId(session.presetId), presetName(session.presetName), strength(session.strength),
          baseline(session.baseline), target(session.target), released(session.released),
          lastWritten(session.lastWritten), categoricalDiff(session.categoricalDiff) {}

    const std::string presetId;
    const std::string presetName;
    const double strength;
    const LookSnapshot baseline;
    const LookSnapshot target;
    const BlendFieldSet released;
    const LookSnapshot lastWritten;
    const CategoricalDiffFlags categoricalDiff;

    bool equals(const Payload& other) const override;
};

// The memento of a session, and the session fields a memento carries (nothing for an
// empty memento or one made by another kind of payload).
PresetStrengthMemento makePresetStrengthMemento(const ActivePresetStrength& session);
const PresetStrengthMementoPayload* presetStrengthPayload(const PresetStrengthMemento& memento);

// How a blend is written: the write that arms a session (carrying the preset's recipe,
// whose decode losses of the look's fields the photo inherits), or a later re-blend.
struct BlendWriteOptions {
    std::optional<EditRecipe> armDecodeLossSource;

    static BlendWriteOptions arm(EditRecipe decodeLossSource) { return {std::move(decodeLossSource)}; }
    static BlendWriteOptions strengthDrag() { return {}; }
    bool isArm() const { return armDecodeLossSource.has_value(); }
    friend bool operator==(const BlendWriteOptions&, const BlendWriteOptions&) = default;
};

// The recipe to commit: `current` with the look blended at `t`. With nothing released
// the baseline (t = 0) or the target (t = 1) is written whole; otherwise field by field,
// released fields keeping the recipe's value. Above 0 the target's masks come with the
// newer schema version of the two looks: a preset never lowers the photo's version.
// Arming also starts a fresh Quick Finish state, clears the ended-session flag and
// inherits the preset recipe's decode losses for the look's fields.
EditRecipe blendLook(const LookSnapshot& baseline, const LookSnapshot& target, double t, const BlendFieldSet& released,
                     const EditRecipe& current, const BlendWriteOptions& options);

// The recipe a preset applied at `strength` makes of `current`: the look armed from
// `current` towards the preset's and blended at the sanitised strength.
EditRecipe presetAppliedRecipe(const EditRecipe& current, const EditRecipe& presetRecipe, double strength);

// After a committed change: releases every field that the change moved away from the
// session's last written look. Does nothing while the session owner writes.
void notePresetStrengthReleases(const EditRecipe& before, const EditRecipe& after, ActivePresetStrength& session);

// `knotCount` clamped to 2...257 knots spread over the 257 curve samples: index
// round(i * 256 / (m - 1)), halves away from zero; always from 0 to 256.
std::vector<int> presetStrengthCurveKnotIndices(int knotCount);

// The blend of two curve channels at `t` (exposed for tests and benchmarks): the
// channels as stored at 0 and 1, the identity for two identity curves, otherwise the
// fewest knots (16, 24, ... 256, then 257) whose curve stays within 1/512 of the
// blended samples of the renderer's own spline.
ToneCurveChannel blendedToneCurveChannel(const ToneCurveChannel& a, const ToneCurveChannel& b, double t);

} // namespace vesk
