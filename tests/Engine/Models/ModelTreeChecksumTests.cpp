/*
 * Checks ModelTreeChecksum: a SHA-256 over a directory tree's relative names and file contents,
 * the byte order of its inventory, and each refusal with its exact text. The refusal cases use
 * modelStoreTestHooks(): afterFirstWalk changes the tree between the walk and the reads,
 * walkDevice fakes a device number, and failCall fails a named call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "Engine/Models/ModelTreeChecksum.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

TEST(ModelTreeChecksum, WorkedExample) {
    vesk::test::TempDir temp;
    writeFile(temp / "root/d/x", "hi");
    // The expected digest is for a tree holding one file, d/x, containing "hi".
    EXPECT_EQ(digest(temp / "root"), "7a185aa94cce8364628362a01410dfe949310b64370d6834f9347b7037036c24");
    // The root's own name, place and a trailing slash do not matter.
    writeFile(temp / "other/place/d/x", "hi");
    // The second tree has the same relative names and contents under a different root name and
    // location, and is given with a trailing slash, so only what lies below the root goes into the
    // digest.
    EXPECT_EQ(ModelTreeChecksum::sha256((temp / "other/place").string() + "/"), digest(temp / "root"));
}

TEST(ModelTreeChecksum, OneEmptyFileIsEnoughAndNamesMatterButMetadataDoesNot) {
    vesk::test::TempDir temp;
    writeFile(temp / "t/empty", "");
    const std::string base = digest(temp / "t");
    // The digest is 64 characters, the hex form of 32 bytes.
    EXPECT_EQ(base.size(), 64u);
    ::chmod((temp / "t/empty").c_str(), 0600);
    touchLater(temp / "t/empty");
    // Changing the file's mode and modification time leaves the digest unchanged; renaming it to a
    // name that differs only in case changes it.
    EXPECT_EQ(digest(temp / "t"), base);
    fs::rename(temp / "t/empty", temp / "t/Empty");
    EXPECT_NE(digest(temp / "t"), base);
}

// The inventory lists directories as well as files, and sorts whole relative paths by bytes, not
// component by component. '.' (0x2E) and '-' (0x2D) sort before '/' (0x2F), so "a.txt" comes
// before "a/x", and "a-b" before "a/c".
TEST(ModelTreeChecksum, EntriesSortByBytes) {
    vesk::test::TempDir temp;
    struct Case {
        std::vector<std::string> files; // a trailing "/" makes a directory
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{"a/x", "a.txt"}, {"a", "a.txt", "a/x"}},
        {{"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        {{"\xC3\xA9", "z", "Z"}, {"Z", "z", "\xC3\xA9"}},
        {{".hidden", "visible", "a-b", "a/c"}, {".hidden", "a", "a-b", "a/c", "visible"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = temp / ("case" + std::to_string(n++));
        fs::create_directories(root);
        // Each file holds its own name as content.
        for (const auto& f : c.files) writeFile(root / f, f);
        std::vector<std::string> order;
        for (const auto& entry : ModelTreeChecksum::inventory(root.string()).entries) order.push_back(entry.relativePath);
        EXPECT_EQ(order, c.order);
    }
}

// Trees the digest refuses, with the exact text of each refusal.
TEST(ModelTreeChecksum, RefusalTable) {
    vesk::test::TempDir temp;
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& root)> make; // answers the path handed to the digest
        std::function<std::string(const fs::path& root)> text;
        std::function<void(const fs::path& root)> hooks = nullptr;
    };
    // Builds the expected text of an unsafe-item refusal for a path and a description.
    auto unsafe = [](const fs::path& p, const char* expected) {
        return "Unsafe model item at " + p.string() + "; expected " + expected + ".";
    };
    const Case cases[] = {
        {"link inside",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             fs::create_symlink(r / "f", r / "l");
             return r;
         },
         [&](const fs::path& r) { return unsafe(r / "l", "no symbolic links"); }},
        {"root is a link",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             // The link to the root sits beside it, and the link's path is what goes to the
             // digest.
             fs::create_directory_symlink(r, r.string() + "-link");
             return fs::path(r.string() + "-link");
         },
         [&](const fs::path& r) { return unsafe(r.string() + "-link", "a non-symlink directory"); }},
        {"fifo",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             ::mkfifo((r / "p").c_str(), 0600);
             return r;
         },
         [&](const fs::path& r) { return unsafe(r / "p", "only directories and regular files"); }},
        {"empty tree",
         [](const fs::path& r) {
             // A tree of directories only, with no files, is refused, and the refusal names the
             // root.
             fs::create_directories(r / "only/dirs");
             return r;
         },
         [](const fs::path& r) { return "The model tree contains no regular files: " + r.string() + "."; }},
        {"nested mount",
         [](const fs::path& r) {
             writeFile(r / "sub/f", "x");
             return r;
         },
         [&](const fs::path& r) { return unsafe(r / "sub", "no nested filesystem mounts"); },
         [](const fs::path&) {
             // Only "sub" is given a device number different from the root's, as if a filesystem
             // were mounted there; nullopt leaves every other entry's real value.
             modelStoreTestHooks().walkDevice = [](const std::string& relative) -> std::optional<std::uint64_t> {
                 if (relative == "sub") return 0xFFFF'0000'0000'0001ull;
                 return std::nullopt;
             };
         }},
        {"appended between walk and read",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             return r;
         },
         [](const fs::path& r) { return "The model tree changed while it was being verified: " + (r / "f").string() + "."; },
         [](const fs::path& r) {
             // The file grows after it has been listed but before it is read, so the size recorded
             // in the walk no longer fits what is read.
             modelStoreTestHooks().afterFirstWalk = [r](const std::string&) { appendFile(r / "f", "more"); };
         }},
        {"replaced by a link",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             writeFile(r / "g", "y");
             return r;
         },
         [](const fs::path& r) {
             return "open failed for " + (r / "f").string() + ": " + std::strerror(ELOOP);
         },
         [](const fs::path& r) {
             // The file is replaced by a link between the walk and the read; the expected ELOOP
             // shows the read's open does not follow the link.
             modelStoreTestHooks().afterFirstWalk = [r](const std::string&) {
                 fs::remove(r / "f");
                 fs::create_symlink(r / "g", r / "f");
             };
         }},
        {"FIFO swapped in between walk and read: refused, never waited on",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             return r;
         },
         [&](const fs::path& r) { return unsafe(r / "f", "a regular file"); },
         [](const fs::path& r) {
             // A FIFO put in place of the file must be refused as not a regular file; opening it
             // for reading with no writer could otherwise block.
             modelStoreTestHooks().afterFirstWalk = [r](const std::string&) {
                 fs::remove(r / "f");
                 ::mkfifo((r / "f").c_str(), 0600);
             };
         }},
        {"item added after the walk",
         [](const fs::path& r) {
             writeFile(r / "f", "x");
             return r;
         },
         [](const fs::path& r) { return "The model tree changed while it was being verified: " + r.string() + "."; },
         [](const fs::path& r) { modelStoreTestHooks().afterFirstWalk = [r](const std::string&) { writeFile(r / "new", "n"); }; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        HookReset reset;
        const fs::path root = temp / ("tree" + std::to_string(n++));
        fs::create_directories(root);
        const fs::path given = c.make(root);
        if (c.hooks) c.hooks(root);
        const auto out = outcomeOf([&] { ModelTreeChecksum::sha256(given.string()); });
        EXPECT_TRUE(out.threw) << c.name;
        EXPECT_EQ(out.text, c.text(root)) << c.name;
    }
}

TEST(ModelTreeChecksum, ALookupFailureOfTheRootNamesItAsGiven) {
    vesk::test::TempDir temp;
    writeFile(temp / "file", "x");
    // The path goes through a regular file, so lstat fails with ENOTDIR, and the message repeats
    // the path exactly as given, "/./" and trailing slash included.
    const std::string given = (temp / "file").string() + "/./root/";
    const auto out = outcomeOf([&] { ModelTreeChecksum::sha256(given); });
    EXPECT_EQ(out.posixErrno, ENOTDIR);
    EXPECT_EQ(out.text, "lstat failed for " + given + ": " + std::strerror(ENOTDIR));
}

TEST(ModelTreeChecksum, AnUnreadableSubdirectoryPassesTheWalksErrorOn) {
    vesk::test::TempDir temp;
    HookReset reset;
    writeFile(temp / "t/sub/f", "x");
    const std::string sub = (temp / "t/sub").string();
    // Only opening the subdirectory fails, so the walk's EACCES comes out unchanged, naming that
    // subdirectory and the operation.
    modelStoreTestHooks().failCall = [sub](std::string_view call, const std::string& path) {
        return call == "open directory" && path == sub ? EACCES : 0;
    };
    const auto out = outcomeOf([&] { digest(temp / "t"); });
    EXPECT_EQ(out.posixErrno, EACCES);
    EXPECT_EQ(out.text, "open directory failed for " + sub + ": " + std::strerror(EACCES));
}

} // namespace
} // namespace vesk::models
