/*
 * Tests Scanner, which lists the supported image files under a folder, along with its extension
 * tables and its format summary. Most tests build a real tree in a TempDir, call
 * Scanner::rawFiles, and compare the returned paths with an exact expected list, or check the
 * ScanError kind when the call fails. The fixture tree covers hidden names, skipped folder names
 * at any depth, links to files and folders, a dangling link and a link loop. Folder permissions
 * and a pre-stopped token cover the error paths. Because root ignores permissions, the permission
 * test runs its checks in a forked child that drops its privileges.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Engine/Library/Scanner.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Turns each returned path into its part below root. A path that does not start with root plus a
// slash fails the test without stopping it. For example, root /t/Shoot and /t/Shoot/a/b.jpg give
// "a/b.jpg".
std::vector<std::string> relativeTo(const fs::path& root, const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        const std::string text = f.native();
        const std::string prefix = root.native() + "/";
        // rfind with a start position of 0 can only match at index 0, so this is a starts-with
        // check.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        out.push_back(text.substr(prefix.size()));
    }
    return out;
}

// A tree with every case the scan must get right.
void buildFixtureTree(const test::TempDir& dir, const fs::path& root) {
    const std::vector<std::string> files = {
        "IMG_0001.ARW",
        "photo.JPG",
        "scan.Tiff",
        "IMG_2.jpg",
        "IMG_10.jpg",
        // not images, or hidden
        "IMG_0001.xmp",
        "notes.txt",
        "noextension",
        ".directory",
        "._IMG_0001.ARW",
        ".hidden.jpg",
        "trailingdot.",
        // hidden and skipped folders, at any depth
        ".thumbnails/a.jpg",
        "selects/s.jpg",
        "Rejects/r.jpg",
        "EDITED/e.jpg",
        "a/selects/z.jpg",
        "a/.cache/z.jpg",
        // folders whose names only contain a skipped name are entered
        "selects2/x.jpg",
        "my selects/y.jpg",
        // nesting
        "a/b/c/deep.CR3",
        "sub/IMG_1.jpg",
        "sub/img_1.jpg",
    };
    // write takes a name relative to the TempDir, so each root-relative name is rebased first.
    // With root dir/Shoot, "sub/IMG_1.jpg" becomes "Shoot/sub/IMG_1.jpg".
    for (const auto& f : files) dir.write((root / f).lexically_relative(dir.path()).string(), "x");
    fs::create_symlink(root / "a", root / "link-to-folder");   // a link to a folder is never entered
    fs::create_symlink(root / "a", root / "dirlink.jpg");      // ... even with an image name
    fs::create_symlink(root / "photo.JPG", root / "link.jpg"); // a link to a file is listed as itself
    // The expected list holds dangling.png, so a link with an image name is listed even when its
    // target does not exist.
    fs::create_symlink(root / "missing", root / "dangling.png");
    // An empty folder contributes no entries and causes no error.
    fs::create_directories(root / "empty");
    fs::create_symlink(root, root / "sub" / "loop"); // would loop if links were entered
}

} // namespace

// The supported table is the 22 RAW names followed by the 7 others, 29 in all, so index 22 is the
// first non-RAW entry. Every entry is lower case, and matching ignores case, as scan.Tiff shows.
// The extension is whatever follows the last dot, so "a.B.JPEG" gives "jpeg". "/x/.jpg" is not
// supported even though its extension is.
TEST(Scanner, TablesHoldTheStoredOrder) {
    ASSERT_EQ(Scanner::rawExtensionsOrdered.size(), 22u);
    ASSERT_EQ(Scanner::nonRawExtensionsOrdered.size(), 7u);
    ASSERT_EQ(Scanner::supportedExtensionsOrdered.size(), 29u);
    EXPECT_EQ(Scanner::rawExtensionsOrdered.front(), "arw");
    EXPECT_EQ(Scanner::rawExtensionsOrdered.back(), "mos");
    EXPECT_EQ(Scanner::supportedExtensionsOrdered[22], "jpg");
    EXPECT_EQ(Scanner::supportedExtensionsOrdered.back(), "png");
    EXPECT_EQ(Scanner::rawExtensions().size(), 22u);
    EXPECT_EQ(Scanner::nonRawExtensions().size(), 7u);
    EXPECT_EQ(Scanner::supportedExtensions().size(), 29u);
    for (auto e : Scanner::supportedExtensionsOrdered) {
        for (char c : e) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e;
    }
    EXPECT_TRUE(Scanner::isRawPath("/x/IMG_1.CR3"));
    EXPECT_FALSE(Scanner::isRawPath("/x/IMG_1.jpg"));
    EXPECT_TRUE(Scanner::isSupportedPath("/x/scan.Tiff"));
    EXPECT_FALSE(Scanner::isSupportedPath("/x/.jpg"));
    EXPECT_EQ(Scanner::lowerCasedExtension("/x/a.B.JPEG"), "jpeg");
    EXPECT_EQ(Scanner::lowerCasedExtension("/x/photo"), "");
}

// The expected order compares digit runs as numbers, so IMG_2 comes before IMG_10, and it ignores
// letter case, as in a, d, I, l, m, p. Hidden entries, non-images, "trailingdot." and folder links
// are absent. Skipped folder names match whatever their case (Rejects, EDITED) but only as whole
// names, so selects2 and "my selects" are entered.
TEST(Scanner, FixtureTreeScansToTheExactListInNaturalOrder) {
    test::TempDir dir;
    const fs::path root = dir / "Shoot";
    buildFixtureTree(dir, root);
    auto result = Scanner::rawFiles(root);
    ASSERT_TRUE(result) << result.error().description();
    const std::vector<std::string> expected = {
        "a/b/c/deep.CR3",   "dangling.png", "IMG_0001.ARW", "IMG_2.jpg",      "IMG_10.jpg",    "link.jpg",
        "my selects/y.jpg", "photo.JPG",    "scan.Tiff",    "selects2/x.jpg", "sub/IMG_1.jpg", "sub/img_1.jpg",
    };
    EXPECT_EQ(relativeTo(root, *result), expected);
}

// A root given with a trailing slash still yields exactly one slash between the folder and each
// file name.
TEST(Scanner, TrailingSlashOfTheRootIsNotRepeated) {
    test::TempDir dir;
    dir.write("f/a.jpg", "x");
    auto result = Scanner::rawFiles(dir / "f/");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().native(), (dir / "f").native() + "/a.jpg");
}

// The skip rules apply only to folders found during the scan, never to the root passed in.
TEST(Scanner, TheOpenedFolderItselfIsNeverSkippedByName) {
    test::TempDir dir;
    dir.write("Selects/a.jpg", "x");
    dir.write(".hidden-root/b.jpg", "x");
    auto selects = Scanner::rawFiles(dir / "Selects");
    ASSERT_TRUE(selects);
    EXPECT_EQ(selects->size(), 1u);
    auto hidden = Scanner::rawFiles(dir / ".hidden-root");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->size(), 1u);
}

// A root that is a link is followed, and the results keep the link's path rather than its
// target's.
TEST(Scanner, RootThatIsALinkToAFolderIsScanned) {
    test::TempDir dir;
    dir.write("real/a.jpg", "x");
    fs::create_symlink(dir / "real", dir / "alias");
    auto result = Scanner::rawFiles(dir / "alias");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front(), dir / "alias" / "a.jpg");
}

// A regular file, a missing path and an empty path all fail as notADirectory, and the error echoes
// the input path unchanged.
TEST(Scanner, MissingFolderOrFileIsNotADirectory) {
    test::TempDir dir;
    const fs::path file = dir.write("file.jpg", "x");
    for (const fs::path& p : {file, dir / "nothing", fs::path()}) {
        auto result = Scanner::rawFiles(p);
        ASSERT_FALSE(result) << p;
        EXPECT_EQ(result.error().kind, ScanError::Kind::notADirectory);
        EXPECT_EQ(result.error().folder, p);
    }
    EXPECT_EQ(Scanner::rawFiles(file).error().description(), "Scanner: not a readable directory: " + file.string());
}

// A folder that holds no supported file is a successful scan with an empty list, not an error.
TEST(Scanner, EmptyFolderIsAnEmptySuccess) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    dir.write("only-text/notes.txt", "x");
    for (const char* name : {"empty", "only-text"}) {
        auto result = Scanner::rawFiles(dir / name);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->empty());
    }
}

// A root that exists but cannot be listed is an error, never an empty success. Root
// ignores permissions, so as root the scan runs in a child that drops to nobody.
TEST(Scanner, UnlistableRootIsAnErrorAndUnlistableSubfoldersAreSilent) {
    // Mode 0711 lets the unprivileged child pass through the TempDir without listing it.
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0711);
    dir.write("tree/a.jpg", "x");
    dir.write("tree/locked/b.jpg", "x");
    fs::create_directories(dir / "locked-root");
    ::chmod((dir / "tree").c_str(), 0755);
    ::chmod((dir / "tree/locked").c_str(), 0);
    ::chmod((dir / "locked-root").c_str(), 0);

    // Returns 0 when the locked root fails as unreadableDirectory with EACCES, and the tree scan
    // succeeds listing only a.jpg, which means the locked subfolder was passed over without an
    // error.
    auto check = [&]() -> int {
        auto root = Scanner::rawFiles(dir / "locked-root");
        if (root || root.error().kind != ScanError::Kind::unreadableDirectory || root.error().sysErrno != EACCES)
            return 1;
        auto tree = Scanner::rawFiles(dir / "tree");
        if (!tree || tree->size() != 1 || tree->front() != dir / "tree/a.jpg") return 2;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group must be dropped first, because once the user id is no longer root, setgid
            // would be refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(check());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: root not reported unreadable, 2: sub-folder not silent, 3: setuid";
    }
    ::chmod((dir / "tree/locked").c_str(), 0755);
    ::chmod((dir / "locked-root").c_str(), 0755);
}

// With the stop already requested, the scan reports cancelled even though the folder holds an
// image.
TEST(Scanner, StoppedScanIsCancelled) {
    test::TempDir dir;
    dir.write("f/a.jpg", "x");
    std::stop_source stop;
    stop.request_stop();
    auto result = Scanner::rawFiles(dir / "f", stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ScanError::Kind::cancelled);
}

// Besides the type checks, scanning the kernel trees must succeed and list nothing. A tree that is
// absent on this system is skipped.
TEST(Scanner, KernelFileSystemsAreNotEntered) {
    EXPECT_TRUE(Scanner::isVirtualFileSystemType(0x9fa0));      // proc
    EXPECT_TRUE(Scanner::isVirtualFileSystemType(0x62656572));  // sysfs
    EXPECT_TRUE(Scanner::isVirtualFileSystemType(0x1cd1));      // devpts
    EXPECT_FALSE(Scanner::isVirtualFileSystemType(0xEF53));     // ext4
    EXPECT_FALSE(Scanner::isVirtualFileSystemType(0x01021994)); // tmpfs as such (/tmp) is allowed
    for (const char* kernelTree : {"/proc", "/sys", "/dev"}) {
        if (!fs::is_directory(kernelTree)) continue;
        auto result = Scanner::rawFiles(kernelTree);
        ASSERT_TRUE(result) << kernelTree;
        EXPECT_TRUE(result->empty()) << kernelTree;
    }
}

// The summary upper-cases up to the given count of names and adds "and N more" for the rest. The
// default shows 7 of 29, so N is 22. A count of 8 or more lists every name with no suffix. A count
// of zero or below lists none. An empty list gives an empty string.
TEST(Scanner, SupportedFormatsSummary) {
    EXPECT_EQ(Scanner::supportedFormatsSummary(), "ARW, CR3, CR2, NEF, RAF, DNG, ORF, and 22 more");
    const std::vector<std::string_view> eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
    EXPECT_EQ(Scanner::supportedFormatsSummary(eight, 7), "A, B, C, D, E, F, G, and 1 more");
    EXPECT_EQ(Scanner::supportedFormatsSummary(eight, 8), "A, B, C, D, E, F, G, H");
    EXPECT_EQ(Scanner::supportedFormatsSummary(eight, 100), "A, B, C, D, E, F, G, H");
    EXPECT_EQ(Scanner::supportedFormatsSummary(eight, 0), "and 8 more");
    EXPECT_EQ(Scanner::supportedFormatsSummary(eight, -3), "and 8 more");
    const std::vector<std::string_view> one = {"jpg"};
    EXPECT_EQ(Scanner::supportedFormatsSummary(one, 0), "and 1 more");
    EXPECT_EQ(Scanner::supportedFormatsSummary(std::vector<std::string_view>{}, 7), "");
}
