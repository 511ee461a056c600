#pragma once
// The records in which the shortcut help catalog is handed around, and the fixed
// default keys of the two single-letter review commands.
//
// ShortcutEntry is one row of the catalog: its keys column as shown ("Ctrl+Z /
// Ctrl+Shift+Z"), its action text and the tokens of its chords in the same order.
// ShortcutGroup is one section. The catalog itself is built by
// EditorCommandMap::catalogGroups (with the default chords) and by
// KeymapResolver::catalogGroups (with the chords in force).

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct ShortcutEntry {
    ShortcutEntry(std::string keys_, std::string action_, std::vector<std::string> bindings_)
        : keys(std::move(keys_)), action(std::move(action_)), bindings(std::move(bindings_)) {}

    // keys, U+001F, action: unique within the catalog.
    std::string id() const { return keys + '\x1f' + action; }

    friend bool operator==(const ShortcutEntry&, const ShortcutEntry&) = default;

    std::string keys;
    std::string action;
    std::vector<std::string> bindings;
};

struct ShortcutGroup {
    std::string title;
    std::vector<ShortcutEntry> entries;

    friend bool operator==(const ShortcutGroup&, const ShortcutGroup&) = default;
};

namespace ShortcutCatalog {

// The keys, without modifiers, of the before/after command ("b") and of the
// histogram command ("h"; with shift the clipping command). The command table builds
// those commands' glyphs from these, and tool tips that name the keys use the letters,
// which stay the default letters whatever the user rebinds.
inline constexpr std::string_view beforeAfterToken = "b";
inline constexpr std::string_view histogramToken = "h";
inline constexpr std::string_view beforeAfterGlyph = beforeAfterToken;
inline constexpr std::string_view histogramGlyph = histogramToken;

// A token upper-cased for display ("b" -> "B"), locale-free.
std::string unmodifiedLetter(std::string_view token);
std::string beforeAfterLetter();
std::string histogramLetter();

// The catalog with the command table's default chords.
std::vector<ShortcutGroup> groups();
// Every token in the bindings of every entry of groups(): twenty-seven tokens.
std::set<std::string> declaredBindings();

} // namespace ShortcutCatalog

} // namespace vesk
