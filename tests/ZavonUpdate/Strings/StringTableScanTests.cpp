// The scanner counts characters, the placeholder parser UTF-16 units.

#include <gtest/gtest.h>

#include "ZavonUpdate/StringsCore/StringTableValidation.h"

namespace vesk::ZavonUpdateL10n {
namespace {

// Each case feeds malformed catalog text to scanCatalogKeys and expects a catalogSyntax failure
// that names where scanning stopped and what it wanted there. Offsets count characters, not bytes:
// in the CRLF case the quote opening "c" is character 10 but byte 11, and in the accent case e
// plus its combining mark is one character, so the quote after "x" is at 10 rather than byte 12.
TEST(StringTableScanTests, SyntaxOffsetsCountCharacters) {
    struct Case {
        const char* name;
        std::string text;
        long long offset;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // "a" = "b" CRLF "c": the CR LF pair is one character.
        {"CRLF", "\"a\" = \"b\"\r\n\"c\" = \"d\";", 10, "';' after localization value"},
        // e followed by a combining acute accent is one character.
        {"combining accent", "\"e\xCC\x81\" = \"x\" \"y\";", 10, "';' after localization value"},
        {"missing '='", "\"a\" \"b\";", 4, "'=' after localization key"},
        {"backslash at the end", "\"a\" = \"b\\", 9, "escaped character"},
        {"no closing quote", "\"a\" = \"bc", 9, "closing quote"},
    };
    for (const Case& c : cases) {
        auto keys = scanCatalogKeys(c.text);
        ASSERT_FALSE(keys) << c.name;
        // The failure's description is streamed only on mismatch, so a wrong offset shows the
        // scanner's own wording.
        EXPECT_EQ(keys.error(), Failure::catalogSyntax(c.offset, c.expected)) << c.name << ": " << keys.error().description();
    }
}

TEST(StringTableScanTests, KeysComeInFileOrderDecoded) {
    auto keys = scanCatalogKeys("\xEF\xBB\xBF/* c */ \"b\\u0041\" = \"1\"; // x\n\"a\\\"q\" = \"2\";\n");
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{"bu0041", "a\"q"}));
    // Empty text is not an error; it yields an empty key list.
    EXPECT_TRUE(scanCatalogKeys("")->empty());
}

// Offset 6 counts UTF-16 units: the emoji is units 0 and 1, the space is 2, "%@" is 3 and 4, the
// space is 5, and the stray "%" is 6.
TEST(StringTableScanTests, FormatOffsetsCountUtf16Units) {
    // The emoji before the stray "%" takes two UTF-16 units.
    auto signature = printfSignature("\xF0\x9F\x98\x80 %@ % x", true);
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().description(), "unsupported or malformed percent sequence at UTF-16 offset 6");
}

// FormatSignature maps 1-based argument positions to their conversion. The second field asks for
// lone percents to be rejected; with false, "100%" and "5% off" give an empty signature instead of
// failing. A "*" width or precision takes its own position before the value. Positional forms are
// ordered by position, "%%" is literal text, and one position used twice with the same conversion
// is one entry.
TEST(StringTableScanTests, SignaturesOfTexts) {
    struct Case {
        const char* text;
        bool reject;
        FormatSignature signature;
    };
    const std::vector<Case> cases = {
        {"", true, {}},
        {"%@", true, {{1, "@"}}},
        {"%2$ld %1$@", true, {{1, "@"}, {2, "ld"}}},
        {"%*d", true, {{1, "*"}, {2, "d"}}},
        {"%.*f", true, {{1, "*"}, {2, "f"}}},
        {"100%", false, {}},
        {"5% off", false, {}},
        {"%%", true, {}},
        {"%1$@ %1$@", true, {{1, "@"}}},
    };
    for (const Case& c : cases) {
        auto signature = printfSignature(c.text, c.reject);
        ASSERT_TRUE(signature) << c.text;
        EXPECT_EQ(*signature, c.signature) << c.text;
    }
    // One position used with two different conversions cannot be satisfied, so it fails with a
    // description naming both.
    auto conflict = printfSignature("%1$@ %1$d", true);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().description(), "argument 1 is both @ and d");
}

} // namespace
} // namespace vesk::ZavonUpdateL10n
