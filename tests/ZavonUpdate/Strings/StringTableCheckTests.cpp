// zavon-strings-check on defective copies of the package's own tables: every defect
// ends in status 1 and one line naming it exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport/CommandOutput.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// The table folder comes from the ZAVON_STRING_TABLES macro, with one ".lproj" subfolder per
// localization.
std::string ourTable(const std::string& localization) {
    return test::readFile(std::string(ZAVON_STRING_TABLES) + "/" + localization + ".lproj/Localizable.strings");
}

// Characters (code points: our tables hold no combining marks) before `marker`.
long long charactersBefore(const std::string& text, const std::string& marker) {
    auto at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    long long count = 0;
    for (std::size_t i = 0; i < at; ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return count;
}

// Swaps the first occurrence only. If from is absent, the failure is recorded and the text comes
// back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct CheckRun {
    // Stays -1 unless the command actually ran.
    int status = -1;
    std::string errorText;
};

CheckRun runStringsCheck(const test::TempDir& dir, const std::string& localization, const std::string& bytes) {
    auto file = dir.write(localization + ".lproj/Localizable.strings", bytes);
    // The order of redirections matters: 2>&1 first points stderr at the captured pipe, then
    // stdout goes to /dev/null, so out holds only the error text.
    auto output = test::runCommand(std::string(ZAVON_STRINGS_CHECK) + " " + localization + "=" + file.string() +
                                   " 2>&1 >/dev/null");
    return {output.exitCode, output.out};
}

std::string failureLine(const std::string& description, const std::string& localization) {
    // The trailing newline is part of the expected output.
    return "ZavonUpdate localization invariant failed: " + description + " (" + localization + ")\n";
}

TEST(StringTableCheckTests, OurTablesPassSilently) {
    test::TempDir dir;
    for (const char* localization : {"en", "de"}) {
        CheckRun run = runStringsCheck(dir, localization, ourTable(localization));
        EXPECT_EQ(run.status, 0) << localization;
        EXPECT_EQ(run.errorText, "") << localization;
    }
}

