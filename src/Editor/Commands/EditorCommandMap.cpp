/*
 * Holds the editor's command table, the shortcut help catalog, and the string forms of their
 * enums. Each command pairs an identifier with a default chord, the surface that runs it (key
 * monitor or menu), the catalog row it is listed under, and the gate that enables it. Catalog-only
 * bindings add chords that the help lists but that no table command owns. The rawValue functions
 * and their parsers map enums to strings and back by linear search. catalogGroups merges both
 * sources into localised help groups, in group order and then row order.
 */
#include "Editor/Commands/EditorCommandMap.h"

#include <map>

#include "Localization/L10n.h"

namespace vesk {

namespace {

// Linear search comparing each case's raw string with the text; unknown or empty text gives
// nullopt. Needs a rawValue overload for E.
template <typename E, std::size_t N> std::optional<E> fromRaw(const std::array<E, N>& cases, std::string_view text) {
    for (E c : cases)
        if (rawValue(c) == text) return c;
    return std::nullopt;
}

// Every surface and gate case is listed by hand for parsing; a case left out here will not parse
// back from its raw string.
constexpr std::array<CommandSurface, 2> kSurfaces = {CommandSurface::monitor, CommandSurface::menu};
constexpr std::array<CommandGate, 7> kGates = {
    CommandGate::always,
    CommandGate::selectedEditable,
    CommandGate::selectedEditableNotClickMode,
    CommandGate::selectedEditableHasMaskNotBefore,
    CommandGate::selectedEditableCanSync,
    CommandGate::loupeActive,
    CommandGate::arrowsYieldToSlider,
};

} // namespace

const std::array<CommandID, kCommandIDCount>& allCommandIDs() {
    // Built once by casting 0 up to kCommandIDCount - 1, which relies on the enum's values running
    // contiguously from zero.
    static const std::array<CommandID, kCommandIDCount> all = [] {
        std::array<CommandID, kCommandIDCount> a{};
        for (std::size_t i = 0; i < kCommandIDCount; ++i) a[i] = static_cast<CommandID>(i);
        return a;
    }();
    return all;
}

const std::array<CatalogGroup, kCatalogGroupCount>& allCatalogGroups() {
    // Listed by hand; this order is the order in which catalogGroups emits groups.
    static const std::array<CatalogGroup, kCatalogGroupCount> all = {
        CatalogGroup::navigation, CatalogGroup::view, CatalogGroup::develop, CatalogGroup::copyLook, CatalogGroup::app};
    return all;
}

const std::array<CatalogRowID, kCatalogRowCount>& allCatalogRows() {
    // Built the same way as the command list; this order is the row order within each catalog
    // group.
    static const std::array<CatalogRowID, kCatalogRowCount> all = [] {
        std::array<CatalogRowID, kCatalogRowCount> a{};
        for (std::size_t i = 0; i < kCatalogRowCount; ++i) a[i] = static_cast<CatalogRowID>(i);
        return a;
    }();
    return all;
}

// These strings are what commandIDFromRawValue matches, so renaming one changes which text parses.
std::string_view rawValue(CommandID id) {
    switch (id) {
    case CommandID::previousImage:
        return "previousImage";
    case CommandID::nextImage:
        return "nextImage";
    case CommandID::panLoupeUp:
        return "panLoupeUp";
    case CommandID::panLoupeDown:
        return "panLoupeDown";
    case CommandID::selectAllShown:
        return "selectAllShown";
    case CommandID::deselect:
        return "deselect";
    case CommandID::cycleLoupe:
        return "cycleLoupe";
    case CommandID::cycleLoupeSpace:
        return "cycleLoupeSpace";
    case CommandID::showBefore:
        return "showBefore";
    case CommandID::toggleHistogram:
        return "toggleHistogram";
    case CommandID::toggleClipping:
        return "toggleClipping";
    case CommandID::toggleMaskOverlay:
        return "toggleMaskOverlay";
    case CommandID::toggleFilmstrip:
        return "toggleFilmstrip";
    case CommandID::toggleInspector:
        return "toggleInspector";
    case CommandID::autoTone:
        return "autoTone";
    case CommandID::resetRecipe:
        return "resetRecipe";
    case CommandID::copyLook:
        return "copyLook";
    case CommandID::pasteLook:
        return "pasteLook";
    case CommandID::pasteLookToAll:
        return "pasteLookToAll";
    case CommandID::syncSettings:
        return "syncSettings";
    }
    // Reached only for a value outside the enum; the empty text it returns matches no case when
    // parsed.
    return {};
}

// Any value other than monitor reads as menu.
std::string_view rawValue(CommandSurface surface) { return surface == CommandSurface::monitor ? "monitor" : "menu"; }

std::string_view rawValue(CommandGate gate) {
    switch (gate) {
    case CommandGate::always:
        return "always";
    case CommandGate::selectedEditable:
        return "selectedEditable";
    case CommandGate::selectedEditableNotClickMode:
        return "selectedEditableNotClickMode";
    case CommandGate::selectedEditableHasMaskNotBefore:
        return "selectedEditableHasMaskNotBefore";
    case CommandGate::selectedEditableCanSync:
        return "selectedEditableCanSync";
    case CommandGate::loupeActive:
        return "loupeActive";
    case CommandGate::arrowsYieldToSlider:
        return "arrowsYieldToSlider";
    }
    return {};
}

std::string_view rawValue(CatalogGroup group) {
    switch (group) {
    case CatalogGroup::navigation:
        return "navigation";
    case CatalogGroup::view:
        return "view";
    case CatalogGroup::develop:
        return "develop";
    case CatalogGroup::copyLook:
        return "copyLook";
    case CatalogGroup::app:
        return "app";
    }
    return {};
}

std::string_view rawValue(CatalogRowID row) {
    switch (row) {
    case CatalogRowID::previousNext:
        return "previousNext";
    case CatalogRowID::panVertical:
        return "panVertical";
    case CatalogRowID::selectDeselect:
        return "selectDeselect";
    case CatalogRowID::maskChipTab:
        return "maskChipTab";
    case CatalogRowID::cycleLoupe:
        return "cycleLoupe";
    case CatalogRowID::beforeAfter:
        return "beforeAfter";
    case CatalogRowID::histogram:
        return "histogram";
    case CatalogRowID::maskOverlay:
        return "maskOverlay";
    case CatalogRowID::chromeRails:
        return "chromeRails";
    case CatalogRowID::sliderArrows:
        return "sliderArrows";
    case CatalogRowID::autoTone:
        return "autoTone";
    case CatalogRowID::resetRecipe:
        return "resetRecipe";
    case CatalogRowID::undoRedo:
        return "undoRedo";
    case CatalogRowID::copyPasteLook:
        return "copyPasteLook";
    case CatalogRowID::pasteLookToAll:
        return "pasteLookToAll";
    case CatalogRowID::syncSettings:
        return "syncSettings";
    case CatalogRowID::openFolder:
        return "openFolder";
    // The one row whose raw string differs from its enumerator name.
    case CatalogRowID::exportPhotos:
        return "export";
    case CatalogRowID::shortcutHelp:
        return "shortcutHelp";
    }
    return {};
}

// Matching is exact and case-sensitive: "nextImage" gives CommandID::nextImage, while "NextImage"
// gives nullopt.
std::optional<CommandID> commandIDFromRawValue(std::string_view text) { return fromRaw(allCommandIDs(), text); }
std::optional<CommandSurface> commandSurfaceFromRawValue(std::string_view text) { return fromRaw(kSurfaces, text); }
std::optional<CommandGate> commandGateFromRawValue(std::string_view text) { return fromRaw(kGates, text); }
std::optional<CatalogGroup> catalogGroupFromRawValue(std::string_view text) {
    return fromRaw(allCatalogGroups(), text);
}
std::optional<CatalogRowID> catalogRowFromRawValue(std::string_view text) { return fromRaw(allCatalogRows(), text); }

// Each call looks the name up through L10n; the second argument names the place in the interface
// where the text appears.
std::string localizedName(CommandID id) {
    switch (id) {
    case CommandID::previousImage:
        return L10n::tr("Previous photo", "Compact editor toolbar");
    case CommandID::nextImage:
        return L10n::tr("Next photo", "Compact editor toolbar");
    case CommandID::panLoupeUp:
        return L10n::tr("Pan the loupe up", "Shortcut command");
    case CommandID::panLoupeDown:
        return L10n::tr("Pan the loupe down", "Shortcut command");
    case CommandID::selectAllShown:
        return L10n::tr("Select All Shown", "Edit menu");
    case CommandID::deselect:
        return L10n::tr("Deselect", "Edit menu");
    case CommandID::cycleLoupe:
        return L10n::tr("Cycle the loupe zoom", "Shortcut action");
    case CommandID::cycleLoupeSpace:
        return L10n::tr("Cycle the loupe zoom (Space)", "Shortcut command");
    case CommandID::showBefore:
        return L10n::tr("Show the image before your edits", "Shortcut action");
    case CommandID::toggleHistogram:
        return L10n::tr("Histogram", "Histogram overlay");
    case CommandID::toggleClipping:
        return L10n::tr("Clipping", "Histogram overlay");
    case CommandID::toggleMaskOverlay:
        return L10n::tr("Show the selected mask as an overlay", "Shortcut action");
    case CommandID::toggleFilmstrip:
        return L10n::tr("Filmstrip", "View menu");
    case CommandID::toggleInspector:
        return L10n::tr("Inspector", "View menu");
    case CommandID::autoTone:
        return L10n::tr("Auto Tone", "Edit menu");
    case CommandID::resetRecipe:
        return L10n::tr("Reset", "Edit menu");
    case CommandID::copyLook:
        return L10n::tr("Copy Settings", "Edit menu");
    case CommandID::pasteLook:
        return L10n::tr("Paste Settings", "Edit menu");
    case CommandID::pasteLookToAll:
        return L10n::tr("Paste to All Shown", "Edit menu");
    case CommandID::syncSettings:
        return L10n::tr("Sync Settings", "Sync settings sheet");
    }
    return {};
}

std::string title(CatalogGroup group) {
    constexpr std::string_view comment = "Shortcuts group";
    switch (group) {
    case CatalogGroup::navigation:
        return L10n::tr("Navigation", comment);
    case CatalogGroup::view:
        return L10n::tr("View", comment);
    case CatalogGroup::develop:
        return L10n::tr("Develop", comment);
    case CatalogGroup::copyLook:
        return L10n::tr("Copy a look", comment);
    case CatalogGroup::app:
        return L10n::tr("App", comment);
    }
    return {};
}

std::string action(CatalogRowID row) {
    constexpr std::string_view comment = "Shortcut action";
    switch (row) {
    case CatalogRowID::previousNext:
        // The Linux spelling of the coarse-step modifier, as in the keys column.
        return L10n::tr("Previous or next image \u2014 pans the loupe while zoomed; a focused slider takes the "
                        "arrows (Shift = coarse)",
                        comment);
    case CatalogRowID::panVertical:
        return L10n::tr("Pan the loupe up or down", comment);
    case CatalogRowID::selectDeselect:
        return L10n::tr("Select all shown, or clear the selection", comment);
    case CatalogRowID::maskChipTab:
        return L10n::tr("Cycle mask chips while a chip has focus", comment);
    case CatalogRowID::cycleLoupe:
        return L10n::tr("Cycle the loupe zoom", comment);
    case CatalogRowID::beforeAfter:
        return L10n::tr("Show the image before your edits", comment);
    case CatalogRowID::histogram:
        return L10n::tr("Histogram, and its clipping warning", comment);
    case CatalogRowID::maskOverlay:
        return L10n::tr("Show the selected mask as an overlay", comment);
    case CatalogRowID::chromeRails:
        return L10n::tr("Show or hide the filmstrip and the inspector", comment);
    case CatalogRowID::sliderArrows:
        return L10n::tr("Nudge the focused develop slider", comment);
    case CatalogRowID::autoTone:
        return L10n::tr("Auto tone this image", comment);
    case CatalogRowID::resetRecipe:
        return L10n::tr("Reset the recipe", comment);
    case CatalogRowID::undoRedo:
        return L10n::tr("Undo or redo an edit", comment);
    case CatalogRowID::copyPasteLook:
        return L10n::tr("Copy or paste the look", comment);
    case CatalogRowID::pasteLookToAll:
        return L10n::tr("Paste the look onto every shown image", comment);
    case CatalogRowID::syncSettings:
        return L10n::tr("Sync settings to the selection\u2026", comment);
    case CatalogRowID::openFolder:
        // Open Folder and Export take their menus' context strings instead of the shortcut
        // context.
        return L10n::tr("Open Folder\u2026", "File menu");
    case CatalogRowID::exportPhotos:
        return L10n::tr("Export\u2026", "Photo menu");
    case CatalogRowID::shortcutHelp:
        return L10n::tr("Show this list", comment);
    }
    return {};
}

// Fixes each row's group; catalogGroups finds a group's rows by scanning every row and keeping
// those this maps to it.
CatalogGroup group(CatalogRowID row) {
    switch (row) {
    case CatalogRowID::previousNext:
    case CatalogRowID::panVertical:
    case CatalogRowID::selectDeselect:
    case CatalogRowID::maskChipTab:
        return CatalogGroup::navigation;
    case CatalogRowID::cycleLoupe:
    case CatalogRowID::beforeAfter:
    case CatalogRowID::histogram:
    case CatalogRowID::maskOverlay:
    case CatalogRowID::chromeRails:
        return CatalogGroup::view;
    case CatalogRowID::sliderArrows:
    case CatalogRowID::autoTone:
    case CatalogRowID::resetRecipe:
    case CatalogRowID::undoRedo:
        return CatalogGroup::develop;
    case CatalogRowID::copyPasteLook:
    case CatalogRowID::pasteLookToAll:
    case CatalogRowID::syncSettings:
        return CatalogGroup::copyLook;
    case CatalogRowID::openFolder:
    case CatalogRowID::exportPhotos:
    case CatalogRowID::shortcutHelp:
        return CatalogGroup::app;
    }
    // Fallback for a value outside the enum.
    return CatalogGroup::app;
}

namespace EditorCommandMap {

// The table is built once, on the first call, and is then returned by reference unchanged.
const std::vector<EditorCommand>& commands() {
    using C = CommandChord;
    using S = CommandSurface;
    using R = CatalogRowID;
    using G = CommandGate;
    // Each entry reads: identifier, default chord, surface, catalog row, gate. Several commands
    // can share a row (previous and next both list under previousNext), and a row's chords appear
    // in this table's order.
    static const std::vector<EditorCommand> table = {
        {CommandID::previousImage, C::left(), S::monitor, R::previousNext, G::arrowsYieldToSlider},
        {CommandID::nextImage, C::right(), S::monitor, R::previousNext, G::arrowsYieldToSlider},
        {CommandID::panLoupeUp, C::up(), S::monitor, R::panVertical, G::loupeActive},
        {CommandID::panLoupeDown, C::down(), S::monitor, R::panVertical, G::loupeActive},
        {CommandID::selectAllShown, C::letter("a", C::command), S::menu, R::selectDeselect, G::always},
        {CommandID::deselect, C::letter("d", C::command), S::menu, R::selectDeselect, G::always},
        {CommandID::cycleLoupe, C::letter("z"), S::monitor, R::cycleLoupe, G::selectedEditableNotClickMode},
        {CommandID::cycleLoupeSpace, C::space(), S::monitor, R::cycleLoupe, G::selectedEditableNotClickMode},
        {CommandID::showBefore, C::letter(ShortcutCatalog::beforeAfterGlyph), S::monitor, R::beforeAfter,
         G::selectedEditable},
        {CommandID::toggleHistogram, C::letter(ShortcutCatalog::histogramGlyph), S::monitor, R::histogram,
         G::selectedEditable},
        {CommandID::toggleClipping, C::letter(ShortcutCatalog::histogramGlyph, C::shift), S::monitor, R::histogram,
         G::selectedEditable},
        {CommandID::toggleMaskOverlay, C::letter("o"), S::monitor, R::maskOverlay, G::selectedEditableHasMaskNotBefore},
        {CommandID::toggleFilmstrip, C::letter("l", {C::command, C::shift}), S::menu, R::chromeRails, G::always},
        {CommandID::toggleInspector, C::letter("i", {C::command, C::shift}), S::menu, R::chromeRails, G::always},
        {CommandID::autoTone, C::letter("a", {C::command, C::shift}), S::menu, R::autoTone, G::selectedEditable},
        {CommandID::resetRecipe, C::letter("r", {C::command, C::shift}), S::menu, R::resetRecipe, G::selectedEditable},
        {CommandID::copyLook, C::letter("c", {C::command, C::shift}), S::menu, R::copyPasteLook, G::selectedEditable},
        {CommandID::pasteLook, C::letter("v", {C::command, C::shift}), S::menu, R::copyPasteLook, G::selectedEditable},
        {CommandID::pasteLookToAll, C::letter("v", {C::command, C::option}), S::menu, R::pasteLookToAll,
         G::selectedEditable},
        {CommandID::syncSettings, C::letter("s", {C::command, C::option}), S::menu, R::syncSettings,
         G::selectedEditableCanSync},
    };
    // command() relies on every CommandID appearing here; it falls back to the first entry
    // otherwise.
    return table;
}

const std::vector<CatalogOnlyBinding>& catalogOnlyBindings() {
    using C = CommandChord;
    // The annotation is translated once, when this static is first built, and keeps that language
    // afterwards.
    static const std::vector<CatalogOnlyBinding> bindings = {
        {CatalogRowID::maskChipTab, {C::tab(), CommandChord(CommandChord::Key::tab(), C::shift)}, std::nullopt},
        {CatalogRowID::sliderArrows, {C::left(), C::right()}, L10n::tr("(Shift = coarse)", "Shortcut key notation")},
        {CatalogRowID::undoRedo, {C::letter("z", C::command), C::letter("z", {C::command, C::shift})}, std::nullopt},
        {CatalogRowID::openFolder, {C::letter("o", C::command)}, std::nullopt},
        {CatalogRowID::exportPhotos, {C::letter("e", C::command)}, std::nullopt},
        {CatalogRowID::shortcutHelp, {C::letter("/", C::command)}, std::nullopt},
    };
    return bindings;
}

// A linear scan over the twenty entries on each call.
const EditorCommand& command(CommandID id) {
    for (const EditorCommand& entry : commands())
        if (entry.id == id) return entry;
    // Every identifier has an entry; this is unreachable.
    return commands().front();
}

namespace {

// Copies the matching entries in table order; each surface gets ten of the twenty.
std::vector<EditorCommand> onSurface(CommandSurface surface) {
    std::vector<EditorCommand> out;
    for (const EditorCommand& entry : commands())
        if (entry.surface == surface) out.push_back(entry);
    return out;
}

} // namespace

std::vector<EditorCommand> monitorCommands() { return onSurface(CommandSurface::monitor); }
std::vector<EditorCommand> menuCommands() { return onSurface(CommandSurface::menu); }

// Default chords only, collected as a set, so duplicate tokens collapse; glyphs that differ only
// by case give one token.
std::set<std::string> tableTokens() {
    std::set<std::string> tokens;
    for (const EditorCommand& entry : commands()) tokens.insert(entry.chord.token());
    return tokens;
}

std::set<std::string> catalogOnlyTokens() {
    std::set<std::string> tokens;
    for (const CatalogOnlyBinding& binding : catalogOnlyBindings())
        for (const CommandChord& chord : binding.chords) tokens.insert(chord.token());
    return tokens;
}

// merge moves the catalog-only tokens into the table's set; a token present in both stays once.
std::set<std::string> catalogBindings() {
    std::set<std::string> tokens = tableTokens();
    tokens.merge(catalogOnlyTokens());
    return tokens;
}

std::vector<ShortcutGroup> catalogGroups(const ChordSource& chordFor) {
    // chordFor may be empty; each command then contributes its own table chord.
    std::map<CatalogRowID, std::vector<CommandChord>> chords;
    std::map<CatalogRowID, std::string> annotations;
    // Every chord is asked for first, once per command in table order.
    for (const EditorCommand& entry : commands())
        chords[entry.catalogRow].push_back(chordFor ? chordFor(entry.id) : entry.chord);
    // Catalog-only chords are appended after the commands' chords of the same row.
    for (const CatalogOnlyBinding& binding : catalogOnlyBindings()) {
        auto& list = chords[binding.row];
        list.insert(list.end(), binding.chords.begin(), binding.chords.end());
        // One annotation per row is kept; a later binding for the same row would replace it.
        if (binding.keysAnnotation) annotations[binding.row] = *binding.keysAnnotation;
    }

    std::vector<ShortcutGroup> groups;
    // Groups follow allCatalogGroups, and rows within a group follow allCatalogRows, not table
    // order.
    for (CatalogGroup catalogGroup : allCatalogGroups()) {
        ShortcutGroup out{title(catalogGroup), {}};
        for (CatalogRowID row : allCatalogRows()) {
            if (group(row) != catalogGroup) continue;
            auto found = chords.find(row);
            // Rows with no chords are skipped, and a group left with no rows is dropped below.
            if (found == chords.end() || found->second.empty()) continue;
            std::string keys;
            std::vector<std::string> bindings;
            for (const CommandChord& chord : found->second) {
                // Display forms are joined with " / " in chord order, while the tokens stay a
                // list; e.g. selectDeselect gives "Ctrl+A / Ctrl+D" with bindings cmd+a and cmd+d.
                if (!keys.empty()) keys += " / ";
                keys += chord.displayKeys();
                bindings.push_back(chord.token());
            }
            // The note follows the keys after a space; e.g. sliderArrows reads "← / → (Shift =
            // coarse)" in English.
            if (auto note = annotations.find(row); note != annotations.end()) keys += " " + note->second;
            // The action text comes from the row, not the command, so a row shared by two commands
            // shows one description.
            out.entries.emplace_back(std::move(keys), action(row), std::move(bindings));
        }
        if (!out.entries.empty()) groups.push_back(std::move(out));
    }
    return groups;
}

} // namespace EditorCommandMap

} // namespace vesk
