/*
 * Checks the JSON layer and some foundation helpers. On the JSON side it covers sorted keys in
 * compact and pretty output, refusal of non-finite numbers, parse limits on nesting and trailing
 * text, clamping of oversized integers before parsing, and parsing under caps on tree size and
 * per-key array length. It also checks how untrusted text is escaped for messages, UUID generation
 * and canonical form, and application paths taken from the environment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

TEST(Json, WritesSortedKeysAtEveryLevel) {
    // Keys are given out of order at both levels, so the output order proves sorting rather than
    // insertion order.
    json::Value v = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}};
    auto compact = json::encode(v, json::Style::compact);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, R"({"alpha":{"a":null,"b":true},"zeta":1})");
    auto pretty = json::encode(v, json::Style::pretty);
    ASSERT_TRUE(pretty);
    // Pretty style indents two spaces per level and puts one space after each colon.
    EXPECT_EQ(*pretty, "{\n  \"alpha\": {\n    \"a\": null,\n    \"b\": true\n  },\n  \"zeta\": 1\n}");
}

TEST(Json, RefusesNonFiniteNumbersAnywhere) {
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // The bad number sits inside an object inside an array, so the check must walk the whole
        // tree.
        json::Value v = {{"a", json::Value::array({1, {{"deep", bad}}})}};
        auto r = json::encode(v, json::Style::compact);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::jsonEncodeFailed);
    }
}

TEST(Json, ParseRejectsGarbageAndDeepNesting) {
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{} trailing"));
    // 10000 levels are refused while 200 parse, so the nesting limit lies between the two.
    EXPECT_FALSE(json::parse(std::string(10000, '[') + std::string(10000, ']')));
    std::string deepButAllowed = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(json::parse(deepButAllowed));
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(json::parse("\"" + std::string(1000, '[') + "\""));
}

// Under caps, parsing gives exactly the tree of the plain parse, or refuses at the
// first array or the first value beyond a cap, naming it.
TEST(Json, IntegersBeyond64BitsReadAsTheBoundOfTheirSign) {
    // Integers above the unsigned 64-bit maximum become that maximum, and those below the signed
    // minimum become the signed minimum. Numbers already in range, including -0, are copied
    // unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"n":18446744073709551616})", R"({"n":18446744073709551615})"},
        {R"({"n":-9223372036854775809})", R"({"n":-9223372036854775808})"},
        {R"([18446744073709551615,-9223372036854775808,0,-0,7])", R"([18446744073709551615,-9223372036854775808,0,-0,7])"},
        // Strings (escaped quotes too), fractions and exponents are left alone.
        {R"({"s":"\"99999999999999999999","n":1e400,"f":99999999999999999999.5})",
         R"({"s":"\"99999999999999999999","n":1e400,"f":99999999999999999999.5})"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(json::withIntegersWithin64Bits(text), expected) << text;
    std::string huge = "[" + std::string(400, '9') + "]";
    // 400 nines clamp to UINT64_MAX, which the parser then reads as an unsigned 64-bit value.
    auto parsed = json::parse(json::withIntegersWithin64Bits(huge));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0].get<std::uint64_t>(), UINT64_MAX);
}

TEST(Json, CappedParseGivesThePlainTreeOrNamesTheCap) {
    json::ParseCaps caps;
    caps.maxTreeBytes = 1 << 20;
    // Only "list" at depth 1, the member of the top object, is capped at 3; the inner [2,3,4,5]
    // and the nested "list" of four are not limited.
    caps.maxArrayLength = [](std::string_view key, int depth) -> std::optional<std::size_t> {
        if (key == "list" && depth == 1) return 3;
        return std::nullopt;
    };
    const std::string within = R"({"list":[1,[2,3,4,5],{"list":[1,2,3,4]}],"x":"é","y":[true,null,-1.5e3]})";
    auto capped = json::parse(within, caps);
    ASSERT_TRUE(capped) << capped.error().message;
    // Within the caps, the capped parse gives the same tree as the plain parse.
    EXPECT_EQ(*capped, *json::parse(within));
    auto longList = json::parse(R"({"list":[1,2,3,4]})", caps);
    ASSERT_FALSE(longList);
    EXPECT_EQ(longList.error().code, ErrorCode::fileReadCorruptFile);
    // The message names the key and the limit of 3.
    EXPECT_NE(longList.error().message.find("\"list\" holds more than 3"), std::string::npos)
        << longList.error().message;
    // 100000 values in one unnamed array that no length cap covers, so only the 1 MiB tree cap can
    // refuse them.
    std::string big = "[";
    for (int i = 0; i < 100000; ++i) big += "0,";
    big.back() = ']';
    auto tooBig = json::parse(big, caps);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().code, ErrorCode::fileReadCorruptFile);
    // A syntax error under caps keeps its jsonSyntax code, distinct from fileReadCorruptFile for a
    // cap.
    auto syntax = json::parse("{\"a\":[1,}", caps);
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().code, ErrorCode::jsonSyntax);
}

// Untrusted text in messages: control characters, backslashes and bytes that are not
// UTF-8 are escaped; printable text and well-formed UTF-8 pass unchanged.
TEST(Error, EscapedTextKeepsMessagesOnOneSafeLine) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/photos/IMG 1.jpg", "/photos/IMG 1.jpg"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {"back\\slash", "back\\\\slash"},
        {"\x1B[31mred", "\\x1b[31mred"},
        {"latin1 \xE9", "latin1 \\xe9"},
        {"\xC2\x85 next line", "\\xc2\\x85 next line"},
        {"\xED\xA0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
    };
    // Well-formed UTF-8 passes unchanged. NUL, newline, CR, tab and ESC are escaped, a backslash
    // is doubled, and the invalid or control sequences in the last three cases are escaped byte by
    // byte as \x with two lowercase hex digits.
    for (const auto& c : cases) EXPECT_EQ(escapedText(c.in), c.out) << c.in;
}

TEST(Uuid, IsUpperCaseVersion4AndCanonicalises) {
    std::string u = makeUuidString();
    ASSERT_EQ(u.size(), 36u);
    // Index 14 is the version digit in the 8-4-4-4-12 layout.
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(canonicalUuidString(u), u);
    for (char c : u) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(canonicalUuidString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // A string without hyphens, or with a letter that is not hex, gives no canonical form.
    EXPECT_FALSE(canonicalUuidString("e621e1f8c36c495a93fc0c247a3e6e5f"));
    EXPECT_FALSE(canonicalUuidString("g621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
}

TEST(AppPaths, FollowTheEnvironment) {
    test::TempDir dir;
    // With no usable XDG variables set, data and config paths fall back to .local/share and
    // .config under the test's home folder.
    EXPECT_EQ(paths::applicationSupportDirectory(), dir.path() / "home/.local/share/Vesk");
    EXPECT_EQ(paths::preferencesFile(), dir.path() / "home/.config/Vesk/preferences.json");
    auto made = paths::ensureApplicationSupportDirectory();
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(paths::applicationSupportDirectory(), dir.path() / "home/.local/share/Vesk");
}
