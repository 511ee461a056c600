/*
 * Tests for KeymapStore, which reads a JSON object of command names and chord strings into
 * overrides and writes overrides back as JSON. load returns a KeymapLoad holding the parsed
 * overrides, the names of the members it skipped, and whether it fell back to an empty map. A
 * missing or unreadable file gives that fallback with nothing named, while a file that is read but
 * is not an object, or is over kMaxFileBytes, is named "<root>". save writes sorted, indented JSON
 * without the entries these tests treat as defaults. Before it replaces a file that the last load
 * skipped or could not read, save keeps one .bak copy of it, and it refuses to save when that copy
 * cannot be made.
 */
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Editor/Commands/KeymapStore.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"
#include "TestSupport/TempDir.h"

#include "CommandsTestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::C;

// A missing file has nothing to report: no overrides, no ignored names, and the fallback flag is
// set.
TEST(KeymapStore, MissingFileFallsBackEmpty) {
    test::TempDir dir;
    KeymapStore store(dir / "keymap.json");
    EXPECT_EQ(store.load(), (KeymapLoad{{}, {}, true}));
}

TEST(KeymapStore, ANonObjectFileFallsBackWhole) {
    // The cases are an array, empty text, a bare string, a number, a truncated object, and one
    // space more than kMaxFileBytes, so the size cap rejects a file even when its content would
    // parse.
    for (const std::string& text :
         {std::string("[\"cmd+a\"]"), std::string(""), std::string("\"cmd+a\""), std::string("5"),
          std::string("{\"previousImage\": "), std::string(KeymapStore::kMaxFileBytes + 1, ' ')}) {
        test::TempDir dir;
        KeymapStore store(dir.write("keymap.json", text));
        // Only the first 20 characters go into the failure message, because the last case is
        // longer than the size cap.
        EXPECT_EQ(store.load(), (KeymapLoad{{}, {"<root>"}, true})) << text.substr(0, 20);
    }
}

TEST(KeymapStore, SkipsBadMembersOneByOne) {
    test::TempDir dir;
    // Each member is judged alone. Member names are case-sensitive ("toggleclipping"), spaces
    // around "+" are refused, and null, number, object and array values are refused. cycleLoupe on
    // z is neither kept nor named.
    KeymapStore store(dir.write("keymap.json", R"({
        "toggleHistogram": "cmd+shift+h",
        "toggleclipping": "shift+h",
        "showBefore": "cmd + b",
        "cycleLoupe": "z",
        "toggleClipping": 5,
        "deselect": null,
        "autoTone": {"key": "a"},
        "resetRecipe": ["cmd+r"]
    })"));
    const KeymapLoad load = store.load();
    EXPECT_EQ(load.overrides, (KeymapOverrides{{CommandID::toggleHistogram, C::letter("h", {C::command, C::shift})}}));
    // The order of ignoredKeys is not pinned down, so it is sorted before the comparison.
    std::vector<std::string> ignored = load.ignoredKeys;
    std::sort(ignored.begin(), ignored.end());
    EXPECT_EQ(ignored, (std::vector<std::string>{"autoTone", "deselect", "resetRecipe", "showBefore", "toggleClipping",
                                                 "toggleclipping"}));
    // The root was an object, so skipping members does not count as the empty fallback.
    EXPECT_FALSE(load.usedEmptyFallback);
}

// Invisible keys are bad members like any other: each is skipped and named, the rest of
// the file still counts.
TEST(KeymapStore, SkipsInvisibleKeysMemberByMember) {
    test::TempDir dir;
    // Every escape except the last puts a character the store counts as invisible after the
    // modifier, one of them following the letter q. Only the selectAllShown member is kept.
    KeymapStore store(dir.write("keymap.json", R"({
        "toggleHistogram": "cmd+shift+h",
        "toggleClipping": "cmd+\u0000",
        "showBefore": "cmd+\u0007",
        "autoTone": "cmd+\u007f",
        "deselect": "cmd+\u200b",
        "resetRecipe": "cmd+\u0301",
        "syncSettings": "cmd+q\u0307",
        "selectAllShown": "cmd+\u00e9"
    })"));
    const KeymapLoad load = store.load();
    EXPECT_EQ(load.overrides, (KeymapOverrides{{CommandID::toggleHistogram, C::letter("h", {C::command, C::shift})},
                                               {CommandID::selectAllShown, C::letter("\xc3\xa9", C::command)}}));
    std::vector<std::string> ignored = load.ignoredKeys;
    std::sort(ignored.begin(), ignored.end());
    EXPECT_EQ(ignored, (std::vector<std::string>{"autoTone", "deselect", "resetRecipe", "showBefore", "syncSettings",
                                                 "toggleClipping"}));
    EXPECT_FALSE(load.usedEmptyFallback);
}

