/*
 * Turns masks into what lists show: a localised kind name and a symbol name for each stored kind,
 * a label for each local, and warnings for subtract operands whose vision result found nothing or
 * failed. The kind table and the system-name table supply English strings that double as
 * localisation keys. label joins a local's name and its kind, translating the name only when it is
 * a system name of that kind. Each label and warning has two forms: one that uses the current
 * locale with a translator comment, and one that takes an explicit locale.
 */
#include "Editor/Masks/MaskPresentation.h"

#include <array>
#include <cstddef>

namespace vesk::MaskPresentation {

namespace {

struct KindPresentation {
    std::string_view displayName; // the English name, also the localisation key
    std::string_view symbol;

    // By the kind's position in StoredMaskKind.
    static const KindPresentation& of(StoredMaskKind kind) {
        // The table is indexed by the kind's enumerator value, so its entry order must follow
        // StoredMaskKind's.
        static constexpr std::array<KindPresentation, 8> table{{
            {"Radial", "circle.dashed"},
            {"Brush", "paintbrush.pointed"},
            {"Linear", "line.diagonal"},
            {"Subject", "person.and.background.dotted"},
            {"Luminance", "circle.lefthalf.filled"},
            {"Color", "eyedropper.halffull"},
            {"Person", "person.fill"},
            {"Face", "face.smiling"},
        }};
        return table[static_cast<std::size_t>(kind)];
    }
};

struct SystemName {
    StoredMaskKind kind;
    std::string_view name;
    std::string_view comment;
};

// The names the editor itself gives new masks, per kind; only these are translated.
constexpr std::array<SystemName, 12> systemNames{{
    {StoredMaskKind::radial, "Radial", "Default radial mask name"},
    {StoredMaskKind::radial, "Enhance Eyes", "Default eye mask name"},
    {StoredMaskKind::brush, "Brush", "Default brush mask name"},
    {StoredMaskKind::linear, "Linear gradient", "Default linear mask name"},
    {StoredMaskKind::subject, "Subject", "Default subject mask name"},
    {StoredMaskKind::subject, "Sharpen Object", "Default object mask name"},
    {StoredMaskKind::subject, "Clean Background", "Default background mask name"},
    {StoredMaskKind::luminance, "Luminance", "Default luminance mask name"},
    {StoredMaskKind::color, "Color", "Default color mask name"},
    {StoredMaskKind::person, "Person", "Default person mask name"},
    {StoredMaskKind::person, "Background", "Default background mask name (inverted person)"},
    {StoredMaskKind::face, "Face", "Default face mask name"},
}};

// The stored name when it is a system name of the local's own kind.
const SystemName* systemNameKey(const LocalAdjustment& local) {
    // A match needs both kind and name: a radial named "Background" matches nothing, because that
    // entry is listed under person, so it is shown as typed.
    const StoredMaskKind kind = local.mask.storedKind();
    for (const SystemName& entry : systemNames)
        if (entry.kind == kind && entry.name == local.name) return &entry;
    return nullptr;
}

constexpr std::string_view kindComment = "Mask kind";
constexpr std::string_view labelPattern = "%@ (%@)";
constexpr std::string_view labelComment = "Named mask followed by its mask kind";
constexpr std::string_view warningComment = "Vision subtract no-op";

} // namespace

std::string kindLabel(StoredMaskKind kind) { return L10n::tr(KindPresentation::of(kind).displayName, kindComment); }

std::string kindLabel(const MaskSpec& spec) { return kindLabel(spec.storedKind()); }

std::string_view symbolName(StoredMaskKind kind) { return KindPresentation::of(kind).symbol; }

std::string_view symbolName(const MaskSpec& spec) { return symbolName(spec.storedKind()); }

std::string_view symbolName(const LocalAdjustment& local) { return symbolName(local.mask); }

std::string label(const LocalAdjustment& local) {
    const std::string_view englishKind = KindPresentation::of(local.mask.storedKind()).displayName;
    std::string kind = kindLabel(local.mask);
    // A name equal to the English kind name shows the kind alone: a radial named "Radial" becomes
    // just the localised "Radial".
    if (local.name == englishKind) return kind;
    const SystemName* system = systemNameKey(local);
    // A system name is translated with its own comment; any other name is shown verbatim. A linear
    // local named "Linear gradient" reads "Linear gradient (Linear)", and one named "Sky" reads
    // "Sky (Linear)".
    std::string shown = system ? L10n::tr(system->name, system->comment) : local.name;
    return L10n::trf(labelPattern, {std::move(shown), std::move(kind)}, labelComment);
}

std::string label(const LocalAdjustment& local, LocaleID locale) {
    const std::string_view englishKind = KindPresentation::of(local.mask.storedKind()).displayName;
    std::string kind = L10n::tr(englishKind, locale);
    if (local.name == englishKind) return kind;
    // Here the system name is translated from the stored name with the given locale, without a
    // translator comment.
    std::string shown = systemNameKey(local) ? L10n::tr(local.name, locale) : local.name;
    return L10n::trf(labelPattern, locale, {std::move(shown), std::move(kind)}, labelComment);
}

std::optional<std::string_view> combinationWarningKey(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result) {
    if (op != MaskOp::subtract) return std::nullopt;
    // Coverage means the vision mask found something, so the subtract has an effect.
    if (result.kind == VisionMaskStatus::coverage) return std::nullopt;
    const bool empty = result.kind == VisionMaskStatus::empty;
    // An inverted operand over nothing subtracts everything: that is an effect.
    if (empty && spec.inverted()) return std::nullopt;
    switch (spec.storedKind()) {
    case StoredMaskKind::subject:
        // Any status other than coverage or empty gets the "failed" text.
        return empty ? "No subject found — subtract has no effect" : "Subject mask failed — subtract has no effect";
    case StoredMaskKind::person:
        return empty ? "No person found — subtract has no effect" : "Person mask failed — subtract has no effect";
    case StoredMaskKind::face:
        return empty ? "No face found — subtract has no effect" : "Face mask failed — subtract has no effect";
    default:
        // Other kinds get no warning, even when they are subtracted.
        return std::nullopt;
    }
}

std::optional<std::string> combinationWarning(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result) {
    // The key is the English text; only this wrapper translates it.
    const auto key = combinationWarningKey(spec, op, result);
    if (!key) return std::nullopt;
    return L10n::tr(*key, warningComment);
}

std::optional<std::string> combinationWarning(const MaskSpec& spec, MaskOp op, const VisionMaskResult& result,
                                              LocaleID locale) {
    const auto key = combinationWarningKey(spec, op, result);
    if (!key) return std::nullopt;
    return L10n::tr(*key, locale);
}

} // namespace vesk::MaskPresentation
