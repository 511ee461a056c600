#pragma once
// A chord: one key together with a set of modifier keys, the unit in which every
// keyboard command of the editor is bound.
//
// The modifier members keep the keymap file's words; on the keyboard they are
//   command -> Ctrl,  shift -> Shift,  option -> Alt,  control -> Meta
// so the token "cmd+shift+c" is the chord shown as "Ctrl+Shift+C".
//
// A glyph key is one user-perceived character (one extended grapheme cluster), held
// as UTF-8 in Unicode normalisation form C. Holding it normalised makes canonically
// equivalent spellings ("é" composed or as e + combining acute) one key that compares
// and hashes alike; letter case is kept, so glyph "a" and glyph "A" are different
// keys. Every letter the system itself produces is lower case.
//
// Two text forms:
//   token()        "cmd+shift+option+control+k": the keymap file's form, modifiers in
//                  that fixed order, then the key ("space", "tab", "left", "right",
//                  "up", "down" or the glyph lower-cased, locale-free)
//   displayKeys()  "Meta+Ctrl+Alt+Shift+K": the form menus and tool tips show,
//                  modifiers in the order the toolkit's menus use, then the key ("Space"
//                  and "Tab" localised, arrows as ← → ↑ ↓, a glyph upper-cased)
// The token parser is KeymapStore::parseToken.
//
// Values; safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// The modifier members, with the keymap file's names (command = Ctrl, shift = Shift,
// option = Alt, control = Meta).
enum class ChordModifier : std::uint8_t { command = 1, shift = 2, option = 4, control = 8 };

// A set of modifiers over one byte; no bit other than the four members is ever set.
class ChordModifiers {
public:
    static constexpr std::uint8_t allBits = 15;

    constexpr ChordModifiers() = default;
    constexpr ChordModifiers(std::initializer_list<ChordModifier> members) {
        for (ChordModifier m : members) raw_ |= static_cast<std::uint8_t>(m);
    }
    constexpr ChordModifiers(ChordModifier member) : raw_(static_cast<std::uint8_t>(member)) {}
    // Bits outside the four members are dropped.
    static constexpr ChordModifiers fromRawValue(std::uint8_t raw) {
        ChordModifiers m;
        m.raw_ = raw & allBits;
        return m;
    }

    constexpr std::uint8_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(ChordModifier m) const { return (raw_ & static_cast<std::uint8_t>(m)) != 0; }
    constexpr bool isSubset(ChordModifiers of) const { return (raw_ & ~of.raw_) == 0; }
    constexpr bool isSuperset(ChordModifiers of) const { return of.isSubset(*this); }
    constexpr void insert(ChordModifiers m) { raw_ |= m.raw_; }
    constexpr void remove(ChordModifiers m) { raw_ &= static_cast<std::uint8_t>(~m.raw_); }

    friend constexpr ChordModifiers operator|(ChordModifiers a, ChordModifiers b) {
        return fromRawValue(a.raw_ | b.raw_);
    }
    friend constexpr ChordModifiers operator&(ChordModifiers a, ChordModifiers b) {
        return fromRawValue(a.raw_ & b.raw_);
    }
    friend constexpr ChordModifiers operator^(ChordModifiers a, ChordModifiers b) {
        return fromRawValue(a.raw_ ^ b.raw_);
    }
    friend constexpr ChordModifiers operator-(ChordModifiers a, ChordModifiers b) {
        return fromRawValue(a.raw_ & static_cast<std::uint8_t>(~b.raw_));
    }
    friend constexpr bool operator==(ChordModifiers, ChordModifiers) = default;

private:
    std::uint8_t raw_ = 0;
};

class CommandChord {
public:
    class Key {
    public:
        enum class Case : std::uint8_t { glyph, space, tab, left, right, up, down };

        // A glyph key of `character` (expected to be one grapheme), normalised to NFC.
        static Key glyph(std::string_view character);
        static Key space() { return Key(Case::space); }
        static Key tab() { return Key(Case::tab); }
        static Key left() { return Key(Case::left); }
        static Key right() { return Key(Case::right); }
        static Key up() { return Key(Case::up); }
        static Key down() { return Key(Case::down); }

        Case kind() const { return case_; }
        // The glyph's character in NFC; empty for the named keys.
        const std::string& character() const { return character_; }

        friend bool operator==(const Key&, const Key&) = default;

    private:
        explicit Key(Case c) : case_(c) {}
        Case case_ = Case::space;
        std::string character_;
    };

    using Modifier = ChordModifier;
    using Modifiers = ChordModifiers;
    static constexpr Modifier command = ChordModifier::command;
    static constexpr Modifier shift = ChordModifier::shift;
    static constexpr Modifier option = ChordModifier::option;
    static constexpr Modifier control = ChordModifier::control;

    CommandChord(Key key, Modifiers modifiers = {}) : key(std::move(key)), modifiers(modifiers) {}

    // The chord of a glyph key.
    static CommandChord letter(std::string_view character, Modifiers modifiers = {}) {
        return CommandChord(Key::glyph(character), modifiers);
    }
    static CommandChord left() { return CommandChord(Key::left()); }
    static CommandChord right() { return CommandChord(Key::right()); }
    static CommandChord up() { return CommandChord(Key::up()); }
    static CommandChord down() { return CommandChord(Key::down()); }
    static CommandChord space() { return CommandChord(Key::space()); }
    static CommandChord tab() { return CommandChord(Key::tab()); }

    std::string token() const;
    std::string displayKeys() const;

    friend bool operator==(const CommandChord&, const CommandChord&) = default;

    Key key;
    Modifiers modifiers;
};

namespace chordtext {

// Unicode helpers of the chord forms, locale-free (never the C library's tolower).
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
std::string nfc(std::string_view utf8);
// True when the text is exactly one extended grapheme cluster.
bool isSingleGrapheme(std::string_view utf8);
// True when the text, composed (NFC), holds no control, format, combining or space
// character: a key that types nothing visible (NUL, BEL, DEL, U+200B) or that cannot
// stand alone (a lone accent, a letter with a mark it has no composed form with) would
// show as an empty or misleading shortcut. A letter and an accent that compose ("e" and
// U+0301) are that letter.
bool isVisibleKey(std::string_view utf8);

} // namespace chordtext

} // namespace vesk

template <> struct std::hash<vesk::CommandChord> {
    std::size_t operator()(const vesk::CommandChord& chord) const noexcept;
};
