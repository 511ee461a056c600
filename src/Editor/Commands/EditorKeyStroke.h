#pragma once
// A key press reduced to what a chord can express: the key (none for Return, keypad
// Enter and presses that give no single character) and the four chord modifiers. The
// views build strokes from the toolkit's key events; everything from here on is plain
// data, so matching and recording are tested without a window.

#include <optional>
#include <vector>

#include "Editor/Commands/CommandChord.h"
#include "Editor/Commands/EditorCommandMap.h"

namespace vesk {

struct EditorKeyStroke {
    std::optional<CommandChord::Key> key;
    ChordModifiers modifiers;

    bool shift() const { return modifiers.contains(ChordModifier::shift); }
    // The stroke has a key, it is the chord's key and the modifiers are exactly the
    // chord's: Shift+→ does not run the command bound to →.
    bool matches(const CommandChord& chord) const { return key && *key == chord.key && modifiers == chord.modifiers; }

    friend bool operator==(const EditorKeyStroke&, const EditorKeyStroke&) = default;
};

// The chord a key press records in the shortcut editor: none without a key, and none
// for a carriage return or line feed glyph (those keys confirm, they never bind).
std::optional<CommandChord> chordFromStroke(const EditorKeyStroke& stroke);

namespace EditorCommandMap {

// The first monitor command, in table order, whose chord (from `chordFor`, the default
// chords without it) the stroke matches, returned with that chord. Gates are not
// consulted here.
std::optional<EditorCommand> monitorCommand(const EditorKeyStroke& stroke, const ChordSource& chordFor = {});

} // namespace EditorCommandMap

} // namespace vesk
