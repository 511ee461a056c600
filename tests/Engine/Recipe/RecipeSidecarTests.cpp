/*
 * Tests how a recipe is found, loaded, saved and protected on disk beside its photo. Loading reads
 * the first sidecar that exists among the current name and the older names. It refuses files that
 * are not regular, files over maxSidecarBytes, and documents whose lists exceed fixed limits.
 * Saving writes only the current name and refuses while the recipe carries a decode loss or while
 * an existing sidecar cannot be read; a failed write keeps the old bytes.
 * quarantineUnreadableSidecar moves a damaged sidecar to a timestamped backup, and
 * parseRecoveryBackupName and the recovery listings read those backups back.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Uuid.h"
#include "TestSupport/LimitedChild.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// A recipe document with the given numbers of locals, spots, operands (on the first
// local), brush strokes and points per stroke (on the first local's primary mask, or
// on its only operand when `brushAsOperand`).
Json documentWith(std::size_t locals, std::size_t spots, std::size_t operands, std::size_t strokes, std::size_t points,
                  bool brushAsOperand = false) {
    // Locals and spots come from the model, while operands and brush strokes are then added to the
    // JSON, so their numbers are exactly the arguments.
    EditRecipe recipe;
    for (std::size_t i = 0; i < locals; ++i)
        recipe.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.1, 0.1));
    for (std::size_t i = 0; i < spots; ++i) {
        recipe.spots.emplace_back(makeUuidString(), NormPoint(0.2, 0.2), 0.02, NormPoint(0.4, 0.4), SpotMode::heal);
    }
    Json doc = recipe.toJson();
    // Without locals there is no first local to carry operands or a brush, so those counts are
    // ignored.
    if (locals == 0) return doc;
    Json operand = MaskOperand(makeUuidString(), MaskSpec(RadialMask()), MaskOp::union_).toJson();
    Json& first = doc["locals"][0];
    for (std::size_t i = 0; i < operands; ++i) {
        // Each copy gets a fresh id, so the list holds distinct operands.
        operand["id"] = makeUuidString();
        first["maskOperands"].push_back(operand);
    }
    if (strokes > 0) {
        BrushMask brush;
        // Every stroke repeats the same point, `points` times, with the width and second value
        // given to BrushStroke.
        brush.strokes.assign(strokes, BrushStroke(std::vector<NormPoint>(points, NormPoint(0.5, 0.5)), 0.05, 0.5));
        Json brushSpec = MaskSpec(brush).toJson();
        if (brushAsOperand) {
            operand["spec"] = brushSpec;
            // The operand list is replaced by this single brush operand, which drops any operands
            // added above.
            first["maskOperands"] = Json::array({operand});
        } else {
            first["mask"] = brushSpec;
        }
    }
    return doc;
}

// Only the file name of the sidecar is kept, so image must lie directly in dir.
fs::path writeSidecar(const test::TempDir& dir, const fs::path& image, const Json& doc) {
    return dir.write(EditRecipe::sidecarURL(image).filename().string(), *json::encode(doc, json::Style::compact));
}

} // namespace

TEST(RecipeSidecar, NamesAndCandidates) {
    fs::path image = "/photos/IMG_0042.CR3";
    // Trace: IMG_0042.CR3 gives the current and older full-name sidecars plus one on the base name
    // IMG_0042. A name without an extension such as README yields only two candidates.
    EXPECT_EQ(EditRecipe::sidecarURL(image), "/photos/IMG_0042.CR3.vesk.json");
    EXPECT_EQ(EditRecipe::legacySidecarURL(image), "/photos/IMG_0042.CR3.tarnix.json");
    EXPECT_EQ(EditRecipe::legacyBasenameSidecarURL(image), "/photos/IMG_0042.tarnix.json");
    EXPECT_EQ(EditRecipe::sidecarCandidates(image).size(), 3u);
    EXPECT_EQ(EditRecipe::sidecarCandidates("/photos/README").size(), 2u);
}

TEST(RecipeSidecar, LoadsFromTheFirstExistingCandidate) {
    test::TempDir dir;
    fs::path image = dir / "IMG.JPG";
    // A missing sidecar is success holding no recipe, not an error.
    auto none = EditRecipe::load(image); // no sidecar: nothing, and no error
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    EditRecipe legacy;
    legacy.global.contrast = 0.25;
    // Only the base-name file exists, so its 0.25 is read.
    dir.write("IMG.tarnix.json", *legacy.encode(json::Style::pretty));
    auto fromLegacy = EditRecipe::load(image);
    ASSERT_TRUE(fromLegacy && *fromLegacy);
    EXPECT_EQ((*fromLegacy)->global.contrast, 0.25);

    EditRecipe current;
    current.global.contrast = 0.5;
    // Both the older full name and the current name now exist, and the current one, at 0.5, wins.
    dir.write("IMG.JPG.tarnix.json", *legacy.encode(json::Style::pretty));
    dir.write("IMG.JPG.vesk.json", *current.encode(json::Style::pretty));
    auto fromCurrent = EditRecipe::load(image);
    ASSERT_TRUE(fromCurrent && *fromCurrent);
    EXPECT_EQ((*fromCurrent)->global.contrast, 0.5);
}

TEST(RecipeSidecar, LoadFailures) {
    test::TempDir dir;
    fs::path image = dir / "a.jpg";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        ErrorCode code;
    };
    const fs::path sidecar = EditRecipe::sidecarURL(image);
    // Each case prepares the current-name sidecar in its own way.
    const std::vector<Case> cases = {
        {"empty file", [&] { dir.write("a.jpg.vesk.json", ""); }, ErrorCode::jsonSyntax},
        {"top level array", [&] { dir.write("a.jpg.vesk.json", "[]"); }, ErrorCode::jsonWrongType},
        {"one byte too large",
         [&] {
             // "{}" plus maxSidecarBytes - 1 spaces is maxSidecarBytes + 1 bytes, which is one
             // over the limit. The spaces keep the text valid JSON, so only its size can fail it.
             std::string big = "{}" + std::string(EditRecipe::maxSidecarBytes - 1, ' ');
             dir.write("a.jpg.vesk.json", big);
         },
         ErrorCode::fileReadTooLarge},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0); }, ErrorCode::fileNotRegular},
        {"symlink to /dev/zero", [&] { fs::create_symlink("/dev/zero", sidecar); }, ErrorCode::fileNotRegular},
    };
    for (const auto& c : cases) {
        // Removing the sidecar first means no earlier case's file, fifo or link is left in the
        // way.
        fs::remove(sidecar);
        c.prepare();
        auto r = EditRecipe::load(image);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
    }
    // Exactly at the size limit is read.
    fs::remove(sidecar);
    // "{}" plus maxSidecarBytes - 2 spaces is exactly maxSidecarBytes, which must still load.
    dir.write("a.jpg.vesk.json", "{}" + std::string(EditRecipe::maxSidecarBytes - 2, ' '));
    EXPECT_TRUE(EditRecipe::load(image));
}

TEST(RecipeSidecar, LoadLimitsHoldAtTheirValueAndRefuseOneMore) {
    test::TempDir dir;
    fs::path image = dir / "limits.dng";
    struct Case {
        std::string name;
        Json atLimit, beyond;
    };
    const std::vector<Case> cases = {
        {"locals", documentWith(512, 0, 0, 0, 0), documentWith(513, 0, 0, 0, 0)},
        {"spots", documentWith(0, 4096, 0, 0, 0), documentWith(0, 4097, 0, 0, 0)},
        {"operands", documentWith(1, 0, 8, 0, 0), documentWith(1, 0, 9, 0, 0)},
        {"strokes", documentWith(1, 0, 0, 4096, 1), documentWith(1, 0, 0, 4097, 1)},
        {"points", documentWith(1, 0, 0, 1, 16384), documentWith(1, 0, 0, 1, 16385)},
        {"operand brush strokes", documentWith(1, 0, 0, 4096, 1, true), documentWith(1, 0, 0, 4097, 1, true)},
    };
    for (const auto& c : cases) {
        writeSidecar(dir, image, c.atLimit);
        auto ok = EditRecipe::load(image);
        ASSERT_TRUE(ok) << c.name << ": " << ok.error().message;
        EXPECT_FALSE((*ok)->decodeLoss()) << c.name;
        writeSidecar(dir, image, c.beyond);
        auto refused = EditRecipe::load(image);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().code, ErrorCode::fileReadCorruptFile) << c.name;
        // The sidecar is removed so that the next case starts from an empty folder.
        fs::remove(EditRecipe::sidecarURL(image));
    }
}

TEST(RecipeSidecar, SavesPrettySortedWithoutLut) {
    test::TempDir dir;
    fs::path image = dir / "p.tif";
    EditRecipe r;
    r.global.exposureEV = 0.5;
    ASSERT_TRUE(r.save(image));
    std::string text = test::readFile(EditRecipe::sidecarURL(image));
    // The saved text equals the pretty encoder's output, with keys sorted so that crop comes
    // before deblur, and with no lut key while none is set.
    EXPECT_EQ(text, *json::encode(r.toJson(), json::Style::pretty));
    EXPECT_EQ(text.find("\"lut\""), std::string::npos);
    EXPECT_LT(text.find("\"crop\""), text.find("\"deblur\""));
    auto back = EditRecipe::load(image);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, r);
}

TEST(RecipeSidecar, ALossyRecipeRefusesToSaveAndLeavesTheFileByteIdentical) {
    test::TempDir dir;
    fs::path image = dir / "l.jpg";
    // A lens given as a string is read as one loss, while the global contrast is still read.
    const std::string original = R"({"lens": "broken", "global": {"contrast": 0.3}})";
    fs::path sidecar = dir.write("l.jpg.vesk.json", original);
    auto loaded = EditRecipe::load(image);
    ASSERT_TRUE(loaded && *loaded);
    ASSERT_TRUE((*loaded)->decodeLoss());
    EditRecipe edited = **loaded;
    edited.global.contrast = 0.9; // editing never clears the loss
    auto saved = edited.save(image);
    ASSERT_FALSE(saved);
    ASSERT_TRUE(saved.error().refusal);
    // The refusal kind is decodeLoss, and the description names the loss summary "lens: 1".
    EXPECT_EQ(saved.error().refusal->kind, PersistenceError::Kind::decodeLoss);
    EXPECT_EQ(saved.error().description(),
              "sidecar data could only be partially read (lens: 1); the original sidecar is protected from overwrite");
    // The refused save leaves the file byte for byte as it was.
    EXPECT_EQ(test::readFile(sidecar), original);
}

TEST(RecipeSidecar, AnUnreadableSidecarIsNeverOverwrittenUntilMovedAside) {
    test::TempDir dir;
    fs::path image = dir / "u.jpg";
    const std::string garbage = "{ this is not json";
    fs::path sidecar = dir.write("u.jpg.vesk.json", garbage);
    auto failed = EditRecipe::load(image);
    ASSERT_FALSE(failed);

    // An I/O-style failure is not quarantined and the file stays protected.
    EXPECT_FALSE(EditRecipe::quarantineUnreadableSidecar(image, makeError(ErrorCode::fileReadFailed, "EIO", EIO)));
    auto refused = EditRecipe().save(image);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().refusal);
    EXPECT_EQ(refused.error().refusal->kind, PersistenceError::Kind::unreadableSidecar);
    EXPECT_EQ(test::readFile(sidecar), garbage);

    // Moving the damaged file aside lifts the protection.
    auto backup = EditRecipe::quarantineUnreadableSidecar(image, failed.error());
    ASSERT_TRUE(backup);
    EXPECT_EQ(test::readFile(*backup), garbage);
    EXPECT_TRUE(EditRecipe().save(image));
}

TEST(RecipeSidecar, QuarantineNamesCollideIntoNumberedBackups) {
    test::TempDir dir;
    fs::path image = dir / "IMG.JPG";
    Error content = makeError(ErrorCode::jsonSyntax, "bad");
    std::vector<fs::path> backups;
    for (int i = 0; i < 3; ++i) {
        // Each round writes new garbage under the current name and then moves it, so the three
        // backups must get three different names.
        dir.write("IMG.JPG.vesk.json", "garbage " + std::to_string(i));
        auto backup = EditRecipe::quarantineUnreadableSidecar(image, content);
        ASSERT_TRUE(backup);
        backups.push_back(*backup);
    }
    auto first = parseRecoveryBackupName(backups[0].filename().string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sidecarName, "IMG.JPG.vesk.json");
    // A stamp of the form "%Y%m%d-%H%M%S" is 8 + 1 + 6 = 15 characters.
    EXPECT_EQ(first->timestamp.size(), 15u);
    // Within one second the later backups get "-1", "-2"; across a second boundary a new stamp.
    for (std::size_t i = 1; i < backups.size(); ++i) {
        auto parsed = parseRecoveryBackupName(backups[i].filename().string());
        ASSERT_TRUE(parsed);
        // The collision number is checked only when a backup shares the first stamp, because the
        // loop may cross a second.
        if (parsed->timestamp == first->timestamp) { EXPECT_GE(parsed->collision, 1); }
        EXPECT_EQ(test::readFile(backups[i]), "garbage " + std::to_string(i));
    }
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(image)));
    EXPECT_FALSE(EditRecipe::quarantineUnreadableSidecar(image, content)); // nothing left to move
}

// Every entry of a folder, by name.
std::set<std::string> folderNames(const fs::path& folder) {
    // Names rather than paths, so that the expected sets can be written plainly.
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

TEST(RecipeSidecar, SavingBesideAnOlderNamedSidecarLeavesItAndNeverWritesThatName) {
    for (const bool basename : {false, true}) {
        SCOPED_TRACE(basename ? "base-name legacy sidecar" : "full-name legacy sidecar");
        test::TempDir dir;
        // The photo lies in a subfolder, which dir.write creates along with the older-named file.
        const fs::path image = dir / "shoot/o.jpg";
        const fs::path legacy =
            basename ? EditRecipe::legacyBasenameSidecarURL(image) : EditRecipe::legacySidecarURL(image);
        const std::string old = R"({"global": {"contrast": 0.3}})";
        dir.write("shoot/" + legacy.filename().string(), old);
        struct stat before {};
        // The inode is taken before the save, so the test can show later that the file was not
        // replaced by a rename.
        ASSERT_EQ(::stat(legacy.c_str(), &before), 0);
        auto loaded = EditRecipe::load(image);
        ASSERT_TRUE(loaded && *loaded);

        EditRecipe edited = **loaded;
        edited.global.contrast = 0.8;
        // The save writes only the current name. The folder must then hold exactly the older file
        // and the new sidecar, with no temporary left.
        ASSERT_TRUE(edited.save(image));
        EXPECT_EQ(test::readFile(legacy), old);
        struct stat after {};
        ASSERT_EQ(::stat(legacy.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the older file was not replaced";
        EXPECT_EQ(
            folderNames(dir / "shoot"),
            (std::set<std::string>{legacy.filename().string(), EditRecipe::sidecarURL(image).filename().string()}));
        auto reread = EditRecipe::load(image);
        ASSERT_TRUE(reread && *reread);
        EXPECT_EQ((*reread)->global.contrast, 0.8) << "the current name wins from now on";
    }
}

TEST(RecipeSidecar, AnUnreadableOlderNamedSidecarBlocksTheSaveLikeTheCurrentName) {
    test::TempDir dir;
    const fs::path image = dir / "shoot/u.jpg";
    const fs::path legacy = EditRecipe::legacySidecarURL(image);
    const std::string garbage = "{ not json";
    dir.write("shoot/" + legacy.filename().string(), garbage);
    // Loading fails on the damaged older-named file.
    ASSERT_FALSE(EditRecipe::load(image));

    auto refused = EditRecipe().save(image);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().refusal);
    EXPECT_EQ(refused.error().refusal->kind, PersistenceError::Kind::unreadableSidecar);
    EXPECT_EQ(test::readFile(legacy), garbage);
    // The save is refused as for the current name. Writing the current name would be loaded first
    // and hide the damaged file.
    EXPECT_FALSE(fs::exists(EditRecipe::sidecarURL(image))) << "no current-name sidecar hides the damaged one";
}

TEST(RecipeSidecar, AFailedWriteOverASidecarKeepsItsBytesAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const fs::path image = dir / "shoot/w.jpg";
    const std::string old = R"({"global": {"contrast": 0.3}})";
    const fs::path sidecar = dir.write("shoot/w.jpg.vesk.json", old);
    EditRecipe edited;
    edited.global.contrast = 0.8;

    // The injected failure: files may not grow past a few bytes, so writing the new
    // sidecar fails part-way (EFBIG), whoever runs the test.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto result = edited.save(image);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(result);
    // A failed write is a plain write error, not a refusal.
    EXPECT_FALSE(result.error().refusal);
    EXPECT_EQ(result.error().error.code, ErrorCode::fileWriteFailed);
    EXPECT_EQ(test::readFile(sidecar), old);
    // The old bytes stay and no temporary is left in the folder.
    EXPECT_EQ(folderNames(dir / "shoot"), std::set<std::string>{"w.jpg.vesk.json"});
}

TEST(RecipeSidecar, QuarantineGivesUpCleanlyAfterItsTenthClash) {
    test::TempDir dir;
    const fs::path image = dir / "shoot/q.jpg";
    const fs::path sidecar = dir.write("shoot/q.jpg.vesk.json", "garbage");
    // Every name the quarantine can pick in the seconds around the call is taken.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> taken;
    // For every second from now - 1 to now + 3, ten names are taken: the plain stamp and the
    // suffixes -1 to -9. That is 50 files covering any second the call can fall in.
    for (std::time_t t = now - 1; t <= now + 3; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char stamp[32];
        // The stamp uses local time, in the same 15-character form the parser reads.
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        for (int n = 0; n <= 9; ++n) {
            const std::string name = n == 0 ? fmt::format("q.jpg.vesk.json.{}.bak", stamp)
                                            : fmt::format("q.jpg.vesk.json.{}-{}.bak", stamp, n);
            dir.write("shoot/" + name, "older backup");
            taken.insert(name);
        }
    }
    // With all ten names taken for its second, the quarantine gives up and reports a failure.
    EXPECT_FALSE(EditRecipe::quarantineUnreadableSidecar(image, makeError(ErrorCode::jsonSyntax, "bad")));
    EXPECT_EQ(test::readFile(sidecar), "garbage") << "the sidecar stays where it is";
    std::set<std::string> expected = taken;
    expected.insert("q.jpg.vesk.json");
    // Nothing is created or moved, and each older backup keeps its bytes.
    EXPECT_EQ(folderNames(dir / "shoot"), expected) << "nothing else was created or moved";
    for (const std::string& name : taken) EXPECT_EQ(test::readFile(dir / ("shoot/" + name)), "older backup") << name;
}

TEST(RecipeSidecar, BackupNameParser) {
    struct Case {
        const char* name;
        bool ok;
        const char* sidecar;
        const char* stamp;
        std::int64_t collision;
    };
    for (const Case& c : {
             // The accepted form is the sidecar name, a dot, the 15-character stamp, an optional
             // "-n" and ".bak". The value 12 shows that a collision number may have more than one
             // digit.
             Case{"IMG.JPG.vesk.json.20240102-030405.bak", true, "IMG.JPG.vesk.json", "20240102-030405", 0},
             Case{"IMG.JPG.vesk.json.20240102-030405-12.bak", true, "IMG.JPG.vesk.json", "20240102-030405", 12},
             Case{".20240102-030405.bak", false, "", "", 0},
             Case{"a.2024010-030405.bak", false, "", "", 0},
             Case{"a.20240102-030405-.bak", false, "", "", 0},
             Case{"a.20240102-030405-1-2.bak", false, "", "", 0},
             Case{"a.20240102-03040x.bak", false, "", "", 0},
             Case{"a.20240102-030405.bak.txt", false, "", "", 0},
             Case{"nodot20240102-030405.bak", false, "", "", 0},
         }) {
        auto parsed = parseRecoveryBackupName(c.name);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->sidecarName, c.sidecar);
        EXPECT_EQ(parsed->timestamp, c.stamp);
        EXPECT_EQ(parsed->collision, c.collision);
    }
}

TEST(RecipeSidecar, RecoveryListingPicksTheNewestUnresolvedBackup) {
    test::TempDir dir;
    fs::path a = dir / "a.jpg", b = dir / "b.jpg", c = dir / "c.CR3";
    dir.write("a.jpg.vesk.json.20240101-000000-5.bak", "");
    dir.write("a.jpg.vesk.json.20240102-000000.bak", "");
    dir.write("b.jpg.vesk.json.20240101-000000-2.bak", "");
    dir.write("b.jpg.vesk.json.20240101-000000-10.bak", "");
    dir.write("c.tarnix.json.20240101-000000.bak", "");    // a backup of the legacy basename sidecar
    dir.write(".a.jpg.vesk.json.20250101-000000.bak", ""); // hidden: ignored
    // The listing maps each photo to its newest backup. a's later date beats a higher collision on
    // an earlier date, b's collisions compare as numbers so 10 beats 2, and c's base-name backup
    // counts. The hidden file is ignored.
    auto listing = EditRecipe::unresolvedRecoveryBackups({a, b, c});
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->at(a).filename(), "a.jpg.vesk.json.20240102-000000.bak");
    EXPECT_EQ(listing->at(b).filename(), "b.jpg.vesk.json.20240101-000000-10.bak");
    EXPECT_EQ(listing->at(c).filename(), "c.tarnix.json.20240101-000000.bak");

    // After a save, c has no unresolved backup left.
    ASSERT_TRUE(EditRecipe().save(c));
    auto after = EditRecipe::unresolvedRecoveryBackup(c);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    // A photo in a folder that does not exist makes the whole listing fail.
    EXPECT_FALSE(EditRecipe::unresolvedRecoveryBackups({dir / "missing-folder/x.jpg"}));
}

// Lists count as written, before reading drops anything, and the tree a document would
// build is bounded while it is parsed: sidecars of 16 MB made of millions of tiny values
// are refused having cost little, and loading any of them stays within 256 MB.
TEST(RecipeSidecar, HugeDocumentsAreRefusedWhileParsing) {
    // The threadsafe style runs the test binary again for every EXPECT_EXIT child. That is why the
    // texts below are built inside the children.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const std::size_t size = EditRecipe::maxSidecarBytes;
    // Repeats item, with '#' replaced by a running number and a comma after each copy, for as long
    // as the text plus the tail stays within size. pop_back then removes the last comma.
    auto filled = [&](const std::string& head, const std::string& item, const std::string& tail) {
        std::string doc = head;
        for (std::size_t n = 0;; ++n) {
            std::string next = item;
            if (const auto at = next.find('#'); at != std::string::npos) next.replace(at, 1, std::to_string(n));
            if (doc.size() + next.size() + 1 + tail.size() > size) break;
            doc += next + ",";
        }
        doc.pop_back();
        return doc + tail;
    };
    // The texts are made in the child that reads them: a thread-safe death test runs the
    // test again from its start in every child, so texts made up front would be made
    // again for every check.
    struct Case {
        std::string name;
        std::function<std::string()> text;
        bool refused;
    };
    // The first three documents hold millions of tiny values and must be refused. The last one has
    // every list at its limit with four points per stroke and must decode.
    const std::vector<Case> cases = {
        {"millions of empty locals", [&] { return filled("{\"locals\":[", "{}", "]}"); }, true},
        {"millions of numbers", [&] { return filled("{\"unknown\":[", "0", "]}"); }, true},
        {"millions of empty lists", [&] { return filled("{\"unknown\":[", "[]", "]}"); }, true},
        {"every list at its limit",
         [] { return *json::encode(documentWith(512, 4096, 8, 4096, 4), json::Style::pretty); }, false},
    };
    for (const Case& c : cases) {
        // Bytes read from anywhere else (a harness's input, a preset document) take the
        // same capped parse as a sidecar. The text is made before the limit is set, as a
        // caller holds it before parsing.
        const auto decodes = [&] {
            const std::string text = c.text();
            // Exit code 3 differs from 0, so an oversized text fails the check instead of proving
            // anything.
            if (text.size() > size) std::_Exit(3); // bigger than a sidecar may be: shows nothing
            // std::size_t(256) << 20 is 268435456 bytes. The child exits 0 when the outcome
            // matches the case, 1 when it does not, and 2 for any error other than a corrupt file.
            test::exitUnderMemoryLimit(std::size_t(256) << 20, [&] {
                auto r = EditRecipe::decode(text);
                if (!r && r.error().code != ErrorCode::fileReadCorruptFile) return 2;
                return bool(r) == !c.refused ? 0 : 1;
            });
        };
        EXPECT_EXIT(decodes(), testing::ExitedWithCode(0), "") << c.name << " (decode)";
        const fs::path image = dir / (c.name + ".jpg");
        const auto loads = [&] {
            const std::string text = c.text();
            if (text.size() > size) std::_Exit(3);
            // The file is written before the limit is set, so only the load is measured.
            dir.write(EditRecipe::sidecarURL(image).filename().string(), text);
            test::exitUnderMemoryLimit(std::size_t(256) << 20, [&] {
                auto r = EditRecipe::load(image);
                if (!r && r.error().code != ErrorCode::fileReadCorruptFile) {
                    // The unexpected error's message is printed, so the failing child shows why.
                    std::fprintf(stderr, "%s\n", r.error().message.c_str());
                    return 2;
                }
                return bool(r) == !c.refused ? 0 : 1;
            });
        };
        EXPECT_EXIT(loads(), testing::ExitedWithCode(0), "") << c.name;
    }
}

// A newer version's sidecar (a higher "schemaVersion", keys this build does not know)
// used to be rewritten without those keys while still claiming the newer version. It
// reads as a loss: shown and edited in memory, never written back.
TEST(RecipeSidecar, ASidecarFromANewerVersionIsShownButNeverOverwritten) {
    test::TempDir dir;
    const fs::path image = dir / "n.jpg";
    const std::string original =
        R"({"schemaVersion": 99, "global": {"contrast": 0.3, "glowFromTheFuture": 0.5}, "hologram": {"depth": 2}})";
    const fs::path sidecar = dir.write("n.jpg.vesk.json", original);
    // Version 99 still loads. The known contrast is shown, schemaVersion is set to the current
    // one, and the loss records version 99 with zero discarded values.
    auto loaded = EditRecipe::load(image);
    ASSERT_TRUE(loaded && *loaded);
    const EditRecipe& recipe = **loaded;
    EXPECT_DOUBLE_EQ(recipe.global.contrast, 0.3) << "what this build knows is shown";
    EXPECT_EQ(recipe.schemaVersion, EditRecipe::currentSchemaVersion);
    ASSERT_TRUE(recipe.decodeLoss());
    EXPECT_EQ(recipe.decodeLoss()->newerSchemaVersion(), 99);
    EXPECT_EQ(recipe.decodeLoss()->totalDiscardedValueCount(), 0);

    EditRecipe edited = recipe;
    edited.global.contrast = 0.9;
    auto saved = edited.save(image);
    ASSERT_FALSE(saved);
    ASSERT_TRUE(saved.error().refusal);
    EXPECT_EQ(saved.error().refusal->kind, PersistenceError::Kind::decodeLoss);
    EXPECT_EQ(saved.error().description(),
              "a newer version of Vesk wrote this sidecar (schema version 99); it is protected from overwrite");
    // The save is refused as a decode loss, and the file keeps its original bytes.
    EXPECT_EQ(test::readFile(sidecar), original);

    // Our own version and older ones read as before, without a loss.
    for (const char* version : {"1", "2"}) {
        // Versions 1 and 2 load without loss.
        dir.write("n.jpg.vesk.json", std::string(R"({"schemaVersion": )") + version + "}");
        auto same = EditRecipe::load(image);
        ASSERT_TRUE(same && *same) << version;
        EXPECT_FALSE((*same)->decodeLoss()) << version;
    }
}

// A killed save leaves its temporary beside the photo; the next save into that folder
// removes our own stale ones and nothing else.
TEST(RecipeSidecar, ASaveRemovesStaleTemporariesLeftBesideThePhotos) {
    test::TempDir dir;
    const fs::path image = dir / "shoot/t.jpg";
    const fs::path stale = dir.write("shoot/.t.jpg.vesk.json.vesk-tmp-Ab12Cd", "{\"glo");
    const fs::path staleOther = dir.write("shoot/.u.jpg.vesk.json.vesk-tmp-Zz99zz", "{");
    const fs::path legacy = dir.write("shoot/.t.jpg.vesk.json.tmp-Qw34Er", "{");
    const fs::path fresh = dir.write("shoot/.v.jpg.vesk.json.vesk-tmp-Fresh1", "{");
    const fs::path foreign = dir.write("shoot/.notes.txt.tmp-Ab12Cd", "mine");
    const fs::path lookalike = dir.write("shoot/t.jpg.vesk-tmp-Ab12Cd", "not hidden");
    // Both access and modification times are set an hour back, so these files count as stale while
    // fresh stays new.
    const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    for (const fs::path& p : {stale, staleOther, legacy, foreign, lookalike}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);

    ASSERT_TRUE(EditRecipe().save(image));
    // The save removes the stale hidden temporaries of this photo and of another, including the
    // form ending in ".tmp-". It keeps the fresh one, the hidden file that belongs to no sidecar,
    // and the lookalike that is not hidden.
    EXPECT_EQ(folderNames(dir / "shoot"),
              (std::set<std::string>{"t.jpg.vesk.json", ".v.jpg.vesk.json.vesk-tmp-Fresh1", ".notes.txt.tmp-Ab12Cd",
                                     "t.jpg.vesk-tmp-Ab12Cd"}));
}
