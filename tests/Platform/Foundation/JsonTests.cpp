#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

TEST(Json, WritesSortedKeysAtEveryLevel) {
    json::Value v = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}};
    auto compact = json::encode(v, json::Style::compact);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, R"({"alpha":{"a":null,"b":true},"zeta":1})");
    auto pretty = json::encode(v, json::Style::pretty);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, "{\n  \"alpha\": {\n    \"a\": null,\n    \"b\": true\n  },\n  \"zeta\": 1\n}");
}

TEST(Json, RefusesNonFiniteNumbersAnywhere) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        json::Value v = {{"a", json::Value::array({1, {{"deep", bad}}})}};
        auto r = json::encode(v, json::Style::compact);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::jsonEncodeFailed);
    }
}

TEST(Json, ParseRejectsGarbageAndDeepNesting) {
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{} trailing"));
    EXPECT_FALSE(json::parse(std::string(10000, '[') + std::string(10000, ']')));
    std::string deepButAllowed = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(json::parse(deepButAllowed));
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(json::parse("\"" + std::string(1000, '[') + "\""));
}

TEST(Uuid, IsUpperCaseVersion4AndCanonicalises) {
    std::string u = makeUuidString();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(canonicalUuidString(u), u);
    for (char c : u) EXPECT_FALSE(c >= 'a' && c <= 'z');
    EXPECT_EQ(canonicalUuidString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(canonicalUuidString("e621e1f8c36c495a93fc0c247a3e6e5f"));
    EXPECT_FALSE(canonicalUuidString("g621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
}

TEST(AppPaths, FollowTheEnvironment) {
    test::TempDir dir;
    EXPECT_EQ(paths::applicationSupportDirectory(), dir.path() / "home/.local/share/Vesk");
    EXPECT_EQ(paths::preferencesFile(), dir.path() / "home/.config/Vesk/preferences.json");
    auto made = paths::ensureApplicationSupportDirectory();
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(paths::applicationSupportDirectory(), dir.path() / "home/.local/share/Vesk");
}
