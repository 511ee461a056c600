/*
 * Blends a photo's look between its state before a preset (baseline) and the preset's look
 * (target) at a strength t in [0, 1]. Scalars are mixed linearly and hues go the short way round.
 * Tone curves are sampled, mixed and refitted to as few knots as stay within tolerance.
 * Categorical parts take the target's value once t is above 0. Fields the user has edited since
 * the last blended write are "released" and keep the recipe's current value.
 * notePresetStrengthReleases finds them by comparing before and after each edit with the session's
 * last written look. Mementos wrap a session so it can be restored.
 */
#include "Engine/Presets/PresetStrength.h"

#include <algorithm>
#include <cmath>

#include "Engine/Color/ToneCurveProcessor.h"

namespace vesk {

namespace {

// The scalar rule: the endpoints exactly, the straight line only strictly between.
double mix(double a, double b, double t) {
    // The endpoints return their input unchanged, so strength 0 or 1 gives exactly the baseline or
    // target value. An exact comparison against a look then matches.
    if (t == 0) return a;
    if (t == 1) return b;
    return a + t * (b - a);
}

// A band index missing from a look reads as a default-constructed band, shared through one static
// instance.
const HSLBand& bandAt(const std::vector<HSLBand>& bands, std::size_t i) {
    static const HSLBand zero;
    return i < bands.size() ? bands[i] : zero;
}

double component(const HSLBand& band, HSLBlendComponent c) {
    switch (c) {
    case HSLBlendComponent::hue:
        return band.hue;
    case HSLBlendComponent::saturation:
        return band.saturation;
    case HSLBlendComponent::luminance:
        return band.luminance;
    }
    return 0;
}

// The cast is correct only while the blend enum and the recipe enum number their cases alike.
ToneCurveAdjustments::Channel curveChannel(ToneCurveBlendChannel c) { return ToneCurveAdjustments::Channel(int(c)); }
ColorGradingAdjustments::Zone gradeZone(ColorGradeBlendZone z) { return ColorGradingAdjustments::Zone(int(z)); }

// Hues in degrees: a zone that gains colour takes the target's hue at once, one that
// loses it keeps the baseline's; otherwise the shorter way round, ending in [0, 360).
double blendedZoneHue(const ColorGradeZone& a, const ColorGradeZone& b, double t) {
    // For example, hues 350 and 10 at t 0.5: d = fmod(-340, 360) = -340, which becomes 20; h =
    // fmod(360, 360) = 0.
    if (a.saturation == 0 && b.saturation > 0) return b.hue;
    if (b.saturation == 0 && a.saturation >= 0) return a.hue;
    double d = std::fmod(b.hue - a.hue, 360.0);
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    double h = std::fmod(a.hue + t * d, 360.0);
    if (h < 0) h += 360;
    return h;
}

// Between the endpoints: with no baseline LUT the target's LUT applies at its full amount, and
// with no target LUT there is none. On the same file only the amount is mixed; on a different file
// the target's is used whole.
std::optional<LUTRef> blendedLUT(const std::optional<LUTRef>& a, const std::optional<LUTRef>& b, double t) {
    if (t == 0) return a;
    if (t == 1) return b;
    if (!a) return b;
    if (!b) return std::nullopt;
    if (a->path == b->path) return LUTRef(b->path, mix(a->amount, b->amount, t));
    return b;
}

struct WhiteBalance {
    std::optional<double> temperature;
    std::optional<double> tint;
};

// Values are mixed only when both looks set both temperature and tint. Otherwise any t strictly
// between 0 and 1 takes the target's pair, so one partial or asShot look switches at once.
WhiteBalance blendedWhiteBalance(const RAWParams& a, const RAWParams& b, double t) {
    if (t == 0) return {a.neutralTemperature, a.neutralTint};
    if (t == 1) return {b.neutralTemperature, b.neutralTint};
    if (a.neutralTemperature && a.neutralTint && b.neutralTemperature && b.neutralTint)
        return {mix(*a.neutralTemperature, *b.neutralTemperature, t), mix(*a.neutralTint, *b.neutralTint, t)};
    return {b.neutralTemperature, b.neutralTint};
}

// The schema version that goes with the preset's masks. The masks are read as the
// newer of the two looks reads them: a preset is a look, not a document, and never
// takes the photo back to an older reading of its subject masks (an old preset would
// otherwise make every subject mask added later share one focus).
std::int64_t presetSchemaVersion(const LookSnapshot& baseline, const LookSnapshot& target) {
    return std::max(baseline.schemaVersion, target.schemaVersion);
}

void writeBlendedLook(const LookSnapshot& baseline, const LookSnapshot& target, double t, const BlendFieldSet& released,
                      EditRecipe& recipe) {
    // An empty set releases nothing.
    auto isReleased = [&](const BlendFieldId& id) { return !released.empty() && released.contains(id); };
    GlobalAdjustments& g = recipe.global;

    // Each binding pairs a field id with a member pointer into GlobalAdjustments, so one loop
    // covers every global scalar.
    for (const auto& [id, path] : BlendFieldId::globalBindings())
        if (!isReleased(id)) g.*path = mix(baseline.global.*path, target.global.*path, t);

    {
        std::vector<HSLBand>& bands = g.hsl.bands;
        // Pads the recipe's band list so the indices written below exist.
        if (bands.size() < HSLAdjustments::bandCount) bands.resize(HSLAdjustments::bandCount);
        for (auto band : allHSLBlendBands) {
            const std::size_t i = std::size_t(band);
            // A copy of the band as it is now, so released components keep their value and its
            // decode-loss count is carried over.
            const HSLBand current = bands[i];
            const HSLBand& a = bandAt(baseline.global.hsl.bands, i);
            const HSLBand& b = bandAt(target.global.hsl.bands, i);
            double values[3];
            for (auto c : allHSLBlendComponents) {
                values[int(c)] = isReleased(BlendFieldId::hsl(band, c)) ? component(current, c)
                                                                        : mix(component(a, c), component(b, c), t);
            }
            HSLBand written(values[0], values[1], values[2]);
            written.decodeLossCount = current.decodeLossCount;
            bands[i] = written;
        }
    }
    if (!isReleased(BlendFieldId::hslMonochrome()))
        g.hsl.monochrome = mix(baseline.global.hsl.monochrome, target.global.hsl.monochrome, t);

    for (auto c : allToneCurveBlendChannels) {
        if (isReleased(BlendFieldId::toneCurve(c))) continue;
        const auto channel = curveChannel(c);
        g.toneCurve[channel] =
            blendedToneCurveChannel(baseline.global.toneCurve[channel], target.global.toneCurve[channel], t);
    }

    for (auto z : allColorGradeBlendZones) {
        if (isReleased(BlendFieldId::colorGradeZone(z))) continue;
        const auto zone = gradeZone(z);
        const ColorGradeZone& a = baseline.global.colorGrading[zone];
        const ColorGradeZone& b = target.global.colorGrading[zone];
        // At the endpoints a zone is copied whole, so its hue is not passed through fmod and stays
        // exactly as stored.
        if (t == 0) {
            g.colorGrading[zone] = a;
        } else if (t == 1) {
            g.colorGrading[zone] = b;
        } else {
            g.colorGrading[zone] = ColorGradeZone(blendedZoneHue(a, b, t), mix(a.saturation, b.saturation, t),
                                                  mix(a.luminance, b.luminance, t));
        }
    }
    if (!isReleased(BlendFieldId::colorGradeBlending()))
        g.colorGrading.blending = mix(baseline.global.colorGrading.blending, target.global.colorGrading.blending, t);
    if (!isReleased(BlendFieldId::colorGradeBalance()))
        g.colorGrading.balance = mix(baseline.global.colorGrading.balance, target.global.colorGrading.balance, t);

    if (!isReleased(BlendFieldId::lut())) recipe.lut = blendedLUT(baseline.lut, target.lut, t);

    for (const auto& [id, path] : BlendFieldId::rawBindings())
        if (!isReleased(id)) recipe.rawParams.*path = mix(baseline.rawParams.*path, target.rawParams.*path, t);

    if (!isReleased(BlendFieldId::rawWhiteBalance())) {
        const WhiteBalance wb = blendedWhiteBalance(baseline.rawParams, target.rawParams, t);
        recipe.rawParams.neutralTemperature = wb.temperature;
        recipe.rawParams.neutralTint = wb.tint;
    }
    // The automatic lens correction switches to the target's setting for any t above 0, even t =
    // 0.01.
    if (!isReleased(BlendFieldId::lensCorrectionAuto()))
        recipe.rawParams.lensCorrectionAuto =
            t == 0 ? baseline.rawParams.lensCorrectionAuto : target.rawParams.lensCorrectionAuto;

    for (const auto& [id, path] : BlendFieldId::lensBindings())
        if (!isReleased(id)) recipe.lens.*path = mix(baseline.lens.*path, target.lens.*path, t);

    if (!isReleased(BlendFieldId::locals())) {
        // Masks switch to the target's whenever t > 0. They then go with the newer of the two
        // schema versions, while t = 0 keeps the baseline's own version.
        recipe.locals = t == 0 ? baseline.locals : target.locals;
        recipe.schemaVersion = t == 0 ? baseline.schemaVersion : presetSchemaVersion(baseline, target);
    }
}

// True when look x and look y hold the same value for the one field `id` names. Whole curves,
// zones, LUTs and mask lists are compared as units.
bool fieldMatches(const BlendFieldId& id, const LookSnapshot& x, const LookSnapshot& y) {
    using K = BlendFieldId::Kind;
    switch (id.kind()) {
    case K::globalScalar: {
        const auto path = BlendFieldId::keyPath(id.globalScalarCase());
        return x.global.*path == y.global.*path;
    }
    case K::hsl: {
        const std::size_t i = std::size_t(id.hslBand());
        return component(bandAt(x.global.hsl.bands, i), id.hslComponent()) ==
               component(bandAt(y.global.hsl.bands, i), id.hslComponent());
    }
    case K::hslMonochrome:
        return x.global.hsl.monochrome == y.global.hsl.monochrome;
    case K::toneCurve: {
        const auto channel = curveChannel(id.toneCurveChannel());
        return x.global.toneCurve[channel] == y.global.toneCurve[channel];
    }
    case K::colorGradeZone: {
        const auto zone = gradeZone(id.colorGradeZoneCase());
        return x.global.colorGrading[zone] == y.global.colorGrading[zone];
    }
    case K::colorGradeBlending:
        return x.global.colorGrading.blending == y.global.colorGrading.blending;
    case K::colorGradeBalance:
        return x.global.colorGrading.balance == y.global.colorGrading.balance;
    case K::lut:
        return x.lut == y.lut;
    case K::rawScalar: {
        const auto path = BlendFieldId::keyPath(id.rawScalarCase());
        return x.rawParams.*path == y.rawParams.*path;
    }
    case K::rawWhiteBalance:
        return x.rawParams.neutralTemperature == y.rawParams.neutralTemperature &&
               x.rawParams.neutralTint == y.rawParams.neutralTint;
    case K::lensCorrectionAuto:
        return x.rawParams.lensCorrectionAuto == y.rawParams.lensCorrectionAuto;
    case K::lensScalar: {
        const auto path = BlendFieldId::keyPath(id.lensScalarCase());
        return x.lens.*path == y.lens.*path;
    }
    case K::locals:
        return x.locals == y.locals;
    }
    return true;
}

// Only the exact two-point curve (0,0)-(1,1) counts; a four-point straight line does not.
bool isIdentityCurve(const ToneCurveChannel& c) {
    return c.points.size() == 2 && c.points[0].x == 0 && c.points[0].y == 0 && c.points[1].x == 1 && c.points[1].y == 1;
}

} // namespace

// Any non-finite value, whether NaN or ±infinity, becomes 1. For example, 1.5 gives 1, -0.2 gives
// 0 and 0.4 stays 0.4.
double sanitizedPresetStrength(double strength) {
    if (!std::isfinite(strength)) return 1;
    if (strength < 0) return 0;
    if (strength >= 1) return 1;
    return strength;
}

// Strength is sanitised. Without a last written look the session starts from the baseline, and
// without categorical flags they are computed from baseline and target.
ActivePresetStrength::ActivePresetStrength(std::string presetId_, std::string presetName_, double strength_,
                                           LookSnapshot baseline_, LookSnapshot target_, BlendFieldSet released_,
                                           std::optional<LookSnapshot> lastWritten_, bool writingStrength_,
                                           std::optional<CategoricalDiffFlags> categoricalDiff_)
    : presetId(std::move(presetId_)), presetName(std::move(presetName_)), strength(sanitizedPresetStrength(strength_)),
      baseline(std::move(baseline_)), target(std::move(target_)), released(std::move(released_)),
      lastWritten(lastWritten_ ? std::move(*lastWritten_) : baseline), writingStrength(writingStrength_),
      categoricalDiff(categoricalDiff_ ? *categoricalDiff_ : CategoricalDiffFlags(baseline, target)) {}

// A restored session starts with writingStrength false, so the next edit is checked for releases.
ActivePresetStrength ActivePresetStrength::restoring(const PresetStrengthMementoPayload& m) {
    return ActivePresetStrength(m.presetId, m.presetName, m.strength, m.baseline, m.target, m.released, m.lastWritten,
                                false, m.categoricalDiff);
}

// A payload of any other type never compares equal. writingStrength is not part of the comparison.
bool PresetStrengthMementoPayload::equals(const Payload& other) const {
    const auto* o = dynamic_cast<const PresetStrengthMementoPayload*>(&other);
    if (!o) return false;
    return presetId == o->presetId && presetName == o->presetName && strength == o->strength &&
           baseline == o->baseline && target == o->target && released == o->released && lastWritten == o->lastWritten &&
           categoricalDiff == o->categoricalDiff;
}

PresetStrengthMemento makePresetStrengthMemento(const ActivePresetStrength& session) {
    return PresetStrengthMemento(std::make_shared<const PresetStrengthMementoPayload>(session));
}

// Gives null when the memento carries some other kind of payload.
const PresetStrengthMementoPayload* presetStrengthPayload(const PresetStrengthMemento& memento) {
    return dynamic_cast<const PresetStrengthMementoPayload*>(memento.payload().get());
}

// Spreads m = clamp(knotCount, 2, 257) knot indices evenly over 0..256, rounded. For example, m =
// 16 gives 0, 17, 34, 51, …, 256, and m = 257 gives every index.
std::vector<int> presetStrengthCurveKnotIndices(int knotCount) {
    const int m = std::clamp(knotCount, 2, 257);
    std::vector<int> out;
    out.reserve(std::size_t(m));
    for (int i = 0; i < m; ++i) out.push_back(int(std::llround(double(i) * 256.0 / double(m - 1))));
    return out;
}

// Between the endpoints, two identity curves give a default channel without fitting. Otherwise the
// knot count starts at 16 and grows by 8: 16, 24, …, 256, then 257. The first fit within 1/512 of
// every blended sample is returned. At 257 every sample is a knot, so that fit is returned whether
// or not it passes.
ToneCurveChannel blendedToneCurveChannel(const ToneCurveChannel& a, const ToneCurveChannel& b, double t) {
    if (t == 0) return a;
    if (t == 1) return b;
    const ToneCurveChannel na = a.normalized();
    const ToneCurveChannel nb = b.normalized();
    if (isIdentityCurve(na) && isIdentityCurve(nb)) return ToneCurveChannel();

    const std::vector<double> sa = ToneCurveProcessor::sampledCurve(na, 256);
    const std::vector<double> sb = ToneCurveProcessor::sampledCurve(nb, 256);
    const std::size_t n = std::min(sa.size(), sb.size());
    std::vector<double> blended(n);
    for (std::size_t i = 0; i < n; ++i) blended[i] = mix(sa[i], sb[i], t);

    constexpr double tolerance = 1.0 / 512.0;
    int k = 16;
    std::vector<CurvePoint> points;
    for (;;) {
        points.clear();
        for (int i : presetStrengthCurveKnotIndices(k)) {
            // Knots are taken only at indices the sampled arrays actually hold.
            if (std::size_t(i) >= n) break;
            points.emplace_back(double(i) / 256.0, blended[std::size_t(i)]);
        }
        // The renderer's spline through the knots (it normalises them), sampled as
        // sampledCurve does; the check stops at the first sample that strays too far.
        ToneCurveChannel fitted(points);
        const PreparedToneCurve curve(fitted);
        bool fits = true;
        std::size_t cursor = 1;
        for (std::size_t i = 0; i < n && i <= 256; ++i) {
            if (std::abs(curve.at(double(i) / 256.0, cursor) - blended[i]) > tolerance) {
                fits = false;
                break;
            }
        }
        if (fits || k == 257) {
            fitted.normalize();
            // The fitted curve is new, so it carries no decode loss from either input.
            fitted.decodeLossCount = 0;
            return fitted;
        }
        k = std::min(k, 249) + 8;
    }
}

// With any field released the blend goes field by field even at t = 0 or 1, so released fields
// survive. Without releases, t = 0 writes the baseline whole, including its schema version. t = 1
// writes the target but keeps the newer schema version.
EditRecipe blendLook(const LookSnapshot& baseline, const LookSnapshot& target, double t, const BlendFieldSet& released,
                     const EditRecipe& current, const BlendWriteOptions& options) {
    t = sanitizedPresetStrength(t);
    EditRecipe recipe = current;
    if (!released.empty()) {
        writeBlendedLook(baseline, target, t, released, recipe);
    } else if (t == 0) {
        baseline.write(recipe);
    } else if (t == 1) {
        target.write(recipe);
        recipe.schemaVersion = presetSchemaVersion(baseline, target);
    } else {
        writeBlendedLook(baseline, target, t, released, recipe);
    }
    // Arming resets the Quick Finish state and the ended-session flag. It also takes the five look
    // fields' decode-loss record from the source recipe.
    if (options.armDecodeLossSource) {
        recipe.quickFinish = QuickFinishState();
        recipe.strengthSessionEnded = false;
        using F = DecodeLoss::Field;
        recipe.inheritDecodeLoss(*options.armDecodeLossSource, {F::rawParams, F::global, F::lut, F::locals, F::lens});
    }
    return recipe;
}

// The current recipe serves both as the baseline and as the recipe written into, and decode loss
// is inherited from the preset's recipe.
EditRecipe presetAppliedRecipe(const EditRecipe& current, const EditRecipe& presetRecipe, double strength) {
    return blendLook(LookSnapshot(current), LookSnapshot(presetRecipe), sanitizedPresetStrength(strength), {}, current,
                     BlendWriteOptions::arm(presetRecipe));
}

void notePresetStrengthReleases(const EditRecipe& before, const EditRecipe& after, ActivePresetStrength& session) {
    // Skipped while the session itself is writing, so its own blends are never taken as user
    // edits.
    if (session.writingStrength) return;
    const LookSnapshot x(before);
    const LookSnapshot y(after);
    for (const BlendFieldId& id : BlendFieldId::all()) {
        if (session.released.contains(id)) continue;
        // A field is released when the edit moved it away from what the session last wrote. For
        // example, exposure written as 0.5 and dragged to 0.8 is released. Released fields are
        // never removed here.
        if (fieldMatches(id, x, session.lastWritten) && !fieldMatches(id, y, session.lastWritten))
            session.released.insert(id);
    }
}

} // namespace vesk
