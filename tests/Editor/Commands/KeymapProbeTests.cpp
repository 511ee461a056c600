#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/CommandOutput.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// Runs the probe with the test's environment (TempDir points XDG_CONFIG_HOME at itself).
std::vector<std::string> runProbe() {
    const test::CommandOutput run = test::runCommand("\"" VESK_KEYMAP_PROBE "\"");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << "the output ends with a full line";
    return test::fullLines(run.out);
}

TEST(KeymapProbe, ShowsTheResolvedCommandsAndWritesNothing) {
    test::TempDir dir;
    const std::string text = "{\"selectAllShown\": \"cmd+k\"}";
    const auto file = dir.write("home/.config/Vesk/keymap.json", text);

    const auto lines = runProbe();
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "previousImage\tleft\t\u2190\tdefault");
    EXPECT_EQ(lines[4], "selectAllShown\tcmd+k\tCtrl+K\toverride");
    EXPECT_EQ(lines[7], "cycleLoupeSpace\tspace\tSpace\tdefault");
    EXPECT_EQ(lines[19], "syncSettings\tcmd+option+s\tCtrl+Alt+S\tdefault");
    EXPECT_EQ(lines[20], "file\t" + file.string());
    EXPECT_EQ(test::readFile(file), text);
}

TEST(KeymapProbe, ListsSkippedMembersEscaped) {
    test::TempDir dir;
    const std::string text = "{\"toggleClipping\": 5, \"no\\nsuch\": \"j\", \"autoTone\": \"cmd+w\"}";
    const auto file = dir.write("home/.config/Vesk/keymap.json", text);

    const auto lines = runProbe();
    ASSERT_EQ(lines.size(), 23u);
    // A reserved chord is dropped by the resolver, not skipped by the reader.
    EXPECT_EQ(lines[14], "autoTone\tcmd+shift+a\tCtrl+Shift+A\tdefault");
    EXPECT_EQ(lines[20], "ignored\tno\\nsuch");
    EXPECT_EQ(lines[21], "ignored\ttoggleClipping");
    EXPECT_EQ(test::readFile(file), text);
    EXPECT_FALSE(std::filesystem::exists(dir / "home/.config/Vesk/keymap.json.bak"));
}

// Every column is printed escaped: a key's backslash (the escape character itself) and,
// were one ever read, a control character cannot blur or break a line.
TEST(KeymapProbe, EscapesEveryColumn) {
    test::TempDir dir;
    const std::string text = "{\"selectAllShown\": \"cmd+\\\\\", \"autoTone\": \"cmd+\\u0007\"}";
    dir.write("home/.config/Vesk/keymap.json", text);

    const auto lines = runProbe();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[4], "selectAllShown\tcmd+\\\\\tCtrl+\\\\\toverride");
    EXPECT_EQ(lines[14], "autoTone\tcmd+shift+a\tCtrl+Shift+A\tdefault");
    EXPECT_EQ(lines[20], "ignored\tautoTone");
    for (const std::string& line : lines)
        for (const char c : line) EXPECT_TRUE(c == '\t' || static_cast<unsigned char>(c) >= 0x20) << line;
}

} // namespace
} // namespace vesk
