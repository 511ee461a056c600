#pragma once
// Every user-visible text of the update and account package, by key. The English and
// German tables are compiled into the program and checked when it is built; the table
// of the user's language is checked again on the first lookup. A table that fails is
// never used: one fault line is logged and the English table answers instead; should
// English fail as well, each text is its key string. A broken table never stops the
// program.
//
// tr() takes only keys without a placeholder and trf() only the two keys with one text
// argument; with a constant key, the wrong one does not compile. Any thread may look
// texts up; the shared lookup is built once, on first use.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZavonUpdate/StringsCore/StringKeys.h"
#include "ZavonUpdate/StringsCore/StringTableValidation.h"

namespace vesk::ZavonUpdateL10n {

inline constexpr std::array<std::string_view, 2> supportedLocalizations = {"en", "de"};
inline constexpr std::string_view fallbackLocalization = "en";

// The localization for a locale identifier: the identifier itself when supported,
// else its language ("de_DE" -> "de"), else "en".
std::string localization(std::string_view localeID);

// The bytes of one localization's table, or nothing when there is none.
using TableSource = std::function<std::optional<std::string>(std::string_view localization)>;
// The tables compiled into the program.
const TableSource& compiledInTables();

class StringLookup {
public:
    // Loads and checks the table of `localeID`'s localization now (falling back as above).
    StringLookup(const TableSource& source, std::string_view localeID);

    std::string tr(PlainKey key) const;
    std::string trf(TextArgumentKey key, std::string_view argument) const;

    // The localization whose texts are answered ("en", "de"), or nothing when no table
    // passed and the key strings are answered.
    const std::optional<std::string>& localization() const { return localization_; }

private:
    std::string text(Key key) const;
    std::optional<std::string> localization_;
    StringTable table_;
};

// The process's lookup, for the user's locale (L10n::currentLocale()), made on first use.
const StringLookup& shared();
inline std::string tr(PlainKey key) { return shared().tr(key); }
inline std::string trf(TextArgumentKey key, std::string_view argument) { return shared().trf(key, argument); }

} // namespace vesk::ZavonUpdateL10n
