#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

// Runs the probe with the test's environment (TempDir points XDG_CONFIG_HOME at itself).
std::vector<std::string> runProbe() {
    std::vector<std::string> lines;
    FILE* pipe = ::popen("\"" VESK_KEYMAP_PROBE "\"", "r");
    if (!pipe) return lines;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    EXPECT_EQ(start, out.size()) << "the output ends with a full line";
    return lines;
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

} // namespace
} // namespace vesk