TEST(KeymapStore, KeepsGoodMembersBesideAWrongType) {
    test::TempDir dir;
    // One good member beside one wrong-typed member: the good one is kept, the bad one is named,
    // and there is no fallback.
    KeymapStore store(dir.write("keymap.json", R"({"toggleHistogram": "cmd+shift+h", "toggleClipping": 5})"));
    EXPECT_EQ(store.load(),
              (KeymapLoad{
                  {{CommandID::toggleHistogram, C::letter("h", {C::command, C::shift})}}, {"toggleClipping"}, false}));
}

TEST(KeymapStore, WritesSortedPrettyJsonWithoutDefaults) {
    test::TempDir dir;
    KeymapStore store(dir / "keymap.json");
    // cycleLoupe on z is left out of the output. The remaining members are written sorted by name
    // (autoTone before toggleHistogram), indented by two spaces, with a trailing newline.
    ASSERT_TRUE(store.save({{CommandID::toggleHistogram, C::letter("j")},
                            {CommandID::autoTone, C::letter("t", {C::command, C::option})},
                            {CommandID::cycleLoupe, C::letter("z")}}));
    EXPECT_EQ(test::readFile(dir / "keymap.json"),
              "{\n  \"autoTone\": \"cmd+option+t\",\n  \"toggleHistogram\": \"j\"\n}\n");

    // When only a default entry is left, the file becomes an empty object.
    ASSERT_TRUE(store.save({{CommandID::cycleLoupe, C::letter("z")}}));
    EXPECT_EQ(test::readFile(dir / "keymap.json"), "{}\n");
    // Loading "{}" is a normal load with no fallback, not the missing-file case.
    EXPECT_EQ(store.load(), (KeymapLoad{{}, {}, false}));
}

TEST(KeymapStore, RoundTripsOverrides) {
    test::TempDir dir;
    KeymapStore store(dir / "keymap.json");
    // The overrides cover a punctuation key, a non-ASCII letter, the named up and space keys, and
    // all four modifiers at once. Each must survive a save and load unchanged.
    const KeymapOverrides overrides = {
        {CommandID::previousImage, C::letter(",", C::command)},
        {CommandID::showBefore, C::letter("\xc3\xa9", C::option)},
        {CommandID::toggleMaskOverlay, CommandChord(C::Key::up(), {C::shift, C::control})},
        {CommandID::syncSettings, CommandChord(C::Key::space(), {C::command, C::shift, C::option, C::control})},
    };
    ASSERT_TRUE(store.save(overrides));
    EXPECT_EQ(store.load(), (KeymapLoad{overrides, {}, false}));
}

TEST(KeymapStore, APlusGlyphIsWrittenButNotReadBack) {
    test::TempDir dir;
    KeymapStore store(dir / "keymap.json");
    // save accepts a plus key, but its written chord does not parse on reload, so deselect is
    // named as ignored. This test pins down that asymmetry.
    ASSERT_TRUE(store.save({{CommandID::deselect, C::letter("+", C::command)}}));
    EXPECT_EQ(store.load(), (KeymapLoad{{}, {"deselect"}, false}));
}

TEST(KeymapStore, ReportsASaveUnderARegularFile) {
    test::TempDir dir;
    dir.write("blocker", "not a folder");
    // The parent of the target path is a regular file, so the folder cannot be created.
    KeymapStore store(dir / "blocker" / "keymap.json");
    auto saved = store.save({{CommandID::toggleHistogram, C::letter("j")}});
    ASSERT_FALSE(saved);
    // The failure is reported as fileWriteFailed, and the file in the way keeps its bytes.
    EXPECT_EQ(saved.error().code, ErrorCode::fileWriteFailed);
    EXPECT_EQ(test::readFile(dir / "blocker"), "not a folder");
}

TEST(KeymapStore, KeepsACopyBeforeDroppingSkippedMembers) {
    test::TempDir dir;
    const std::string original = R"({"toggleHistogram": "cmd+shift+h", "toggleClipping": 5})";
    KeymapStore store(dir.write("keymap.json", original));
    const KeymapLoad load = store.load();
    // The last load skipped toggleClipping, so this first save copies the exact original bytes to
    // keymap.json.bak before it rewrites the file without that member.
    ASSERT_TRUE(store.save(load.overrides));
    EXPECT_EQ(test::readFile(dir / "keymap.json.bak"), original);
    EXPECT_EQ(test::readFile(dir / "keymap.json"), "{\n  \"toggleHistogram\": \"cmd+shift+h\"\n}\n");

    // Only the first save keeps a copy: later saves leave it alone.
    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(test::readFile(dir / "keymap.json.bak"), original);
}

TEST(KeymapStore, KeepsACopyOfAFileThatFellBackWhole) {
    test::TempDir dir;
    const std::string original = "[\"not\", \"an\", \"object\"]";
    KeymapStore store(dir.write("keymap.json", original));
    // A file rejected whole also counts as holding something worth keeping.
    EXPECT_EQ(store.load().ignoredKeys, std::vector<std::string>{"<root>"});
    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(test::readFile(dir / "keymap.json.bak"), original);
}

