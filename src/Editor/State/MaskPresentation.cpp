/*
 * Builds the label a user sees for a local mask from its stored kind and name. The kind is the
 * mask variant's index, cast to StoredMaskKind and used to index kindNames, so the variant's
 * alternatives must keep the enum's order and count. Only names in the system table are
 * translated; a user's own name is shown as typed with the translated kind in parentheses.
 */
#include "Editor/State/MaskPresentation.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "Localization/L10n.h"

namespace vesk {

namespace {

struct SystemName {
    std::string_view name;
    std::string_view comment;
};

// Display name of each stored kind, in the order of StoredMaskKind.
constexpr std::array<std::string_view, 8> kindNames = {"Radial",    "Brush", "Linear", "Subject",
                                                       "Luminance", "Color", "Person", "Face"};

// The names the editor itself gives new masks of a kind; only these are translated.
std::optional<SystemName> systemName(StoredMaskKind kind, std::string_view name) {
    // Entries match on kind and name together, so "Background" is translated only on a person
    // mask; the same text on another kind is kept as typed.
    static const std::array<std::pair<StoredMaskKind, SystemName>, 12> table{{
        {StoredMaskKind::radial, {"Radial", "Default radial mask name"}},
        {StoredMaskKind::radial, {"Enhance Eyes", "Default eye mask name"}},
        {StoredMaskKind::brush, {"Brush", "Default brush mask name"}},
        {StoredMaskKind::linear, {"Linear gradient", "Default linear mask name"}},
        {StoredMaskKind::subject, {"Subject", "Default subject mask name"}},
        {StoredMaskKind::subject, {"Sharpen Object", "Default object mask name"}},
        {StoredMaskKind::subject, {"Clean Background", "Default background mask name"}},
        {StoredMaskKind::luminance, {"Luminance", "Default luminance mask name"}},
        {StoredMaskKind::color, {"Color", "Default color mask name"}},
        {StoredMaskKind::person, {"Person", "Default person mask name"}},
        {StoredMaskKind::person, {"Background", "Default background mask name (inverted person)"}},
        {StoredMaskKind::face, {"Face", "Default face mask name"}},
    }};
    for (const auto& [k, entry] : table)
        if (k == kind && entry.name == name) return entry;
    return std::nullopt;
}

} // namespace

std::string maskLabel(const LocalAdjustment& local) {
    const auto kind = static_cast<StoredMaskKind>(local.mask.value.index());
    const std::string_view kindName = kindNames[static_cast<std::size_t>(kind)];
    const std::string kindLabel = L10n::tr(kindName, "Mask kind");
    // A radial named "Radial" shows just the translated kind; one named "Enhance Eyes" shows the
    // translated name followed by the kind.
    if (local.name == kindName) return kindLabel;
    const auto system = systemName(kind, local.name);
    const std::string shown = system ? L10n::tr(system->name, system->comment) : local.name;
    return L10n::trf("%@ (%@)", {shown, kindLabel}, "Named mask followed by its mask kind");
}

} // namespace vesk
