/*
 * Tests the preset store in three areas. First, the built-in pack: an INDEX.json roster whose
 * entries are fetched through a callback, with names trimmed and ids derived from them. Second,
 * the user's preset folder: which files are listed, skipped or counted as unreadable, plus size
 * and recipe limits, schema versions, sort order, and atomic saving under an id-based file name.
 * Third, the trimming rule. Built-in documents come from an in-memory map served by files(), so
 * the loader never touches disk. Folder tests write real files into a TempDir.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "Engine/Presets/PresetStore.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using BuiltInPresetPack::LoadError;
using K = LoadError::Kind;

// Builds JSON by plain concatenation with no escaping, so callers write "\\n" to put a JSON \n
// escape in the text. Exposure goes through std::to_string, e.g. 0.5 becomes 0.500000.
std::string document(const std::string& name, const std::string& why, double exposure = 0) {
    return R"({"name": ")" + name + R"(", "why": ")" + why + R"(", "recipe": {"global": {"exposureEV": )" +
           std::to_string(exposure) + "}}}";
}

// The map is captured by value so the callback stays valid after the argument is gone; an entry
// missing from the map yields nullopt, which the loader reports as missingFile.
BuiltInPresetPack::FileData files(std::map<std::string, std::string> docs) {
    return [docs](const std::string& entry) -> std::optional<std::string> {
        auto it = docs.find(entry);
        if (it == docs.end()) return std::nullopt;
        return it->second;
    };
}

TEST(PresetStableID, HashesTheNameIntoAVersionFourUUID) {
    // Pins the exact id for "abc", so any change to the hashing or formatting shows up here.
    EXPECT_EQ(PresetStore::stableID("abc"), "EB93F946-C045-4A7E-8873-A2139B1A5665");
    EXPECT_NE(PresetStore::stableID("abd"), PresetStore::stableID("abc"));
    // The same on every call; the empty name still gives a well-formed id.
    EXPECT_EQ(PresetStore::stableID("Dusk"), PresetStore::stableID("Dusk"));
    // 36 characters: 32 hex digits and four hyphens.
    EXPECT_EQ(PresetStore::stableID("").size(), 36u);
}

TEST(BuiltInPresetPackLoader, LoadsInRosterOrderWithTrimmedNamesAndStableIDs) {
    // The unknown "extra" member is ignored, and the result follows the roster order rather than
    // the map's sorted order.
    auto pack = BuiltInPresetPack::load(
        R"({"presets": ["b.json", "looks/a.json"], "extra": 1})",
        files({{"b.json", document("  abc\\n", "\\tWhy b ")}, {"looks/a.json", document("Alpha", "Why a", 0.5)}}));
    ASSERT_TRUE(pack) << pack.error().description();
    ASSERT_EQ(pack->size(), 2u);
    EXPECT_EQ((*pack)[0].name, "abc");
    EXPECT_EQ((*pack)[0].why, std::optional<std::string>("Why b"));
    // Matches stableID("abc"), so the id is derived from the trimmed name, not from the raw "
    // abc\n".
    EXPECT_EQ((*pack)[0].id, "EB93F946-C045-4A7E-8873-A2139B1A5665");
    EXPECT_EQ((*pack)[1].name, "Alpha");
    EXPECT_EQ((*pack)[1].recipe.global.exposureEV, 0.5);
    // With no localized text, the title and help fall back to the name and why.
    EXPECT_EQ((*pack)[1].localizedTitle(), "Alpha");
    EXPECT_EQ((*pack)[1].localizedHelp(), "Why a");
}

TEST(BuiltInPresetPackLoader, EmptyRosterLoadsNothing) {
    auto pack = BuiltInPresetPack::load(R"({"presets": []})", files({}));
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->empty());
}

TEST(BuiltInPresetPackLoader, EachProblemStopsTheLoadWithItsError) {
    struct Case {
        const char* index;
        std::map<std::string, std::string> docs;
        LoadError expected;
    };
    // Covers, in order: an index that is not JSON, lacks "presets", holds a non-string entry, or
    // is an array, all giving invalidIndex with no file. Then a missing file, a repeated entry,
    // and two names equal after trimming, reported under the trimmed name. Last come documents
    // with a blank why, a name of only a line break, no why, a non-object recipe, truncated JSON,
    // or a newer schema.
    const std::vector<Case> cases = {
        {"not json", {}, {K::invalidIndex, ""}},
        {R"({"other": []})", {}, {K::invalidIndex, ""}},
        {R"({"presets": ["a", 3]})", {{"a", document("A", "W")}}, {K::invalidIndex, ""}},
        {R"(["a"])", {}, {K::invalidIndex, ""}},
        {R"({"presets": ["a", "b"]})", {{"a", document("A", "W")}}, {K::missingFile, "b"}},
        {R"({"presets": ["a", "a"]})", {{"a", document("A", "W")}}, {K::duplicateFile, "a"}},
        {R"({"presets": ["a", "b"]})",
         {{"a", document("Same", "W")}, {"b", document(" Same ", "W2")}},
         {K::duplicateName, "Same"}},
        {R"({"presets": ["a"]})", {{"a", document("A", "   ")}}, {K::invalidDocument, "a"}},
        {R"({"presets": ["a"]})", {{"a", document("\\n", "W")}}, {K::invalidDocument, "a"}},
        {R"({"presets": ["a"]})", {{"a", R"({"name": "A", "recipe": {}})"}}, {K::invalidDocument, "a"}},
        {R"({"presets": ["a"]})", {{"a", R"({"name": "A", "why": "W", "recipe": 4})"}}, {K::invalidDocument, "a"}},
        {R"({"presets": ["a"]})", {{"a", "{"}}, {K::invalidDocument, "a"}},
        // Written by a newer version: refused as such a sidecar is.
        {R"({"presets": ["a"]})",
         {{"a", R"({"name": "A", "why": "W", "recipe": {"schemaVersion": 3}})"}},
         {K::invalidDocument, "a"}},
    };
    // ASSERT_FALSE stops the loop at the first case that loads by mistake; the comparison relies
    // on LoadError equality over kind and file.
    for (const auto& c : cases) {
        auto pack = BuiltInPresetPack::load(c.index, files(c.docs));
        ASSERT_FALSE(pack) << c.index;
        EXPECT_EQ(pack.error(), c.expected) << c.index << ": " << pack.error().description();
    }
}

TEST(BuiltInPresetPackLoader, DescribesEachError) {
    EXPECT_EQ((LoadError{K::missingFile, "Dusk.json"}).description(),
              "INDEX.json lists Dusk.json, but the file is missing");
    EXPECT_EQ((LoadError{K::invalidDocument, "x"}).description(),
              "x is not a complete preset document (name, why, recipe)");
    EXPECT_EQ((LoadError{K::duplicateFile, "x"}).description(), "INDEX.json lists x more than once");
    EXPECT_EQ((LoadError{K::duplicateName, "N"}).description(), "built-in name N appears more than once");
    EXPECT_EQ((LoadError{K::missingIndex, ""}).description(), "INDEX.json is missing from the resource bundle");
    EXPECT_EQ((LoadError{K::invalidIndex, ""}).description(), "INDEX.json is not a valid preset roster");
    // Drops the directory and the .json suffix; a bare name passes unchanged.
    EXPECT_EQ(BuiltInPresetPack::resourceName("looks/Dusk.json"), "Dusk");
    EXPECT_EQ(BuiltInPresetPack::resourceName("Dusk"), "Dusk");
}

// --- The user's folder ---------------------------------------------------------------

std::string userDocument(const std::string& id, const std::string& name) {
    // A minimal user preset with no why, whose only recipe setting is contrast 0.25.
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "recipe": {"global": {"contrast": 0.25}}})";
}

TEST(UserPresetFolder, MissingFolderGivesNothing) {
    test::TempDir dir;
    // A folder that does not exist is an empty result, not an error.
    EXPECT_TRUE(PresetStore::userPresets(dir / "absent").empty());
}

TEST(UserPresetFolder, ReadsJsonInAnyCaseSkipsHiddenAndDamagedFiles) {
    test::TempDir dir;
    const std::string a = "11111111-1111-4111-8111-111111111111";
    // An upper-case .JSON extension still counts as a preset file.
    dir.write("p/A.JSON", userDocument(a, "Upper"));
    dir.write("p/.hidden.json", userDocument("22222222-2222-4222-8222-222222222222", "Hidden"));
    dir.write("p/notes.txt", userDocument("33333333-3333-4333-8333-333333333333", "Text"));
    dir.write("p/broken.json", "{");
    dir.write("p/noid.json", R"({"name": "x", "recipe": {}})");
    dir.write("p/badid.json", userDocument("not-a-uuid", "Bad"));
    dir.write("p/badwhy.json",
              R"({"id": "44444444-4444-4444-8444-444444444444", "name": "W", "why": 3, "recipe": {}})");
    // A directory and a FIFO with .json names must be passed over; opening the FIFO with a
    // blocking read would hang the test.
    fs::create_directories(dir / "p/folder.json");
    ASSERT_EQ(::mkfifo((dir / "p/fifo.json").c_str(), 0600), 0);
    // A damaged recipe member still yields the preset, with its loss recorded.
    dir.write("p/lossy.json",
              R"({"id": "55555555-5555-4555-8555-555555555555", "name": "Lossy", "recipe": {"global": {"hsl": 5}}})");
    const auto presets = PresetStore::userPresets(dir / "p");
    // Only Upper and Lossy survive; hidden, non-json, damaged, id-less, bad-id and wrong-typed-why
    // files are dropped, and Lossy sorts first by name.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].name, "Lossy");
    EXPECT_TRUE(presets[0].recipe.decodeLoss().has_value());
    EXPECT_EQ(presets[1].name, "Upper");
    EXPECT_EQ(presets[1].id, a);
    EXPECT_EQ(presets[1].recipe.global.contrast, 0.25);
    EXPECT_FALSE(presets[1].why.has_value());
}

TEST(UserPresetFolder, ReadsExactlySixteenMebibytesAndSkipsOneByteMore) {
    test::TempDir dir;
    // Inserts spaces before the closing brace so the JSON stays valid with an exact total size,
    // e.g. an 80-byte document padded to size 100 gains 20 spaces; size must not be smaller than
    // the document.
    auto padded = [](const std::string& doc, std::size_t size) {
        std::string out = doc;
        out.insert(out.size() - 1, size - doc.size(), ' ');
        return out;
    };
    const std::size_t cap = PresetStore::maxDocumentBytes;
    dir.write("p/exact.json", padded(userDocument("11111111-1111-4111-8111-111111111111", "Exact"), cap));
    dir.write("p/over.json", padded(userDocument("22222222-2222-4222-8222-222222222222", "Over"), cap + 1));
    // Confirms the padding hit the cap exactly; the limit is inclusive, and one byte more is
    // skipped.
    ASSERT_EQ(fs::file_size(dir / "p/exact.json"), cap);
    const auto presets = PresetStore::userPresets(dir / "p");
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "Exact");
}

TEST(UserPresetFolder, SkipsRecipesBeyondTheResourceLimits) {
    test::TempDir dir;
    json::Value locals = json::Value::array();
    // The loop runs with <=, so it pushes maxLocalAdjustments + 1 entries, one past the limit, and
    // the whole preset is left out.
    for (std::size_t i = 0; i <= EditRecipe::maxLocalAdjustments; ++i) locals.push_back(json::Value::object());
    json::Value doc = {
        {"id", "11111111-1111-4111-8111-111111111111"}, {"name", "Many"}, {"recipe", {{"locals", locals}}}};
    dir.write("p/many.json", *json::encode(doc, json::Style::compact));
    EXPECT_TRUE(PresetStore::userPresets(dir / "p").empty());
}

// Version 1 in the folder is what a built-in preset without a version left on the
// photo a preset was saved from: its subject masks are read one focus each again. A
// preset from a newer version is left out.
TEST(UserPresetFolder, ReadsVersionOneAtTheCurrentVersionAndLeavesNewerOnesOut) {
    struct Case {
        const char* version; // the recipe's "schemaVersion" member, or nothing
        std::optional<std::int64_t> read;
    };
    // No version and versions 0, 1 and 2 are all read and reported at the current version; 3 and 7
    // are left out.
    const std::vector<Case> cases = {
        {nullptr, EditRecipe::currentSchemaVersion},
        {"1", EditRecipe::currentSchemaVersion},
        {"0", EditRecipe::currentSchemaVersion},
        {"2", EditRecipe::currentSchemaVersion},
        {"3", std::nullopt},
        {"7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "none");
        test::TempDir dir;
        // The version text is spliced in raw after the locals member, giving e.g. ,
        // "schemaVersion": 1.
        const std::string version = c.version ? std::string(R"(, "schemaVersion": )") + c.version : "";
        dir.write("p/a.json", R"({"id": "11111111-1111-4111-8111-111111111111", "name": "A", "recipe": {"locals": [])" +
                                  version + "}}");
        const auto presets = PresetStore::userPresets(dir / "p");
        ASSERT_EQ(presets.size(), c.read ? 1u : 0u);
        if (!c.read) continue;
        EXPECT_EQ(presets[0].recipe.schemaVersion, *c.read);
        // A version that is read never counts as a partial decode.
        EXPECT_FALSE(presets[0].recipe.decodeLoss());
    }
}

// Every file the listing would read but cannot is counted and logged with its reason
// (the name escaped), so a preset the user saved never vanishes without a word.
TEST(UserPresetFolder, CountsAndLogsEachFileThatCouldNotBeRead) {
    struct Case {
        const char* file;
        std::string bytes; // a FIFO when empty
        const char* reason; // a part of the logged reason
    };
    const std::string big = userDocument("22222222-2222-4222-8222-222222222222", "Big");
    // The big case adds 20u << 20 = 20971520 spaces, past the size cap; the name with a bell
    // character checks escaping in the log.
    const std::vector<Case> cases = {
        {"big.json", big.substr(0, big.size() - 1) + std::string(20u << 20, ' ') + "}", "could not be read"},
        {"broken.json", "{", "not a preset document"},
        {"noid.json", R"({"name": "x", "recipe": {}})", "no id or name"},
        {"newer.json", R"({"id": "33333333-3333-4333-8333-333333333333", "name": "N", "recipe": {"schemaVersion": 9}})",
         "a newer version of Vesk wrote it"},
        {"fifo.json", "", "could not be read"},
        {"bell\a.json", "[]", "not a preset document"},
    };
    test::TempDir dir;
    dir.write("p/good.json", userDocument("11111111-1111-4111-8111-111111111111", "Good"));
    // A .txt file and a hidden .json are never candidates, so despite their broken contents they
    // must not be counted or logged.
    dir.write("p/notes.txt", "{");
    dir.write("p/.hidden.json", "{");
    for (const Case& c : cases) {
        if (c.bytes.empty())
            ASSERT_EQ(::mkfifo((dir / ("p/" + std::string(c.file))).c_str(), 0600), 0);
        else
            dir.write("p/" + std::string(c.file), c.bytes);
    }
    // Captures log messages from here on; messages("presets") returns the lines logged under that
    // category.
    log::CapturedLog captured;
    const auto listing = PresetStore::listUserPresets(dir / "p");
    ASSERT_EQ(listing.presets.size(), 1u);
    EXPECT_EQ(listing.presets[0].name, "Good");
    // Exactly one unreadable entry per case, which proves the skipped hidden and .txt files were
    // not counted.
    ASSERT_EQ(listing.unreadable.size(), cases.size());
    const auto lines = captured.messages("presets");
    ASSERT_EQ(lines.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto it = std::find_if(listing.unreadable.begin(), listing.unreadable.end(),
                               [&](const PresetStore::UnreadablePreset& u) { return u.fileName == c.file; });
        ASSERT_NE(it, listing.unreadable.end());
        EXPECT_NE(it->reason.find(c.reason), std::string::npos) << it->reason;
        // The log must show the escaped form of the name; each case's name and reason must appear
        // together on exactly one line.
        const std::string shown = escapedText(c.file);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.find(shown) != std::string::npos && l.find(c.reason) != std::string::npos;
                                }),
                  1);
    }
    // No raw bell byte may reach any logged line.
    for (const auto& line : lines) EXPECT_EQ(line.find('\a'), std::string::npos) << line;
}

TEST(UserPresetFolder, SortsByNameIgnoringCaseThenById) {
    test::TempDir dir;
    dir.write("p/1.json", userDocument("BBBBBBBB-1111-4111-8111-111111111111", "b"));
    dir.write("p/2.json", userDocument("AAAAAAAA-1111-4111-8111-111111111111", "B"));
    dir.write("p/3.json", userDocument("CCCCCCCC-1111-4111-8111-111111111111", "a"));
    dir.write("p/4.json", userDocument("00000000-1111-4111-8111-111111111111", "C"));
    const auto presets = PresetStore::userPresets(dir / "p");
    std::vector<std::string> order;
    for (const auto& p : presets) order.push_back(p.name + ":" + p.id.substr(0, 2));
    // Names compare without case, so "B" and "b" tie and fall back to the id, AA before BB; "C"
    // comes last whatever its id.
    EXPECT_EQ(order, (std::vector<std::string>{"a:CC", "B:AA", "b:BB", "C:00"}));
}

TEST(UserPresetFolder, SavesAtomicallyAndReadsBack) {
    test::TempDir dir;
    const fs::path folder = dir / "support/Presets";
    // The id is lower case here, but the saved file name and the read-back id are upper case.
    Preset first("dddddddd-1111-4111-8111-111111111111", "First", EditRecipe());
    ASSERT_TRUE(PresetStore::save(first, folder));
    Preset second = first;
    second.name = "Second";
    second.recipe.global.vibrance = 0.3;
    // Saving the same id again replaces the file; the folder holds exactly one entry afterwards,
    // with no temporary file left.
    ASSERT_TRUE(PresetStore::save(second, folder));
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"DDDDDDDD-1111-4111-8111-111111111111.json"});
    const std::string text = test::readFile(folder / names[0]);
    // Pretty-printed with sorted keys, no intent text for a user preset.
    EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"recipe\""));
    EXPECT_EQ(text.find("\"why\""), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    const auto read = PresetStore::userPresets(folder);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "Second");
    EXPECT_EQ(read[0].recipe.global.vibrance, 0.3);
    EXPECT_EQ(read[0].id, "DDDDDDDD-1111-4111-8111-111111111111");
}

TEST(UserPresetFolder, ALossyRecipeIsRefusedBeforeTheFolderIsMade) {
    test::TempDir dir;
    // The out-of-range hsl member still decodes, but with its loss recorded.
    auto lossy = EditRecipe::decode(R"({"global": {"hsl": 5}})");
    ASSERT_TRUE(lossy && lossy->decodeLoss());
    const fs::path folder = dir / "support/Presets";
    auto saved = PresetStore::save(Preset("EEEEEEEE-1111-4111-8111-111111111111", "Lossy", *lossy), folder);
    ASSERT_FALSE(saved);
    ASSERT_TRUE(saved.error().refusal);
    EXPECT_EQ(saved.error().refusal->kind, PersistenceError::Kind::decodeLoss);
    EXPECT_NE(saved.error().description().find("partially read"), std::string::npos);
    // The refusal comes before anything is created, so not even the parent "support" directory
    // exists.
    EXPECT_FALSE(fs::exists(dir / "support"));
}

TEST(UserPresetFolder, AnIdThatIsNoUUIDNamesNoFile) {
    test::TempDir dir;
    // "../escape" is not a UUID, so the save fails and no file appears outside the target folder.
    EXPECT_FALSE(PresetStore::save(Preset("../escape", "X", EditRecipe()), dir / "p"));
    EXPECT_FALSE(fs::exists(dir / "escape.json"));
}

TEST(PresetTrimming, RemovesBlanksAndLineBreaksAtBothEnds) {
    EXPECT_EQ(PresetStore::trimmed("  a b \n\t"), "a b");
    EXPECT_EQ(PresetStore::trimmed("\u00a0\u3000x\u2028"), "x");
    // A string made only of blanks and line breaks trims to empty.
    EXPECT_EQ(PresetStore::trimmed(" \n "), "");
    EXPECT_EQ(PresetStore::trimmed("\u00e9"), "\u00e9");
}

} // namespace
} // namespace vesk