TEST(KeymapStore, KeepsNoCopyOfAWholeFile) {
    test::TempDir dir;
    // The load read every member without skipping any, so a save replaces the file without making
    // a copy.
    KeymapStore store(dir.write("keymap.json", R"({"toggleHistogram": "j"})"));
    (void)store.load();
    ASSERT_TRUE(store.save({}));
    EXPECT_FALSE(fs::exists(dir / "keymap.json.bak"));
}

TEST(KeymapStore, RefusesTheSaveWhenNoCopyCanBeKept) {
    test::TempDir dir;
    const std::string original = R"({"toggleClipping": 5})";
    KeymapStore store(dir.write("keymap.json", original));
    (void)store.load();
    // A folder where the copy would go makes the copy fail.
    fs::create_directories(dir / "keymap.json.bak" / "x");
    // The copy fails, so save returns an error and keymap.json keeps its original bytes.
    auto saved = store.save({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(test::readFile(dir / "keymap.json"), original);
}

// A file that is there but cannot be read (no permission, an I/O error) may hold the
// user's chords: the save that replaces it keeps a copy first, or is refused when the
// copy cannot be read either. Only a missing file has nothing to keep. The failures
// are injected: CI runs as root, which reads any file.
TEST(KeymapStore, AnUnreadableFileIsKeptOrNotReplaced) {
    const std::string original = R"({"toggleHistogram": "cmd+shift+h"})";
    // present says whether the file is written first. saved and backup are the expected save
    // result and whether a .bak is expected.
    struct Case {
        const char* name;
        bool present;
        int failedReads; // how many reads fail before the file reads again
        bool saved;
        bool backup;
    };
    // Missing: nothing to keep, and no copy. One failed read: the load fails but the save can read
    // the file again and copy it. A hundred failed reads: the copy cannot be read, so the save is
    // refused.
    const Case cases[] = {
        {"missing", false, 0, true, false},
        {"unreadable at the load only", true, 1, true, true},
        {"unreadable throughout", true, 100, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        if (c.present) dir.write("keymap.json", original);
        // The reader lambda is not mutable, so the countdown lives behind a shared pointer that
        // each call can decrement.
        auto failures = std::make_shared<int>(c.failedReads);
        // The injected reader has the same signature as the capped file read and hands off to it
        // once the failures run out.
        KeymapStore store(dir / "keymap.json", [failures](const fs::path& file, std::uint64_t maxBytes) {
            if (*failures > 0) {
                --*failures;
                return Expected<std::string, Error>(
                    unexpected(makeError(ErrorCode::fileReadFailed, "cannot open keymap.json: Permission denied", EACCES)));
            }
            return files::readRegularFileCapped(file, maxBytes);
        });
        // In all three cases load alone looks like a missing file. Only save tells missing and
        // unreadable apart.
        EXPECT_EQ(store.load(), (KeymapLoad{{}, {}, true}));
        auto saved = store.save({{CommandID::autoTone, C::letter("k", C::command)}});
        EXPECT_EQ(bool(saved), c.saved);
        EXPECT_EQ(fs::exists(dir / "keymap.json.bak"), c.backup);
        if (c.backup) {
            EXPECT_EQ(test::readFile(dir / "keymap.json.bak"), original);
        }
        // The file is replaced only when the save succeeds. Otherwise its original bytes remain.
        EXPECT_EQ(test::readFile(dir / "keymap.json"),
                  c.saved ? "{\n  \"autoTone\": \"cmd+k\"\n}\n" : original);
    }
}

TEST(KeymapStore, LivesInTheConfigurationFolder) {
    test::TempDir dir;
    const fs::path url = KeymapStore::defaultStoreURL();
    EXPECT_EQ(url, dir / "home/.config/Vesk/keymap.json");
    struct stat info {};
    ASSERT_EQ(::stat(url.parent_path().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, so the folder must be readable, writable
    // and searchable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A default-constructed store uses the same default path.
    EXPECT_EQ(KeymapStore().fileURL(), url);
}

TEST(KeymapStore, NeverFallsBackToATemporaryFolder) {
    test::TempDir dir;
    // The configuration folder cannot be made: the place stays there and the save says so.
    dir.write("home/.config", "a file where the folder should be");
    const fs::path url = KeymapStore::defaultStoreURL();
    // The path still points into the configuration folder rather than some other place.
    EXPECT_EQ(url, paths::configDirectory() / "keymap.json");
    KeymapStore store;
    // The save fails because the folder cannot exist, and nothing is written anywhere else.
    EXPECT_FALSE(store.save({{CommandID::toggleHistogram, C::letter("j")}}));
}

} // namespace
} // namespace vesk
