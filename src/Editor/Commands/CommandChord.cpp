/*
 * Builds the two chord text forms and the Unicode checks behind them. Glyph keys are stored in
 * NFC. token() writes modifiers in the keymap file's fixed order with the glyph lower-cased, and
 * displayKeys() writes them in the toolkit's order with the glyph upper-cased. The chordtext
 * helpers round-trip UTF-8 through QString, and the hash mixes the NFC text with the kind and
 * modifier bits.
 */
#include "Editor/Commands/CommandChord.h"

#include <vector>

#include <QString>
#include <QTextBoundaryFinder>

#include "Localization/L10n.h"

namespace vesk {

namespace chordtext {

namespace {

// Uses the explicit size, so a string_view without a terminating NUL, or with embedded NULs,
// converts exactly.
QString toQString(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string toStd(const QString& text) { return text.toStdString(); }

} // namespace

// QString's case mappings are the Unicode default ones and ignore every locale, so a
// Turkish locale still maps "I" to "i".
std::string lowercased(std::string_view utf8) { return toStd(toQString(utf8).toLower()); }
std::string uppercased(std::string_view utf8) { return toStd(toQString(utf8).toUpper()); }
std::string nfc(std::string_view utf8) { return toStd(toQString(utf8).normalized(QString::NormalizationForm_C)); }

bool isSingleGrapheme(std::string_view utf8) {
    const QString text = toQString(utf8);
    if (text.isEmpty()) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    // The first boundary after the start lands at the end only when the whole text is one cluster;
    // e.g. "e" plus U+0301 is two UTF-16 units and its first boundary is 2, its size.
    return finder.toNextBoundary() == text.size();
}

bool isVisibleKey(std::string_view utf8) {
    // Checks run on composed text, so the verdict matches what Key::glyph stores.
    const QString text = toQString(utf8).normalized(QString::NormalizationForm_C);
    if (text.isEmpty()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair is joined into one code point before its category is read; a lone
        // surrogate is read as itself, falls in Other_Surrogate and fails.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace chordtext

CommandChord::Key CommandChord::Key::glyph(std::string_view character) {
    Key key(Case::glyph);
    // Normalising here is what lets canonically equal spellings compare equal through the
    // defaulted operator==.
    key.character_ = chordtext::nfc(character);
    return key;
}

std::string CommandChord::token() const {
    std::vector<std::string> parts;
    if (modifiers.contains(command)) parts.emplace_back("cmd");
    if (modifiers.contains(shift)) parts.emplace_back("shift");
    if (modifiers.contains(option)) parts.emplace_back("option");
    if (modifiers.contains(control)) parts.emplace_back("control");
    switch (key.kind()) {
    case Key::Case::glyph:
        // Lower-casing makes the token case-free: glyph "K" with command gives "cmd+k", the same
        // token as glyph "k".
        parts.push_back(chordtext::lowercased(key.character()));
        break;
    case Key::Case::space:
        parts.emplace_back("space");
        break;
    case Key::Case::tab:
        parts.emplace_back("tab");
        break;
    case Key::Case::left:
        parts.emplace_back("left");
        break;
    case Key::Case::right:
        parts.emplace_back("right");
        break;
    case Key::Case::up:
        parts.emplace_back("up");
        break;
    case Key::Case::down:
        parts.emplace_back("down");
        break;
    }
    // Parts are joined with '+' and no trailing separator; e.g. command and shift on glyph "c"
    // give "cmd+shift+c", and a bare space key gives "space".
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '+';
        out += part;
    }
    return out;
}

namespace {

std::string displayKey(const CommandChord::Key& key) {
    using Case = CommandChord::Key::Case;
    switch (key.kind()) {
    case Case::glyph:
        return chordtext::uppercased(key.character());
    case Case::space:
        return L10n::tr("Space", "Shortcut key notation");
    case Case::tab:
        return L10n::tr("Tab", "Shortcut key notation");
    case Case::left:
        return "\u2190";
    case Case::right:
        return "\u2192";
    case Case::up:
        return "\u2191";
    case Case::down:
        return "\u2193";
    }
    return {};
}

} // namespace

std::string CommandChord::displayKeys() const {
    // The order the toolkit's own menus show modifiers in: Meta, Ctrl, Alt, Shift.
    std::string out;
    if (modifiers.contains(control)) out += "Meta+";
    if (modifiers.contains(command)) out += "Ctrl+";
    if (modifiers.contains(option)) out += "Alt+";
    if (modifiers.contains(shift)) out += "Shift+";
    // Each modifier brings its own '+', so the key text always ends the string; e.g. command,
    // shift and glyph "c" give "Ctrl+Shift+C".
    out += displayKey(key);
    return out;
}

} // namespace vesk

std::size_t std::hash<vesk::CommandChord>::operator()(const vesk::CommandChord& chord) const noexcept {
    // The glyph is held in NFC, so canonically equal glyphs hash alike.
    std::size_t h = std::hash<std::string>{}(chord.key.character());
    // The kind is shifted above the byte the modifiers use, so the two do not overlap before the
    // mix; e.g. kind tab (2) with shift (2) gives 0x202. The shifts of h fold the string hash back
    // in.
    h ^= (static_cast<std::size_t>(chord.key.kind()) << 8 | chord.modifiers.rawValue()) + 0x9e3779b97f4a7c15ULL +
         (h << 6) + (h >> 2);
    return h;
}
