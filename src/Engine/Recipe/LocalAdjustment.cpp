/*
 * Builds mask layers in two ways: preset factories that pair a fresh UUID and a named mask with
 * fixed develop amounts, and a JSON reader that assembles a layer field by field while summing how
 * many values were lost. fromJson stores that sum in the layer's counter after construction.
 * clearDecodeLossMetadata resets the counter together with the counters nested in the adjustment,
 * the mask and each operand.
 */
#include "Engine/Recipe/LocalAdjustment.h"

#include "Engine/Recipe/LossyDecodedArray.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {

// Every factory goes through here, so each new layer gets its own UUID. The adjustment defaults to
// a fresh GlobalAdjustments, which isActive treats as inactive.
LocalAdjustment makeLocal(std::string name, MaskSpec mask, GlobalAdjustments adjustment = {}) {
    return LocalAdjustment(makeUuidString(), std::move(name), std::move(mask), std::move(adjustment));
}

} // namespace

// rangeMask is left as it is; only the parts that carry counters are reset.
void LocalAdjustment::clearDecodeLossMetadata() {
    decodeLossCount = 0;
    adjustment.clearDecodeLossMetadata();
    mask.clearDecodeLossMetadata();
    for (MaskOperand& operand : maskOperands) operand.clearDecodeLossMetadata();
}

// MARK: Factories

LocalAdjustment LocalAdjustment::enhanceEyes(const NormPoint& at, double radius) {
    GlobalAdjustments a;
    a.exposureEV = 0.45;
    a.highlights = 0.25;
    a.shadows = 0.2;
    a.clarity = 0.35;
    a.sharpness = 0.4;
    return makeLocal("Enhance Eyes", RadialMask{.center = at, .radiusX = radius, .radiusY = radius, .feather = 0.6}, a);
}

LocalAdjustment LocalAdjustment::cleanBackground() {
    GlobalAdjustments a;
    a.denoiseLuminance = 0.5;
    a.denoiseColor = 0.5;
    a.denoiseDetail = 0.2;
    // Inverted, so the denoise covers what lies outside the subject rather than the subject
    // itself.
    return makeLocal("Clean Background", SubjectMask{.inverted = true, .feather = 0.5, .focusPoint = std::nullopt}, a);
}

LocalAdjustment LocalAdjustment::sharpenObject(std::optional<NormPoint> focusPoint) {
    GlobalAdjustments a;
    a.clarity = 0.2;
    a.sharpness = 0.55;
    a.sharpenRadius = 1.6;
    return makeLocal("Sharpen Object", SubjectMask{.feather = 0.5, .focusPoint = focusPoint}, a);
}

// Neutral adjustment: the layer stays inactive, and is not rendered, until an amount is changed.
LocalAdjustment LocalAdjustment::newSubject() { return makeLocal("Subject", SubjectMask{}); }

LocalAdjustment LocalAdjustment::newBrush() { return makeLocal("Brush", BrushMask()); }

LocalAdjustment LocalAdjustment::newRadial(const NormPoint& at, double radiusX, double radiusY) {
    return makeLocal("Radial", RadialMask{.center = at, .radiusX = radiusX, .radiusY = radiusY, .feather = 0.5});
}

LocalAdjustment LocalAdjustment::newLinear(const NormPoint& start, const NormPoint& end) {
    return makeLocal("Linear gradient", LinearMask{.start = start, .end = end});
}

// MARK: JSON

Json LocalAdjustment::toJson() const {
    return Json{{"id", id},
                {"name", name},
                {"mask", mask.toJson()},
                {"adjustment", adjustment.toJson()},
                {"rangeMask", rangeMask.toJson()},
                {"maskOperands", toJsonArray(maskOperands)}};
}

Decoded<LocalAdjustment> LocalAdjustment::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a local adjustment must be an object");

    std::optional<std::string> id;
    if (const Json* value = jsonread::member(v, "id")) {
        // A present id that cannot be made canonical leaves id empty, so a fresh UUID is made at
        // construction.
        if (auto text = jsonread::string(*value)) id = canonicalUuidString(*text);
    }

    std::string name = "Mask";
    if (const Json* value = jsonread::member(v, "name")) {
        if (auto text = jsonread::string(*value)) name = *text;
    }

    const Json* maskValue = jsonread::member(v, "mask");
    // Unlike id and name, the mask has no fallback: without it the whole local fails.
    if (!maskValue) return decodeFailure("missing \"mask\"");
    auto mask = MaskSpec::fromJson(*maskValue);
    if (!mask) return unexpected(mask.error());
    // The running loss count starts from the primary mask's own counters.
    std::int64_t count = mask->decodeLossCount();

    GlobalAdjustments adjustment;
    if (const Json* value = jsonread::member(v, "adjustment")) {
        auto read = GlobalAdjustments::fromJson(*value);
        if (!read) return unexpected(read.error());
        adjustment = std::move(*read);
        count += adjustment.decodeLossCount;
    }

    RangeMaskSpec rangeMask;
    if (const Json* value = jsonread::member(v, "rangeMask")) {
        auto read = RangeMaskSpec::fromJson(*value);
        if (!read) return unexpected(read.error());
        // The range restriction adds nothing to the count.
        rangeMask = *read;
    }

    std::vector<MaskOperand> operands;
    if (const Json* value = jsonread::member(v, "maskOperands")) {
        auto read = LossyDecodedArray<MaskOperand>::read(*value, MaskOperand::fromJson);
        // A present non-array fails the whole local, whereas unreadable elements inside an array
        // are only counted and skipped.
        if (!read) return decodeFailure("\"maskOperands\" is not an array");
        // Counted also for operands cut below.
        operands = read->takePresent(count, [](const MaskOperand& o) { return o.decodeLossCount(); });
    }
    // The operand list keeps only the first eight when the local is built below. For example, 11
    // surviving operands add 3 here.
    if (operands.size() > maxMaskOperands) count += static_cast<std::int64_t>(operands.size() - maxMaskOperands);

    LocalAdjustment local(id ? std::move(*id) : makeUuidString(), std::move(name), std::move(*mask),
                          std::move(adjustment), rangeMask, std::move(operands));
    // Set after construction because the constructor takes no counter.
    local.decodeLossCount = count;
    return local;
}

} // namespace vesk