TEST(StringTableCheckTests, DefectiveCopiesFailWithTheirDescription) {
    const std::string en = ourTable("en");
    const std::string de = ourTable("de");
    const std::string lastEntry = "\"auth.error.email_exists\" = \"An account with this e-mail address already exists.\";";
    const std::string codeSentDe = "\"login.message.code_sent\" = \"Wir haben einen Anmeldecode an %@ gesendet.\";";
    const std::string codeSentEn = "\"login.message.code_sent\" = \"We sent a sign-in code to %@.\";";
    const std::string signOutEn = "\"account.action.sign_out\" = \"Sign Out\";";
    const std::string cancelEn = "\"common.action.cancel\" = \"Cancel\";";
    struct Case {
        const char* name;
        std::string localization;
        std::string bytes;
        std::string description;
    };
    // The error position is where the next entry, "login.title.register", begins, because that is
    // where ';' was expected.
    const std::string noSemicolon = replaced(en, "\"login.title.sign_in\" = \"Sign In\";", "\"login.title.sign_in\" = \"Sign In\"");
    // Drops the final ';'. Appending a marker byte makes charactersBefore return the length of the
    // whole text, so the error sits at end of input.
    const std::string lastNoSemicolon = replaced(en, lastEntry, lastEntry.substr(0, lastEntry.size() - 1));
    // A raw newline inside quotes. The error is reported at the newline itself.
    const std::string lineBreak = replaced(en, "\"Sign Out\"", "\"Sign\nOut\"");
    const std::string openComment = en + "\n/* never closed";
    const std::string unquoted = replaced(en, "\"login.field.code\" = \"Code\";", "\"login.field.code\" = Code;");
    // Value offsets count UTF-16 units from the start of the value. In "We sent a sign-in code to
    // %@ at 5% off." the stray '%' is at 33. In the width and position cases, 27 is the first
    // digit after the '%' at 26. Renaming sign_out yields one missing and one extra key, not a
    // mismatch of counts.
    const std::vector<Case> cases = {
        {"missing key", "en", replaced(en, lastEntry + "\n", ""),
         "localization key mismatch; missing=[\"auth.error.email_exists\"]; extra=[]"},
        {"40 keys and an unknown one", "en", replaced(en, signOutEn, "\"account.action.log_out\" = \"Sign Out\";"),
         "localization key mismatch; missing=[\"account.action.sign_out\"]; extra=[\"account.action.log_out\"]"},
        {"empty text", "en", replaced(en, "\"Cancel\"", "\"\""), "empty localization values: [\"common.action.cancel\"]"},
        {"blanks and line breaks only", "en", replaced(en, "\"Cancel\"", "\"  \\n\\t \""),
         "empty localization values: [\"common.action.cancel\"]"},
        {"%d for %@ in German codeSent", "de", replaced(de, "an %@ gesendet", "an %d gesendet"),
         "placeholder mismatch for login.message.code_sent; expected=[1: \"@\"]; actual=[1: \"d\"]"},
        {"two %@ in codeSent", "en", replaced(en, "to %@.", "to %@ %@."),
         "placeholder mismatch for login.message.code_sent; expected=[1: \"@\"]; actual=[1: \"@\", 2: \"@\"]"},
        {"positional then sequential", "en", replaced(en, "to %@.", "to %1$@ %@."),
         "invalid format for login.message.code_sent: mixed positional and sequential arguments"},
        {"stray percent in codeSent", "en", replaced(en, "to %@.", "to %@ at 5% off."),
         "invalid format for login.message.code_sent: unsupported or malformed percent sequence at UTF-16 offset 33"},
        {"conversion in a plain text", "en", replaced(en, "\"Cancel\"", "\"Cancel %@\""),
         "placeholder mismatch for common.action.cancel; expected=[:]; actual=[1: \"@\"]"},
        {"integer in a plain text", "en", replaced(en, "\"Cancel\"", "\"Cancel %d\""),
         "placeholder mismatch for common.action.cancel; expected=[:]; actual=[1: \"d\"]"},
        {"width above 10000", "en", replaced(en, "to %@.", "to %10001@."),
         "invalid format for login.message.code_sent: field width is out of the supported range at UTF-16 offset 27"},
        {"position above 64", "en", replaced(en, "to %@.", "to %65$@."),
         "invalid format for login.message.code_sent: argument position is out of the supported range at UTF-16 offset 27"},
        {"entry without ';'", "en", noSemicolon,
         "Localizable.strings syntax error at character " +
             std::to_string(charactersBefore(noSemicolon, "\"login.title.register\"")) +
             "; expected ';' after localization value"},
        {"last entry without ';'", "en", lastNoSemicolon,
         "Localizable.strings syntax error at character " +
             std::to_string(charactersBefore(lastNoSemicolon + "\x01", "\x01")) + "; expected ';' after localization value"},
        {"line break inside quotes", "en", lineBreak,
         "Localizable.strings syntax error at character " + std::to_string(charactersBefore(lineBreak, "\nOut")) +
             "; expected closing quote before newline"},
        {"unterminated block comment", "en", openComment,
         "Localizable.strings syntax error at character " +
             std::to_string(charactersBefore(openComment, " never closed")) + "; expected closing '*/'"},
        {"unquoted value", "en", unquoted,
         "Localizable.strings syntax error at character " + std::to_string(charactersBefore(unquoted, "Code;")) +
             "; expected quoted string"},
        {"a key twice, same text", "en", en + signOutEn + "\n", "duplicate localization keys: [\"account.action.sign_out\"]"},
        {"two keys twice", "en", en + signOutEn + "\n" + cancelEn + "\n",
         "duplicate localization keys: [\"account.action.sign_out\", \"common.action.cancel\"]"},
        {"not UTF-8", "en", replaced(en, "Cancel", "Canc\xff"), "Localizable.strings unreadable"},
        {"bad escape in a key", "en", replaced(en, "\"common.action.cancel\"", "\"common.action.\\Uxcancel\""),
         "Localizable.strings syntax error at character " + std::to_string(charactersBefore(en, "\"common.action.cancel\"")) +
             "; expected valid key string escape syntax"},
    };
    // One temporary folder serves every case, each writing to the same relative path for its
    // localization.
    test::TempDir dir;
    for (const Case& c : cases) {
        CheckRun run = runStringsCheck(dir, c.localization, c.bytes);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.errorText, failureLine(c.description, c.localization)) << c.name;
    }
    (void)codeSentDe;
    (void)codeSentEn;
}

// A bare '%' with no conversion letter is accepted in a text without arguments, while "%d" there
// fails above. A repeated %1$@ counts as one argument. A backslash before a raw newline is
// allowed, unlike the bare line break above.
TEST(StringTableCheckTests, AcceptedFormsPass) {
    const std::string en = ourTable("en");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"byte-order mark, comments, blank lines", "\xEF\xBB\xBF// first line\n\n/* block\n comment */\n" + en + "\n// last"},
        {"CRLF line ends", [&] {
             std::string crlf;
             // Expands every '\n' to "\r\n".
             for (char c : en) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
        {"positional codeSent, repeated", replaced(en, "to %@.", "to %1$@ (%1$@).")},
        {"%% in codeSent and a plain text", replaced(replaced(en, "to %@.", "to %@ 100%%."), "\"Cancel\"", "\"Cancel 100%%\"")},
        {"plain text ending in % and with '% '", replaced(en, "\"Cancel\"", "\"Cancel 5% off, 10%\"")},
        {"backslash before a line break", replaced(en, "\"Sign Out\"", "\"Sign\\\nOut\"")},
    };
    test::TempDir dir;
    for (const auto& [name, bytes] : cases) {
        CheckRun run = runStringsCheck(dir, "en", bytes);
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.errorText, "") << name;
    }
}

// Nothing is written to the folder, so the check must report the missing file by its .lproj folder
// and exit with status 1.
TEST(StringTableCheckTests, MissingFileNamesItsFolder) {
    test::TempDir dir;
    auto output = test::runCommand(std::string(ZAVON_STRINGS_CHECK) + " de=" + (dir / "de.lproj/Localizable.strings").string() +
                                   " 2>&1 >/dev/null");
    EXPECT_EQ(output.exitCode, 1);
    EXPECT_EQ(output.out, failureLine("Localizable.strings missing in " + (dir / "de.lproj").string(), "de"));
}

} // namespace
} // namespace vesk
