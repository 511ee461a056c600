/*
 * Checks how a locale picks a localization, with German for any "de" locale and English for every
 * other one, including empty. It also checks how tr and trf read texts from a table source, a
 * function from localization name to table text, so each test can feed in compiled tables or
 * edited copies. A German table that fails validation logs one critical line and falls back to
 * English. With no usable table at all, localization is nullopt and each text is its own key.
 */
#include <gtest/gtest.h>

#include "Platform/Log/Log.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk::ZavonUpdateL10n {
namespace {

// Turns a missing compiled table into an empty string.
std::string compiledTable(std::string_view localization) { return compiledInTables()(localization).value_or(""); }

TEST(StringLookupTests, LocalizationFromTheLocale) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_DE", "de"}, {"de", "de"}, {"de-AT", "de"}, {"en_GB", "en"}, {"fr", "en"}, {"fr_FR", "en"}, {"", "en"}};
    for (const auto& [locale, expected] : cases) EXPECT_EQ(localization(locale), expected) << locale;
}

TEST(StringLookupTests, GermanForGermanyEnglishForFrench) {
    StringLookup german(compiledInTables(), "de_DE");
    EXPECT_EQ(german.localization(), "de");
    EXPECT_EQ(german.tr(Key::signOut), "Abmelden");
    StringLookup french(compiledInTables(), "fr");
    EXPECT_EQ(french.localization(), "en");
    EXPECT_EQ(french.tr(Key::signOut), "Sign Out");
    EXPECT_EQ(french.tr(Key::checkForUpdates), "Check for Updates\u2026");
}

TEST(StringLookupTests, TrfPutsTheArgumentInBothForms) {
    const std::string english = compiledTable("en");
    for (const std::string& form : {std::string("%@"), std::string("%1$@")}) {
        std::string table = english;
        // 6 is the length of "to %@.". Both the sequential and the positional form must take the
        // argument.
        table.replace(table.find("to %@."), 6, "to " + form + ".");
        StringLookup lookup([&](std::string_view) { return std::optional<std::string>(table); }, "en");
        EXPECT_EQ(lookup.trf(Key::codeSent, "a@example.com"), "We sent a sign-in code to a@example.com.") << form;
    }
    StringLookup german(compiledInTables(), "de");
    EXPECT_EQ(german.trf(Key::registerEULAAccept, "1.1"), "Ich akzeptiere die Lizenzvereinbarung (Version 1.1).");
}

TEST(StringLookupTests, BrokenGermanTableLogsOneLineAndAnswersEnglish) {
    std::string german = compiledTable("de");
    // 14 is the length of "an %@ gesendet". Changing the placeholder to %d makes the German table
    // fail validation.
    german.replace(german.find("an %@ gesendet"), 14, "an %d gesendet");
    TableSource source = [&](std::string_view name) -> std::optional<std::string> {
        return name == "de" ? german : compiledTable(name);
    };
    log::CapturedLog captured;
    StringLookup lookup(source, "de_DE");
    EXPECT_EQ(lookup.localization(), "en");
    EXPECT_EQ(lookup.tr(Key::signOut), "Sign Out");
    ASSERT_EQ(captured.lines().size(), 1u);
    const log::CapturedLine line = captured.lines()[0];
    EXPECT_EQ(line.logger, "app.zavon.update.l10n");
    EXPECT_EQ(line.level, log::Level::critical);
    EXPECT_EQ(line.message, "localization-table-invalid localization=de failure=placeholder mismatch for "
                            "login.message.code_sent; expected=[1: \"@\"]; actual=[1: \"d\"]");
}

TEST(StringLookupTests, WithoutAnyGoodTableEachTextIsItsKey) {
    log::CapturedLog captured;
    // The source yields nothing, so "de" and then "en" are both tried, and each failure logs its
    // own line.
    StringLookup lookup([](std::string_view) { return std::nullopt; }, "de");
    EXPECT_EQ(lookup.localization(), std::nullopt);
    EXPECT_EQ(lookup.tr(Key::signOut), "account.action.sign_out");
    EXPECT_EQ(lookup.trf(Key::codeSent, "a@example.com"), "login.message.code_sent");
    EXPECT_EQ(captured.messages("app.zavon.update.l10n"),
              (std::vector<std::string>{"localization-table-invalid localization=de failure=Localizable.strings missing in "
                                        ":/zavonupdate/de.lproj",
                                        "localization-table-invalid localization=en failure=Localizable.strings missing in "
                                        ":/zavonupdate/en.lproj"}));
}

TEST(StringLookupTests, EveryKeyHasAnEnglishAndAGermanText) {
    for (const char* name : {"en", "de"}) {
        // Each compiled table must pass validation and hold exactly kKeyCount entries, with no
        // extra key.
        auto table = loadAndValidateTable(compiledTable(name));
        ASSERT_TRUE(table) << name << ": " << table.error().description();
        EXPECT_EQ(table->size(), kKeyCount);
    }
}

} // namespace
} // namespace vesk::ZavonUpdateL10n
