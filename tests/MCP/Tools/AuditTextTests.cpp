/*
 * Checks the text normalisers for audit output. MCPAuditText::normalized folds a string to one
 * line within a length limit, falling back to a given text. The two reason normalisers turn free
 * text into short lower-case tokens: one rejects malformed input, the other repairs it. Each table
 * runs through one loop, and SCOPED_TRACE or the streamed input names a failing row.
 */
#include <gtest/gtest.h>

#include <string>

#include "MCP/Tools/AuditText.h"

namespace vesk::mcp {
namespace {

// Concatenates n copies of unit, used to build a run of identical multi-byte characters.
std::string repeatedText(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(AuditText, NormalisesToOneLine) {
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                        // a flag: two scalars
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 5 scalars
    struct Row {
        const char* name;
        std::string in;
        int limit;
        std::string expected;
    };
    // The limit counts scalars, not bytes. A cut keeps limit minus one of them plus an ellipsis,
    // so 600 x's at 512 become 511 x's and the ellipsis, and a space left before the ellipsis is
    // dropped. A flag pair or joined family is never split: "abc" plus a two-scalar flag at limit
    // 5 would need six slots with the ellipsis, so the flag goes. Empty or unprintable input
    // yields the fallback F.
    const std::vector<Row> rows = {
        {"whitespace collapses", "  a\t\tb\n\nc  ", 512, "a b c"},
        {"only spaces and controls", " \x01\t\x7F ", 512, "F"},
        {"empty", "", 512, "F"},
        {"mark at the start dropped", "\xCC\x81" "e", 512, "e"},
        {"mark after a letter kept", "e\xCC\x81", 512, "e\xCC\x81"},
        {"joiner between emoji kept", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB", 512,
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"zero-width space dropped", "a\xE2\x80\x8B" "b", 512, "ab"},
        {"U+0085 is a space", "a\xC2\x85" "b", 512, "a b"},
        {"U+00A0 is a space", "a\xC2\xA0" "b", 512, "a b"},
        {"U+2028 is a space", "a\xE2\x80\xA8" "b", 512, "a b"},
        {"U+FEFF dropped", "\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b", 512, "ab"},
        {"512 letters unchanged", std::string(512, 'x'), 512, std::string(512, 'x')},
        {"600 letters cut", std::string(600, 'x'), 512, std::string(511, 'x') + "\xE2\x80\xA6"},
        {"no space before the ellipsis", std::string(511, 'x') + " " + std::string(20, 'y'), 512,
         std::string(511, 'x') + "\xE2\x80\xA6"},
        {"flag pair kept whole", "abc" + flag + "zz", 5, "abc\xE2\x80\xA6"},
        {"flag pair fits", "ab" + flag + "zz", 5, "ab" + flag + "\xE2\x80\xA6"},
        {"family kept whole", "a" + family + "b", 5, "a\xE2\x80\xA6"},
        {"family fits", family + "ab", 6, family + "\xE2\x80\xA6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MCPAuditText::normalized(row.in, row.limit, "F"), row.expected);
    }
}

TEST(AuditText, PreflightReasonsAreRejectedWhenMalformed) {
    // A preflight reason is lower-cased or rejected as unspecified, never repaired. Up to 64
    // characters pass. A 65th character, a leading hyphen or underscore, a space, a non-ASCII
    // letter or empty input all reject it.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Image-Not-Ready", "image-not-ready"},
        {std::string(64, 'A'), std::string(64, 'a')},
        {std::string(65, 'a'), "unspecified"},
        {"-lead", "unspecified"},
        {"_lead", "unspecified"},
        {"has space", "unspecified"},
        {"caf\xC3\xA9", "unspecified"},
        {"", "unspecified"},
    };
    for (const auto& [in, expected] : rows) EXPECT_EQ(normalizedPreflightReason(in), expected) << in;
}

TEST(AuditText, OutcomeReasonsAreRepaired) {
    // Outcome reasons are repaired instead. After lower-casing, each disallowed scalar becomes one
    // hyphen and the result is cut to 64 characters. Only empty input becomes unspecified.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Busy Now!", "busy-now-"},
        {"", "unspecified"},
        {std::string(70, 'k'), std::string(64, 'k')},
        {"\xC3\x89t\xC3\xA9", "-t-"},  // É lower-cased to é, then replaced
        {"\xC4\xB0x", "i-x"},          // İ lower-cases to i and a combining dot: two scalars
        {repeatedText("\xF0\x9F\x98\x80", 3), "---"}, // one dash per scalar above U+FFFF
    };
    for (const auto& [in, expected] : rows) EXPECT_EQ(normalizedOutcomeReason(in), expected) << in;
}

} // namespace
} // namespace vesk::mcp
