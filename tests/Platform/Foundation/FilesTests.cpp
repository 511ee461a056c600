/*
 * Tests the files layer: capped reads that accept only regular files, atomic writes through a
 * hidden temporary, renames that refuse to replace an existing name, sweeping of stale
 * temporaries, and appending lines to a private file. Most cases build a hostile setup in a
 * TempDir, such as a FIFO, a symlink to a device or to another file, or control characters in
 * names. They check both the error code and that nothing beyond the intended file changed. The
 * rename checks run twice, once directly and once under a filter that makes the kernel refuse
 * RENAME_NOREPLACE.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <set>
#include <vector>
#include <unistd.h>

#include "Platform/Foundation/Files.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WithoutExclusiveRename.h"

using namespace vesk;
namespace fs = std::filesystem;

TEST(CappedRead, ReadsUpToAndIncludingTheCap) {
    test::TempDir dir;
    // With 100 bytes on disk, a cap of 100 succeeds and a cap of 99 fails: the cap includes its
    // own value.
    auto path = dir.write("a.json", std::string(100, 'x'));
    auto ok = files::readRegularFileCapped(path, 100);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 100u);
    auto tooLarge = files::readRegularFileCapped(path, 99);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, ErrorCode::fileReadTooLarge);
}

TEST(CappedRead, RefusesWhatIsNotARegularFileWithoutBlocking) {
    test::TempDir dir;
    fs::path fifo = dir / "pipe";
    // Opening a FIFO with no writer for reading would block; getting fileNotRegular shows the type
    // is refused before any read waits.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path zeroLink = dir / "zero.json";
    // A .json name linked to an endless character device: the check goes by the target's type, not
    // by the name.
    fs::create_symlink("/dev/zero", zeroLink);

    struct Case {
        fs::path path;
        ErrorCode code;
    };
    for (const Case& c :
         {Case{fifo, ErrorCode::fileNotRegular}, Case{zeroLink, ErrorCode::fileNotRegular},
          Case{dir.path(), ErrorCode::fileNotRegular}, Case{dir / "missing", ErrorCode::fileNoSuchFile}}) {
        // The directory itself is also refused as not regular; only the missing path gives
        // fileNoSuchFile.
        auto r = files::readRegularFileCapped(c.path, 1024);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, c.code) << c.path;
    }
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    auto path = dir / "doc.json";
    ASSERT_TRUE(files::writeFileAtomically(path, "one"));
    // The second write replaces the first and applies the given mode 0600, checked below.
    ASSERT_TRUE(files::writeFileAtomically(path, "two", 0600));
    EXPECT_EQ(test::readFile(path), "two");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    // Counting entries shows that no temporary is left beside the written file.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2); // doc.json and the test's home folder
}

TEST(AtomicWrite, NeverWritesThroughAPlantedSymlink) {
    test::TempDir dir;
    auto victim = dir.write("victim.txt", "precious");
    auto path = dir / "doc.json";
    // doc.json starts as a symlink to victim. The write replaces the link itself instead of
    // writing through it, so victim keeps its text and the path becomes a regular file.
    fs::create_symlink(victim, path);
    ASSERT_TRUE(files::writeFileAtomically(path, "new"));
    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(test::readFile(path), "new");
}

TEST(AtomicWrite, FailsInAMissingFolder) {
    test::TempDir dir;
    // The missing parent folders are not created; the failure comes back as fileWriteFailed.
    auto r = files::writeFileAtomically(dir / "no/such/folder/doc.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::fileWriteFailed);
}

// Also where the file system refuses RENAME_NOREPLACE (NFS, FUSE, ecryptfs), and relative
// to a folder descriptor.
TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    // Each pass makes a fresh TempDir, so both passes start from the same files.
    for (const bool exclusiveRename : {true, false}) {
        SCOPED_TRACE(exclusiveRename ? "with RENAME_NOREPLACE" : "without RENAME_NOREPLACE");
        test::TempDir dir;
        auto a = dir.write("a", "A");
        auto b = dir.write("b", "B");
        dir.write("sub/d", "D");
        // A descriptor for sub lets renameNoReplaceAt be checked with names relative to a folder
        // as well as with AT_FDCWD.
        const int sub = ::open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(sub, 0);
        auto moves = [&] {
            if (!exclusiveRename) {
                // The filter is in place: the kernel call itself is refused as there.
                errno = 0;
                // Probe: under the filter, renameat2 with RENAME_NOREPLACE fails with EINVAL, so
                // the calls below take the path used on file systems that refuse the flag.
                EXPECT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, (dir / "x").c_str(), RENAME_NOREPLACE), -1);
                EXPECT_EQ(errno, EINVAL);
            }
            // b exists, so the move fails with fileExists and both files keep their contents.
            auto blocked = files::renameNoReplace(a, b);
            ASSERT_FALSE(blocked);
            EXPECT_EQ(blocked.error().code, ErrorCode::fileExists);
            EXPECT_EQ(test::readFile(b), "B");
            EXPECT_EQ(test::readFile(a), "A");
            ASSERT_TRUE(files::renameNoReplace(a, dir / "c"));
            EXPECT_FALSE(fs::exists(a));
            EXPECT_EQ(test::readFile(dir / "c"), "A");
            // A link count of 1 shows that c is left as the only name for the moved data.
            EXPECT_EQ(fs::hard_link_count(dir / "c"), 1u);
            // The source is relative to the sub descriptor, and the target is an absolute path
            // with AT_FDCWD; the target exists, so this is refused.
            auto blockedAt = files::renameNoReplaceAt(sub, "d", AT_FDCWD, dir / "c");
            ASSERT_FALSE(blockedAt);
            EXPECT_EQ(blockedAt.error().code, ErrorCode::fileExists);
            ASSERT_TRUE(files::renameNoReplaceAt(sub, "d", sub, "e"));
            EXPECT_FALSE(fs::exists(dir / "sub/d"));
            EXPECT_EQ(test::readFile(dir / "sub/e"), "D");
        };
        // In the second pass moves runs under runWithoutExclusiveRename; if that reports no filter
        // could be set up, the test is skipped.
        if (exclusiveRename)
            moves();
        else if (!test::runWithoutExclusiveRename(moves))
            GTEST_SKIP() << "no seccomp filter here to stand in for such a file system";
        ::close(sub);
    }
}

// Paths come from outside; a message that names one must not carry its control
// characters (an ESC sequence for the terminal, a newline forging a log line).
TEST(FileMessages, PathsAreEscapedWhereTheFileLayerNamesThem) {
    test::TempDir dir;
    // The name holds an ESC sequence, a newline and a DEL byte, and it is created as a real file.
    const std::string hostile = "evil\x1b[31mred\nforged: line\x7f.json";
    // 64 bytes against the cap of 10 below, so this read fails as too large with a message that
    // names the path.
    const fs::path big = dir.write(hostile, std::string(64, 'x'));
    const fs::path folder = dir / ("folder\x1b" "x");
    fs::create_directory(folder);
    std::vector<Error> errors;
    // The four errors come from a missing file, a file over the cap, a folder, and a write into a
    // missing folder.
    errors.push_back(files::readRegularFileCapped(dir / ("missing\n\x1b.json"), 10).error());
    errors.push_back(files::readRegularFileCapped(big, 10).error());
    errors.push_back(files::readRegularFileCapped(folder, 10).error());
    errors.push_back(files::writeFileAtomically(dir / "no folder\x1b/x.json", "{}").error());
    for (const Error& e : errors) {
        EXPECT_EQ(e.message.find('\x1b'), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find('\x7f'), std::string::npos) << e.message;
    }
    // Each control byte shows up as a backslash escape, \x with two lowercase hex digits or \n, in
    // the same form escapedText produces.
    EXPECT_NE(errors[1].message.find("evil\\x1b[31mred\\nforged: line\\x7f.json"), std::string::npos) << errors[1].message;
    EXPECT_NE(errors[2].message.find("folder\\x1bx"), std::string::npos) << errors[2].message;
}

TEST(AtomicWrite, TemporariesAreRecognisableByName) {
    test::TempDir dir;
    // A temporary's name is a dot, the target's name, ".vesk-tmp-" and exactly six letters or
    // digits. The rejected names each break one part: no dot, the older ".tmp-" form, five or
    // seven characters, a dash, or no target name.
    EXPECT_TRUE(files::isAtomicWriteTemporary(".recent-folders.json.vesk-tmp-aB3dE9"));
    EXPECT_TRUE(files::isAtomicWriteTemporary(".x.vesk-tmp-000000"));
    for (const char* other : {"recent-folders.json.vesk-tmp-aB3dE9", ".recent-folders.json.tmp-aB3dE9",
                              ".x.vesk-tmp-aB3dE", ".x.vesk-tmp-aB3dE9x", ".x.vesk-tmp-aB3-E9", ".vesk-tmp-aB3dE9"}) {
        EXPECT_FALSE(files::isAtomicWriteTemporary(other)) << other;
    }
    // A name that is already as long as a name may be still gets a temporary.
    const fs::path longName = dir / (std::string(250, 'n') + ".json");
    ASSERT_TRUE(files::writeFileAtomically(longName, "{}"));
    EXPECT_EQ(test::readFile(longName), "{}");
}

// Fifty kills during saving left their temporaries behind. Stale ones of ours (by
// name, type, owner and age) go; another writer's live temporary, other programs'
// files and our older version's temporaries of other files stay.
TEST(AtomicWrite, StaleTemporariesAreRemovedAndNothingElse) {
    test::TempDir dir;
    // An hour back counts as stale; "Live01", stamped now, stands for a writer still at work and
    // must survive.
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    auto aged = [&](const std::string& name, std::time_t when) {
        const fs::path p = dir.write("shoot/" + name, "partial");
        const timespec times[2] = {{when, 0}, {when, 0}};
        // AT_SYMLINK_NOFOLLOW sets the times on the entry itself.
        EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return p;
    };
    aged(".recent-folders.json.vesk-tmp-Ab12Cd", hourAgo);
    aged(".recent-folders.json.tmp-Ab12Cd", hourAgo);              // our earlier writer, same file
    aged(".preferences.json.tmp-Ab12Cd", hourAgo);                 // earlier writer, another file: unknown owner
    aged(".recent-folders.json.vesk-tmp-Live01", std::time(nullptr)); // a writer at work
    aged("notes.vesk-tmp-Ab12Cd", hourAgo);                         // not hidden: not ours
    aged(".draft.tmp", hourAgo);
    // A folder and a symlink whose names match the pattern are kept, because only regular files
    // are removed.
    fs::create_directory(dir / "shoot/.folder.vesk-tmp-Ab12Cd");
    fs::create_symlink("/etc/hostname", dir / "shoot/.link.vesk-tmp-Ab12Cd");

    // Exactly two go: the stale vesk-tmp temporary of recent-folders.json and the older ".tmp-"
    // form for the same file. The older form for another file stays, as its owner is unknown.
    EXPECT_EQ(files::removeStaleTemporaries(dir / "shoot", dir / "shoot/recent-folders.json"), 2u);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "shoot")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".preferences.json.tmp-Ab12Cd", ".recent-folders.json.vesk-tmp-Live01",
                                            "notes.vesk-tmp-Ab12Cd", ".draft.tmp", ".folder.vesk-tmp-Ab12Cd",
                                            ".link.vesk-tmp-Ab12Cd"}));

    // The writer sweeps by itself after writing into the folder.
    test::TempDir other;
    const fs::path left = other.write(".recent-folders.json.vesk-tmp-Zz99zz", "[");
    const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, 0), 0);
    // Writing recent-folders.json sweeps the hour-old temporary beside it without any separate
    // call.
    ASSERT_TRUE(files::writeFileAtomically(other / "recent-folders.json", "[]"));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(test::readFile(other / "recent-folders.json"), "[]");
}

TEST(AppendPrivateLine, AppendsLinesToAPrivateFileAndNeverThroughALink) {
    test::TempDir dir;
    const auto report = dir / "report.txt";
    // Each call adds the text plus a newline; the file is created with mode 0600.
    EXPECT_TRUE(files::appendPrivateLine(report, "signed-out"));
    EXPECT_TRUE(files::appendPrivateLine(report, "signed-in a@example.com"));
    EXPECT_EQ(test::readFile(report), "signed-out\nsigned-in a@example.com\n");
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto target = dir / "target.txt";
    const auto link = dir / "link.txt";
    fs::create_symlink(target, link);
    // A symlink at the path is refused, and the file it points to is never created.
    EXPECT_FALSE(files::appendPrivateLine(link, "x"));
    EXPECT_FALSE(fs::exists(target));
    // A FIFO nobody reads is not waited on.
    const auto fifo = dir / "fifo";
    // Created with mode 0600 like the report, so only its type differs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(files::appendPrivateLine(fifo, "x"));
}
