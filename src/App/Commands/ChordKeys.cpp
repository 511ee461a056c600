/*
 * Converts between the app's command chords and the toolkit's keys, modifiers and key sequences,
 * and decides when a focused text field should keep key presses. The command modifier maps to Ctrl
 * and control to Meta, in both directions, so a round trip keeps the modifiers. strokeFromKey
 * produces lower-case glyphs, while keySequence upper-cases a glyph before turning it into a key
 * code.
 */
#include "App/Commands/ChordKeys.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace vesk {

Qt::KeyboardModifiers qtModifiers(ChordModifiers modifiers) {
    Qt::KeyboardModifiers out;
    // Command goes to Ctrl and control to Meta; chordModifiers below mirrors this exactly.
    if (modifiers.contains(ChordModifier::command)) out |= Qt::ControlModifier;
    if (modifiers.contains(ChordModifier::shift)) out |= Qt::ShiftModifier;
    if (modifiers.contains(ChordModifier::option)) out |= Qt::AltModifier;
    if (modifiers.contains(ChordModifier::control)) out |= Qt::MetaModifier;
    return out;
}

ChordModifiers chordModifiers(Qt::KeyboardModifiers modifiers) {
    ChordModifiers out;
    if (modifiers & Qt::ControlModifier) out.insert(ChordModifier::command);
    if (modifiers & Qt::ShiftModifier) out.insert(ChordModifier::shift);
    if (modifiers & Qt::AltModifier) out.insert(ChordModifier::option);
    if (modifiers & Qt::MetaModifier) out.insert(ChordModifier::control);
    return out;
}

QKeySequence keySequence(const CommandChord& chord) {
    int key = 0;
    switch (chord.key.kind()) {
    case CommandChord::Key::Case::space:
        key = Qt::Key_Space;
        break;
    case CommandChord::Key::Case::tab:
        key = Qt::Key_Tab;
        break;
    case CommandChord::Key::Case::left:
        key = Qt::Key_Left;
        break;
    case CommandChord::Key::Case::right:
        key = Qt::Key_Right;
        break;
    case CommandChord::Key::Case::up:
        key = Qt::Key_Up;
        break;
    case CommandChord::Key::Case::down:
        key = Qt::Key_Down;
        break;
    case CommandChord::Key::Case::glyph: {
        // The toolkit names letter keys by their upper-case code point.
        const QString upper = QString::fromStdString(chord.key.character()).toUpper();
        const auto points = upper.toUcs4();
        // A glyph that upper-cases to more than one code point, or holds more than one, yields an
        // empty sequence.
        if (points.size() != 1) return {};
        key = int(points.front());
        break;
    }
    }
    return QKeySequence(QKeyCombination(qtModifiers(chord.modifiers), Qt::Key(key)));
}

QString nativeText(const QKeySequence& sequence) { return sequence.toString(QKeySequence::NativeText); }

EditorKeyStroke strokeFromKey(int key, Qt::KeyboardModifiers modifiers) {
    EditorKeyStroke stroke;
    stroke.modifiers = chordModifiers(modifiers);
    using K = CommandChord::Key;
    switch (key) {
    case Qt::Key_Tab:
        stroke.key = K::tab();
        return stroke;
    case Qt::Key_Backtab:
        // Shift+Tab arrives as Backtab, so it is read back as Tab with shift added.
        stroke.key = K::tab();
        stroke.modifiers.insert(ChordModifier::shift);
        return stroke;
    case Qt::Key_Space:
        stroke.key = K::space();
        return stroke;
    case Qt::Key_Left:
        stroke.key = K::left();
        return stroke;
    case Qt::Key_Right:
        stroke.key = K::right();
        return stroke;
    case Qt::Key_Up:
        stroke.key = K::up();
        return stroke;
    case Qt::Key_Down:
        stroke.key = K::down();
        return stroke;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and Enter keep only the modifiers and give no key.
        return stroke;
    default:
        break;
    }
    // Keys outside Unicode (function keys, modifiers alone, Escape, Delete …) and
    // control characters give no key.
    if (key <= 0 || key >= 0x01000000) return stroke;
    const char32_t point = char32_t(key);
    if (!QChar::isPrint(point)) return stroke;
    // Lower-casing matches the glyph case used in chords; keySequence upper-cases again for the
    // toolkit.
    const QString text = QString::fromUcs4(&point, 1).toLower();
    stroke.key = K::glyph(text.toStdString());
    return stroke;
}

EditorKeyStroke strokeFromKeyEvent(const QKeyEvent& event) { return strokeFromKey(event.key(), event.modifiers()); }

bool textKeepsKeys(const QWidget* focus) {
    if (focus == nullptr) return false;
    // Line edits and spin boxes always keep keys; combo boxes only when editable, and text editors
    // only when not read-only.
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) return true;
    if (auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
    if (auto* text = qobject_cast<const QTextEdit*>(focus)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    return false;
}

std::vector<CommandChord> catalogOnlyChords(CatalogRowID row) {
    for (const CatalogOnlyBinding& binding : EditorCommandMap::catalogOnlyBindings())
        if (binding.row == row) return binding.chords;
    return {};
}

} // namespace vesk
