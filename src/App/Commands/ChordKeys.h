#pragma once
// The bridge between chords and the toolkit's keys: a chord as a key sequence for
// menus and tool tips, a key event as a stroke for the key monitor and the shortcut
// recorder, and which focused widgets keep their keys for themselves.
//
// Modifiers: command <-> Ctrl, shift <-> Shift, option <-> Alt, control <-> Meta; the
// keypad and group-switch bits of an event never reach a stroke, so an arrow key from
// the keypad block matches the arrow chord.

#include <QKeySequence>

#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Commands/EditorKeyStroke.h"

class QKeyEvent;
class QWidget;

namespace vesk {

QKeySequence keySequence(const CommandChord& chord);
// The sequence as menus show it ("Ctrl+K"); empty for an empty sequence.
QString nativeText(const QKeySequence& sequence);

Qt::KeyboardModifiers qtModifiers(ChordModifiers modifiers);
ChordModifiers chordModifiers(Qt::KeyboardModifiers modifiers);

// Tab -> tab, Backtab -> tab with Shift, Space, the arrows, Return and Enter -> no key,
// any other printable key -> its character lower-cased; other keys -> no key.
EditorKeyStroke strokeFromKeyEvent(const QKeyEvent& event);
EditorKeyStroke strokeFromKey(int key, Qt::KeyboardModifiers modifiers);

// A focused text control keeps every key: line edits, spin boxes, editable combo
// boxes and writable text edits. A read-only text edit does not.
bool textKeepsKeys(const QWidget* focus);

// The fixed chords of a help-only catalog row (Open, Undo and Redo, Export, this list),
// in catalog order; empty for a row without one.
std::vector<CommandChord> catalogOnlyChords(CatalogRowID row);

} // namespace vesk
