#pragma once
// Localised texts, looked up by their English text. Every user-visible text goes
// through here. Without a translation table (the default, and in tests) a lookup
// answers the English key itself.
//
// Format texts use the specifiers %@ (text or any argument), %lld / %ld / %d
// (integer), %f / %.Nf (number), %% and positional forms such as %1$@ or %2$lld.
// A translation whose specifiers do not match the arguments falls back to the
// English key, so a bad table entry can never crash or garble a message. Numbers are
// written with the decimal separator of the locale in force (never the C locale).
//
// Translations live in the resource folder (share/vesk beside the executable's bin/
// folder, in the build tree and in an install alike), one language folder per locale
// ("de.lproj") holding the table "Localizable.json": one JSON object of key -> text.
// A locale identifier only ever names such a folder when it has the form
// ^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$, so no identifier can reach another path.
//
// Every member may be called from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

using FormatArg = std::variant<std::string, long long, double>;

// The source of translations; installed once at start-up.
class StringTable {
public:
    virtual ~StringTable() = default;
    virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

// Names a locale for the lookups that take one explicitly ("de", "pt_BR", "zh-Hant").
struct LocaleID {
    explicit LocaleID(std::string_view id_) : id(id_) {}
    std::string_view id;
};

// How numbers are written in one locale.
struct NumberStyle {
    char decimalSeparator = '.';
    friend bool operator==(const NumberStyle&, const NumberStyle&) = default;
};

// Where the resource folder was looked for, and what was found.
struct ResourceResolution {
    std::optional<std::filesystem::path> folder;
    // When nothing was found: "could not load resource bundle: from A or B".
    std::string failure;
};

class L10n {
public:
    // --- tables and the locale in force ---
    // Replaces the table of the default lookups (nullptr: English only).
    static void setStringTable(std::shared_ptr<const StringTable> table);
    // The locale whose number style trf follows. Defaults to currentLocaleFromEnvironment().
    static void setCurrentLocale(std::string localeID);
    static std::string currentLocale();
    // The user's language from LANGUAGE (first entry), LC_ALL, LC_MESSAGES or LANG, with
    // the encoding and modifier dropped ("de_DE.UTF-8" -> "de_DE"); "en" for C, POSIX,
    // an empty environment or an identifier of the wrong form.
    static std::string currentLocaleFromEnvironment();

    // --- lookups ---
    static std::string tr(std::string_view key, std::string_view comment = {});
    static std::string trf(std::string_view key, const std::vector<FormatArg>& args, std::string_view comment = {});
    // The text in the language of `locale`: its language folder is read anew on every
    // call. An identifier of the wrong form, or one without a readable folder, gives the
    // default lookup.
    static std::string tr(std::string_view key, LocaleID locale, std::string_view comment = {});
    // The same, formatted with the number style of `locale`.
    static std::string trf(std::string_view key, LocaleID locale, const std::vector<FormatArg>& args,
                           std::string_view comment = {});
    // The keys of the language's table; nothing for a bad identifier, a missing folder,
    // an unreadable table or one that is not an object of texts.
    static std::optional<std::set<std::string>> localizationKeys(std::string_view localeID);

    // --- resources ---
    // The resource folder in use: the one set with setResourceBundle, else the one found
    // (once per process) by resolveResourceBundle from the running executable. Nothing
    // when none was found.
    static std::optional<std::filesystem::path> resourceBundle();
    static void setResourceBundle(std::optional<std::filesystem::path> folder);
    // Pure: the first of `candidates` that is a folder, else the failure text naming
    // the first two candidates.
    static ResourceResolution resolveResourceBundle(const std::vector<std::filesystem::path>& candidates);
    // The candidates for this process: <executable's folder>/../share/vesk, then the
    // build tree's resource folder fixed at build time.
    static std::vector<std::filesystem::path> resourceCandidates();
    // The resolution for this process (cached after the first call).
    static const ResourceResolution& processResources();

    // The language folders of `bundle` ("de", "en", ...), sorted; only well-formed names.
    static std::vector<std::string> availableLocalizations(const std::filesystem::path& bundle);
    // The localisations of `bundle` that fit `preferred`, best first: the identifier
    // itself, then its language alone, then "en"; empty when the bundle has none of them
    // (the bundle's other languages are not offered).
    static std::vector<std::string> preferredLocalizations(const std::filesystem::path& bundle,
                                                           std::string_view preferred);
    // The table of one language folder, read now; nothing when it cannot be had.
    static std::shared_ptr<const StringTable> loadTable(const std::filesystem::path& bundle, std::string_view localeID);
    // The table for the user's language: the first of preferredLocalizations, or none.
    static std::shared_ptr<const StringTable> loadPreferredTable(const std::filesystem::path& bundle,
                                                                 std::string_view preferred);

    // --- helpers ---
    static bool isValidLocaleID(std::string_view id);
    static NumberStyle numberStyle(std::string_view localeID);

    // Formats `format` with `args`; nothing when a specifier is unknown, names a
    // missing argument or an argument of the wrong kind. Never uses the C locale.
    static std::optional<std::string> checkedFormat(std::string_view format, const std::vector<FormatArg>& args,
                                                    NumberStyle style = {});
};

} // namespace vesk
