/*
 * Checks locale handling in L10n: which identifiers are accepted, the decimal separator chosen for
 * each language and region, the positional printf-style formatter, lookups in a language's JSON
 * table under a resource folder, listings of keys and localizations, the resolution of the
 * resource folder, and reading the locale from environment variables. BundleScope writes a
 * temporary resource folder holding tables of differing validity and points L10n's global bundle
 * and locale at it. Because these settings are process-wide, the scope's destructor resets them,
 * and each test that uses it keeps one instance alive for its whole body.
 */
#include <gtest/gtest.h>

#include "Localization/L10n.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

// A resource folder with a German and an English table, in use for one test.
struct BundleScope {
    test::TempDir dir;
    // Each table covers one case. de is a working translation set with one mismatched entry
    // ("Broken %@"). en is valid but empty. fr holds a non-string value. xx is not JSON. it has a
    // folder but no table file.
    BundleScope() {
        dir.write("bundle/de.lproj/Localizable.json",
                  R"({"Open Folder…": "Ordner öffnen …", "%1$@ of %2$lld": "%2$lld von %1$@",
                      "Value %.1f": "Wert %.1f", "Broken %@": "Kaputt %lld", "Only German": "Nur Deutsch"})");
        dir.write("bundle/en.lproj/Localizable.json", "{}");
        dir.write("bundle/fr.lproj/Localizable.json", R"({"Not texts": 3})");
        dir.write("bundle/xx.lproj/Localizable.json", "not json");
        std::filesystem::create_directories(dir / "bundle/it.lproj");
        L10n::setResourceBundle(dir / "bundle");
        // en_US pins the default lookup, so the results do not depend on the machine's own locale.
        L10n::setCurrentLocale("en_US");
    }
    // Resets every global the tests touch, so later tests see no bundle, no installed table and
    // the en locale.
    ~BundleScope() {
        L10n::setResourceBundle(std::nullopt);
        L10n::setStringTable(nullptr);
        L10n::setCurrentLocale("en");
    }
    std::filesystem::path bundle() const { return dir / "bundle"; }
};

} // namespace

