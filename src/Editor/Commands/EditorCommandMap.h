#pragma once
// The editor's twenty keyboard commands: for each its identifier, default chord, the
// surface that runs it (the key monitor or a menu), its row in the shortcut help
// catalog and the gate that decides when it may run. Beside them the help-only
// bindings: keys the catalog lists that no rebindable command owns (Tab cycling of the
// mask chips, the arrows of a focused slider, Undo/Redo, Open, Export and the list
// itself).
//
// Everything here is fixed at build time. The lists are built once on first use
// (thread-safe function statics) and never change, so any thread may read them.
//
// The raw value of each enumeration is its case name; reading one back is an exact,
// case-sensitive match. The raw values of CommandID are the member names of the
// keymap file.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Editor/Commands/CommandChord.h"
#include "Editor/Commands/ShortcutCatalog.h"

namespace vesk {

enum class CommandID {
    previousImage,
    nextImage,
    panLoupeUp,
    panLoupeDown,
    selectAllShown,
    deselect,
    cycleLoupe,
    cycleLoupeSpace,
    showBefore,
    toggleHistogram,
    toggleClipping,
    toggleMaskOverlay,
    toggleFilmstrip,
    toggleInspector,
    autoTone,
    resetRecipe,
    copyLook,
    pasteLook,
    pasteLookToAll,
    syncSettings,
};
inline constexpr std::size_t kCommandIDCount = 20;

enum class CommandSurface { monitor, menu };

enum class CommandGate {
    always,
    selectedEditable,
    selectedEditableNotClickMode,
    selectedEditableHasMaskNotBefore,
    selectedEditableCanSync,
    loupeActive,
    arrowsYieldToSlider,
};

enum class CatalogGroup { navigation, view, develop, copyLook, app };
inline constexpr std::size_t kCatalogGroupCount = 5;

enum class CatalogRowID {
    previousNext,
    panVertical,
    selectDeselect,
    maskChipTab,
    cycleLoupe,
    beforeAfter,
    histogram,
    maskOverlay,
    chromeRails,
    sliderArrows,
    autoTone,
    resetRecipe,
    undoRedo,
    copyPasteLook,
    pasteLookToAll,
    syncSettings,
    openFolder,
    exportPhotos,
    shortcutHelp,
};
inline constexpr std::size_t kCatalogRowCount = 19;

// Every case, in declaration order.
const std::array<CommandID, kCommandIDCount>& allCommandIDs();
const std::array<CatalogGroup, kCatalogGroupCount>& allCatalogGroups();
const std::array<CatalogRowID, kCatalogRowCount>& allCatalogRows();

std::string_view rawValue(CommandID id);
std::string_view rawValue(CommandSurface surface);
std::string_view rawValue(CommandGate gate);
std::string_view rawValue(CatalogGroup group);
// The case name; the export row's is "export".
std::string_view rawValue(CatalogRowID row);

std::optional<CommandID> commandIDFromRawValue(std::string_view text);
std::optional<CommandSurface> commandSurfaceFromRawValue(std::string_view text);
std::optional<CommandGate> commandGateFromRawValue(std::string_view text);
std::optional<CatalogGroup> catalogGroupFromRawValue(std::string_view text);
std::optional<CatalogRowID> catalogRowFromRawValue(std::string_view text);

// Localised each time they are read.
std::string localizedName(CommandID id);
std::string title(CatalogGroup group);
std::string action(CatalogRowID row);
CatalogGroup group(CatalogRowID row);

struct EditorCommand {
    CommandID id;
    CommandChord chord;
    CommandSurface surface;
    CatalogRowID catalogRow;
    CommandGate gate;

    EditorCommand withChord(CommandChord replacement) const {
        EditorCommand copy = *this;
        copy.chord = std::move(replacement);
        return copy;
    }
    friend bool operator==(const EditorCommand&, const EditorCommand&) = default;
};

struct CatalogOnlyBinding {
    CatalogRowID row;
    std::vector<CommandChord> chords; // in display order
    std::optional<std::string> keysAnnotation;

    friend bool operator==(const CatalogOnlyBinding&, const CatalogOnlyBinding&) = default;
};

using ChordSource = std::function<CommandChord(CommandID)>;

namespace EditorCommandMap {

// The twenty commands, in CommandID order; no two default chords are equal.
const std::vector<EditorCommand>& commands();
// The help-only bindings, in catalog order. The slider arrows' annotation is looked up
// once, when the list is built.
const std::vector<CatalogOnlyBinding>& catalogOnlyBindings();

const EditorCommand& command(CommandID id);
std::vector<EditorCommand> monitorCommands();
std::vector<EditorCommand> menuCommands();

std::set<std::string> tableTokens();       // twenty
std::set<std::string> catalogOnlyTokens(); // nine
std::set<std::string> catalogBindings();   // twenty-seven

// The help catalog: its groups in order, each row's chords in table order followed by
// the help-only chords, nothing deduplicated. `chordFor` is called once per command,
// in table order, before any text is built; without it the default chords are used.
std::vector<ShortcutGroup> catalogGroups(const ChordSource& chordFor = {});

} // namespace EditorCommandMap

} // namespace vesk
