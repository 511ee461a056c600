#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Files.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

TEST(CappedRead, ReadsUpToAndIncludingTheCap) {
    test::TempDir dir;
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
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path zeroLink = dir / "zero.json";
    fs::create_symlink("/dev/zero", zeroLink);

    struct Case {
        fs::path path;
        ErrorCode code;
    };
    for (const Case& c :
         {Case{fifo, ErrorCode::fileNotRegular}, Case{zeroLink, ErrorCode::fileNotRegular},
          Case{dir.path(), ErrorCode::fileNotRegular}, Case{dir / "missing", ErrorCode::fileNoSuchFile}}) {
        auto r = files::readRegularFileCapped(c.path, 1024);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, c.code) << c.path;
    }
}

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    auto path = dir / "doc.json";
    ASSERT_TRUE(files::writeFileAtomically(path, "one"));
    ASSERT_TRUE(files::writeFileAtomically(path, "two", 0600));
    EXPECT_EQ(test::readFile(path), "two");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2); // doc.json and the test's home folder
}

TEST(AtomicWrite, NeverWritesThroughAPlantedSymlink) {
    test::TempDir dir;
    auto victim = dir.write("victim.txt", "precious");
    auto path = dir / "doc.json";
    fs::create_symlink(victim, path);
    ASSERT_TRUE(files::writeFileAtomically(path, "new"));
    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(test::readFile(path), "new");
}

TEST(AtomicWrite, FailsInAMissingFolder) {
    test::TempDir dir;
    auto r = files::writeFileAtomically(dir / "no/such/folder/doc.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::fileWriteFailed);
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    test::TempDir dir;
    auto a = dir.write("a", "A");
    auto b = dir.write("b", "B");
    auto blocked = files::renameNoReplace(a, b);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, ErrorCode::fileExists);
    EXPECT_EQ(test::readFile(b), "B");
    ASSERT_TRUE(files::renameNoReplace(a, dir / "c"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(test::readFile(dir / "c"), "A");
}
