/*
 * Tests of FileSystemContentToken, the guarded FileSystemItem::removeIfStable and
 * DerivedCacheDisposalToken on real items in a temporary folder. A content token records either a
 * directory's SHA-256 digest or a regular file's bytes and later checks an item against it.
 * removeIfStable takes an identity taken earlier and an optional token, and removes the item only
 * when they still hold. A disposal token captures a derived-cache tree entry by entry and later
 * removes it only while it still matches. modelStoreTestHooks is used to watch the removal order,
 * to report a different device and to inject errors.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "Engine/Models/ContentToken.h"
#include "Engine/Models/DerivedCacheDisposal.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using Token = FileSystemContentToken;
using namespace test;

TEST(ContentToken, CaptureMatchAndCasesNeverEqual) {
    vesk::test::TempDir temp;
    makePackage(temp / "dir");
    writeFile(temp / "file", "bytes");
    // capture picks the case from the item: a directory yields its digest token and a regular file
    // yields its bytes, as the checks below expect.
    const auto dirToken = Token::capture((temp / "dir").string(), identityOf(temp / "dir"));
    const auto fileToken = Token::capture((temp / "file").string(), identityOf(temp / "file"));
    EXPECT_EQ(dirToken, Token::directorySHA256(digest(temp / "dir")));
    EXPECT_EQ(fileToken, Token::regularData("bytes"));
    // The case is part of equality, so the same text in the two cases gives unequal tokens.
    EXPECT_NE(Token::directorySHA256("x"), Token::regularData("x"));
    EXPECT_TRUE(dirToken.matches((temp / "dir").string(), identityOf(temp / "dir")));
    // A file token checked against the directory's identity gives false instead of an error.
    EXPECT_FALSE(fileToken.matches((temp / "file").string(), identityOf(temp / "dir")));
    // The token's case decides how the item is read: a mismatched kind is the read's error.
    const auto wrong = outcomeOf([&] { Token::regularData("x").matches((temp / "dir").string(), identityOf(temp / "dir")); });
    EXPECT_EQ(wrong.kind, E::Kind::unsafeItem);
    EXPECT_NE(wrong.text.find("65536 bytes"), std::string::npos);
    // capture refuses a symbolic link, and its text names the two kinds it accepts.
    fs::create_symlink(temp / "file", temp / "link");
    const auto link = outcomeOf([&] { Token::capture((temp / "link").string(), identityOf(temp / "link")); });
    EXPECT_EQ(link.text, "Unsafe model item at " + (temp / "link").string() + "; expected a directory or regular file.");
}

// The guarded removal: what it removes and what it leaves.
TEST(GuardedRemoval, Table) {
    vesk::test::TempDir temp;
    // Each case makes an item, may build a token from it, may change the item after its identity
    // was taken, and says whether removeIfStable should remove it.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<std::optional<Token>(const fs::path&)> token;
        std::function<void(const fs::path&)> changeAfterIdentity;
        bool removed;
    };
    // A file goes without a token or with a matching one, while a directory needs its digest; a
    // link, a changed directory, a mismatched token and a replaced file are all kept.
    const Case cases[] = {
        {"file without token", [](const fs::path& p) { writeFile(p, "x"); }, [](const fs::path&) { return std::nullopt; },
         nullptr, true},
        {"file with matching token", [](const fs::path& p) { writeFile(p, "x"); },
         [](const fs::path&) { return Token::regularData("x"); }, nullptr, true},
        {"file with other token", [](const fs::path& p) { writeFile(p, "x"); },
         [](const fs::path&) { return Token::regularData("y"); }, nullptr, false},
        {"directory without token", [](const fs::path& p) { makePackage(p); }, [](const fs::path&) { return std::nullopt; },
         nullptr, false},
        {"directory with its digest", [](const fs::path& p) { makePackage(p); },
         [](const fs::path& p) { return Token::directorySHA256(digest(p)); }, nullptr, true},
        {"directory changed after its digest", [](const fs::path& p) { makePackage(p); },
         [](const fs::path& p) { return Token::directorySHA256(digest(p)); },
         [](const fs::path& p) { writeFile(p / "extra", "e"); }, false},
        {"directory with a data token", [](const fs::path& p) { makePackage(p); },
         [](const fs::path&) { return Token::regularData("x"); }, nullptr, false},
        {"link", [](const fs::path& p) { fs::create_symlink("/", p); }, [](const fs::path&) { return std::nullopt; },
         nullptr, false},
        {"replaced by another file",
         [](const fs::path& p) { writeFile(p, "x"); }, [](const fs::path&) { return std::nullopt; },
         [](const fs::path& p) {
             // The file is deleted and a new one with the same bytes is renamed in, so the content
             // matches but the identity differs; the hard link kept below stops the old inode from
             // being reused.
             fs::remove(p);
             writeFile(p.string() + ".tmp", "x");
             fs::rename(p.string() + ".tmp", p);
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path item = temp / ("item" + std::to_string(n++));
        c.make(item);
        const auto identity = identityOf(item);
        const auto token = c.token(item);
        // Keep a second name so a replaced inode is not reused.
        if (identity.kind == FileSystemItemKind::regularFile) fs::create_hard_link(item, item.string() + ".keep");
        if (c.changeAfterIdentity) c.changeAfterIdentity(item);
        // Called without outcomeOf, so an error thrown here would fail the test; a refusal only
        // leaves the item in place.
        FileSystemItem::removeIfStable(item.string(), identity, token);
        // symlink_status looks at the item itself, so the link case, whose target is /, is judged
        // by the link and not by its target.
        EXPECT_EQ(!fs::exists(fs::symlink_status(item)), c.removed) << c.name;
    }
    // Nothing there: nothing happens, nothing is reported.
    FileSystemItem::removeIfStable((temp / "missing").string(), {}, std::nullopt);
}

TEST(DerivedCacheDisposal, RemovesItemByItemDeepestFirst) {
    vesk::test::TempDir temp;
    const fs::path root = temp / "cache";
    writeFile(root / "a/x", "1");
    writeFile(root / "a/y", "2");
    writeFile(root / "b/z", "3");
    fs::create_symlink(temp / "outside", root / "link");
    writeFile(temp / "outside", "keep");
    // capture walks the tree once; the entries come in path order, each directory before its
    // contents.
    const auto token = DerivedCacheDisposalToken::capture(root.string());
    std::vector<std::string> order;
    for (const auto& e : token.entries()) order.push_back(e.relativePath);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a/x", "a/y", "b", "b/z", "link"}));
    HookReset reset;
    std::vector<std::string> removed;
    modelStoreTestHooks().failCall = [&](std::string_view call, const std::string& path) {
        // The hook sees each unlink and rmdir with its full path; returning 0 injects nothing, so
        // the calls go ahead and the tree really goes.
        if (call == "unlink" || call == "rmdir") removed.push_back(path.substr(root.string().size() + 1));
        return 0;
    };
    token.removeIfStable(root.string());
    // Deepest first: the depth-two files, then the depth-one entries in captured order, so each
    // directory is empty when removed; the link is unlinked rather than followed, which leaves the
    // outside file.
    EXPECT_EQ(removed, (std::vector<std::string>{"a/x", "a/y", "b/z", "a", "b", "link"}));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(readAll(temp / "outside"), "keep");
}

TEST(DerivedCacheDisposal, EmptyDirectoryAndRefusals) {
    vesk::test::TempDir temp;
    fs::create_directories(temp / "empty");
    const auto token = DerivedCacheDisposalToken::capture((temp / "empty").string());
    // An empty directory captures no entries, yet removeIfStable still removes the root.
    EXPECT_TRUE(token.entries().empty());
    token.removeIfStable((temp / "empty").string());
    EXPECT_FALSE(fs::exists(temp / "empty"));

    fs::create_directories(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "linked");
    // A root that is a symbolic link is refused at capture.
    EXPECT_EQ(outcomeOf([&] { DerivedCacheDisposalToken::capture((temp / "linked").string()); }).text,
              "Unsafe model item at " + (temp / "linked").string() + "; expected a non-symlink derived-cache directory.");

    HookReset reset;
    writeFile(temp / "mounted/m/f", "x");
    // The hook reports a different device for entry m only, so capture refuses that entry as one
    // on another file system.
    modelStoreTestHooks().walkDevice = [](const std::string& rel) -> std::optional<std::uint64_t> {
        if (rel == "m") return 99;
        return std::nullopt;
    };
    EXPECT_EQ(outcomeOf([&] { DerivedCacheDisposalToken::capture((temp / "mounted").string()); }).text,
              "Unsafe model item at " + (temp / "mounted/m").string() + "; expected a same-filesystem derived-cache entry.");
}

TEST(DerivedCacheDisposal, ChangesStopTheRemoval) {
    vesk::test::TempDir temp;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool anythingRemoved;
    };
    // touchLater changes a timestamp and writing d/new adds an entry; either makes the tree differ
    // from the capture, and the test expects nothing removed, not even g, which was left alone.
    const Case cases[] = {
        {"touched", [](const fs::path& r) { touchLater(r / "d/f"); }, false},
        {"added", [](const fs::path& r) { writeFile(r / "d/new", "n"); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = temp / ("c" + std::to_string(n++));
        writeFile(root / "d/f", "x");
        writeFile(root / "g", "y");
        const auto token = DerivedCacheDisposalToken::capture(root.string());
        c.change(root);
        token.removeIfStable(root.string());
        EXPECT_TRUE(fs::exists(root / "d/f")) << c.name;
        EXPECT_TRUE(fs::exists(root / "g")) << c.name;
    }
    // A removal refused part-way (injected EACCES): what went before stays removed.
    const fs::path root = temp / "partial";
    writeFile(root / "a", "1");
    writeFile(root / "b", "2");
    writeFile(root / "c", "3");
    const auto token = DerivedCacheDisposalToken::capture(root.string());
    HookReset reset;
    modelStoreTestHooks().failCall = [&](std::string_view call, const std::string& path) {
        // Only the unlink of b fails, with EACCES.
        return call == "unlink" && path == (root / "b").string() ? EACCES : 0;
    };
    // Called without outcomeOf, so the refusal must not be thrown; a is already gone, removal
    // stops at b, and c stays.
    token.removeIfStable(root.string());
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(fs::exists(root / "b"));
    EXPECT_TRUE(fs::exists(root / "c"));
}

} // namespace
} // namespace vesk::models