TEST(L10nLocale, IdentifierForm) {
    // Accepted: a two- or three-letter language followed by subtags joined by _ or -, such as a
    // script, a region of two letters or three digits, or POSIX. Rejected: empty or one-letter
    // languages, four letters, a trailing or doubled separator, a one-letter or nine-letter
    // subtag, path characters, dots, spaces, a leading digit and non-ASCII letters.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"de", true},          {"deu", true},
        {"pt_BR", true},       {"pt-BR", true},
        {"zh-Hant-TW", true},  {"sr_Latn_RS", true},
        {"en_US_POSIX", true}, {"es-419", true},
        {"", false},           {"d", false},
        {"deut", false},       {"de_", false},
        {"de_B", false},       {"de_ABCDEFGHI", false},
        {"../de", false},      {"de/../../etc", false},
        {"de.lproj", false},   {"de BR", false},
        {"1de", false},        {"de__BR", false},
        {"de_BR/", false},     {"dé", false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(L10n::isValidLocaleID(id), valid) << id;
}

TEST(L10nLocale, NumberStyleFollowsTheLanguageAndRegion) {
    // The region can override the language: de_CH and es_MX use '.' while de and es use ','.
    // Upper-case DE still maps to ','. An invalid identifier gets the '.' default.
    const std::vector<std::pair<std::string, char>> cases = {
        {"en", '.'},    {"en_US", '.'}, {"de", ','}, {"de_DE", ','}, {"de-AT", ','}, {"de_CH", '.'}, {"fr", ','},
        {"fr_CA", ','}, {"es_MX", '.'}, {"es", ','}, {"ja", '.'},    {"../de", '.'}, {"DE", ','},
    };
    for (const auto& [id, separator] : cases) EXPECT_EQ(L10n::numberStyle(id).decimalSeparator, separator) << id;
}

TEST(L10nLocale, FormatterCases) {
    struct Case {
        std::string format;
        std::vector<FormatArg> args;
        NumberStyle style;
        std::optional<std::string> expected;
    };
    // %2$@ picks arguments by position and %% is a literal percent. The style's separator applies
    // to %f and to a double shown through %@, but not to integers. Plain %f gives six decimals.
    // Too few arguments give nullopt.
    const std::vector<Case> cases = {
        {"%2$@ – %1$@", {std::string("a"), std::string("b")}, {}, "b – a"},
        {"%2$lld von %1$@", {std::string("Fotos"), 3LL}, {}, "3 von Fotos"},
        {"100%% done", {}, {}, "100% done"},
        {"%%%@%%", {std::string("x")}, {}, "%x%"},
        {"%.1f", {1.5}, {','}, "1,5"},
        {"%@", {1.5}, {','}, "1,5"},
        {"%f", {0.25}, {','}, "0,250000"},
        {"%lld", {1500LL}, {','}, "1500"},
        {"%.1f", {1.5}, {}, "1.5"},
        {"%@ %lld", {std::string("x")}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::checkedFormat(c.format, c.args, c.style), c.expected) << c.format;
}

TEST(L10nLocale, LookupInOneLanguage) {
    BundleScope scope;
    EXPECT_EQ(L10n::tr("Open Folder…", LocaleID("de")), "Ordner öffnen …");
    // A language without the key, or without a readable table, answers like the default lookup.
    EXPECT_EQ(L10n::tr("Open Folder…", LocaleID("en")), "Open Folder…");
    // it has a folder but no Localizable.json, and ja has no folder at all; both match the lookup
    // that names no locale.
    EXPECT_EQ(L10n::tr("Open Folder…", LocaleID("it")), L10n::tr("Open Folder…"));
    EXPECT_EQ(L10n::tr("Open Folder…", LocaleID("ja")), L10n::tr("Open Folder…"));
    // An identifier of the wrong form never names a folder.
    EXPECT_EQ(L10n::tr("Only German", LocaleID("../bundle/de")), "Only German");
    EXPECT_EQ(L10n::tr("Only German", LocaleID("de/..")), "Only German");
}

TEST(L10nLocale, FormattedLookupUsesThatLocale) {
    BundleScope scope;
    // The locale passed selects both the table and the number style, so the German text gets ','
    // as well.
    EXPECT_EQ(L10n::trf("Value %.1f", LocaleID("de"), {1.5}), "Wert 1,5");
    EXPECT_EQ(L10n::trf("Value %.1f", LocaleID("en"), {1.5}), "Value 1.5");
    // The German entry swaps the positional arguments, so the count comes first.
    EXPECT_EQ(L10n::trf("%1$@ of %2$lld", LocaleID("de"), {std::string("Fotos"), 3LL}), "3 von Fotos");
    // A translation whose specifiers do not fit falls back to the English key.
    EXPECT_EQ(L10n::trf("Broken %@", LocaleID("de"), {std::string("x")}), "Broken x");
    // The default lookup follows the current locale.
    EXPECT_EQ(L10n::trf("Value %.1f", {1.5}), "Value 1.5");
    // A new current locale changes the number style of the default lookup but not its table. No
    // table is installed, so the English key is formatted with ','.
    L10n::setCurrentLocale("de_DE");
    EXPECT_EQ(L10n::trf("Value %.1f", {1.5}), "Value 1,5");
}

TEST(L10nLocale, KeyListing) {
    BundleScope scope;
    // Lists the keys of one language's table; the de table has five entries.
    auto keys = L10n::localizationKeys("de");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->size(), 5u);
    EXPECT_TRUE(keys->contains("Only German"));
    // A valid but empty table gives an empty set, which differs from the nullopt given for a
    // missing or unreadable one.
    EXPECT_EQ(L10n::localizationKeys("en"), std::set<std::string>{});
    // fr has a non-string value, xx is not JSON, it and ja have no table, and the last two
    // identifiers are not valid.
    for (const char* missing : {"fr", "xx", "it", "ja", "../bundle/de", ""})
        EXPECT_FALSE(L10n::localizationKeys(missing)) << missing;
}

TEST(L10nLocale, PreferredLocalizationsAndTables) {
    BundleScope scope;
    // Every .lproj folder is listed, sorted by name, whether or not its table loads.
    EXPECT_EQ(L10n::availableLocalizations(scope.bundle()), (std::vector<std::string>{"de", "en", "fr", "it", "xx"}));
    // de_AT falls back to its language, de, and then to en. ja has no folder, which leaves only
    // en.
    EXPECT_EQ(L10n::preferredLocalizations(scope.bundle(), "de_AT"), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(L10n::preferredLocalizations(scope.bundle(), "ja"), (std::vector<std::string>{"en"}));
    // For de_DE the preferred table is the de one; once installed it serves tr calls that name no
    // locale.
    L10n::setStringTable(L10n::loadPreferredTable(scope.bundle(), "de_DE"));
    EXPECT_EQ(L10n::tr("Open Folder…"), "Ordner öffnen …");
    // loadTable refuses a table containing a non-string value, and it also refuses an invalid
    // identifier.
    EXPECT_FALSE(L10n::loadTable(scope.bundle(), "fr"));
    EXPECT_FALSE(L10n::loadTable(scope.bundle(), "../bundle/de"));
}

TEST(L10nLocale, ResourceResolution) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "install/share/vesk");
    std::filesystem::create_directories(dir / "build/share/vesk");
    dir.write("file", "x");
    struct Case {
        std::vector<std::filesystem::path> candidates;
        std::optional<std::filesystem::path> expected;
    };
    // The first candidate that exists and is a directory wins. A missing path, a regular file and
    // an empty path are all skipped, and when none qualifies, folder stays empty.
    const std::vector<Case> cases = {
        {{dir / "install/share/vesk", dir / "build/share/vesk"}, dir / "install/share/vesk"},
        {{dir / "missing", dir / "build/share/vesk"}, dir / "build/share/vesk"},
        {{dir / "file", dir / "build/share/vesk"}, dir / "build/share/vesk"},
        {{{}, dir / "build/share/vesk"}, dir / "build/share/vesk"},
        {{dir / "missing", dir / "gone"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::resolveResourceBundle(c.candidates).folder, c.expected);
    const auto failed = L10n::resolveResourceBundle({dir / "missing", dir / "gone"});
    // The failure text names every candidate in order, joined by " or ".
    EXPECT_EQ(failed.failure,
              "could not load resource bundle: from " + (dir / "missing").string() + " or " + (dir / "gone").string());
    // The process's own candidates: beside the executable first, then the build tree.
    const auto candidates = L10n::resourceCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[0].string().ends_with("share/vesk"));
}

TEST(L10nLocale, CurrentLocaleFromTheEnvironment) {
    struct Case {
        const char* language;
        const char* all;
        const char* lang;
        std::string expected;
    };
    // LANGUAGE wins, and only its first colon-separated entry is used. LC_ALL=C forces en even
    // when LANG is German. The codeset after '.' and the modifier after '@' are dropped. A C
    // locale, an invalid result or no variables at all give en.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE"}, {"fr:de", nullptr, "de_DE.UTF-8", "fr"},
        {nullptr, "C", "de_DE.UTF-8", "en"},        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"}, {nullptr, nullptr, "../../x", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    // Saves the four variables so the loop leaves no values behind for later tests. keep owns the
    // copies, because the pointer getenv returns may not survive setenv.
    const char* saved[4] = {};
    std::string keep[4];
    const char* names[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 4; ++i)
        if (const char* v = std::getenv(names[i])) keep[i] = v, saved[i] = keep[i].c_str();
    // Every case sets all four variables, with LC_MESSAGES always cleared, so the runner's own
    // environment cannot leak into the result.
    for (const auto& c : cases) {
        set("LANGUAGE", c.language);
        set("LC_ALL", c.all);
        set("LC_MESSAGES", nullptr);
        set("LANG", c.lang);
        EXPECT_EQ(L10n::currentLocaleFromEnvironment(), c.expected) << (c.lang ? c.lang : "-");
    }
    // A null saved value unsets the variable again, so a variable that was absent before stays
    // absent.
    for (int i = 0; i < 4; ++i) set(names[i], saved[i]);
}
