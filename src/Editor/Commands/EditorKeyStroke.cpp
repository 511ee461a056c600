/*
 * Turns key presses into chords for the shortcut editor and finds the monitor command a press
 * runs. Chords are read through an optional source, so the resolver can supply its overrides in
 * place of the defaults.
 */
#include "Editor/Commands/EditorKeyStroke.h"

namespace vesk {

std::optional<CommandChord> chordFromStroke(const EditorKeyStroke& stroke) {
    if (!stroke.key) return std::nullopt;
    if (stroke.key->kind() == CommandChord::Key::Case::glyph &&
        (stroke.key->character() == "\r" || stroke.key->character() == "\n"))
        return std::nullopt;
    return CommandChord(*stroke.key, stroke.modifiers);
}

namespace EditorCommandMap {

std::optional<EditorCommand> monitorCommand(const EditorKeyStroke& stroke, const ChordSource& chordFor) {
    if (!stroke.key) return std::nullopt;
    for (const EditorCommand& entry : monitorCommands()) {
        CommandChord chord = chordFor ? chordFor(entry.id) : entry.chord;
        // The stroke's modifiers must equal the chord's exactly, and the first match in table
        // order wins, so later commands never see the stroke.
        if (stroke.matches(chord)) return entry.withChord(std::move(chord));
    }
    return std::nullopt;
}

} // namespace EditorCommandMap

} // namespace vesk
