/*
 * Tests of AtomicItemTransaction's commit, rollback and discardReplacedItem on real directories in
 * a temporary folder. Each case builds a staging package and, when a previous item is wanted, a
 * destination package. It records their identities with identityOf and passes them to commit with
 * an optional content token. With no previous identity the commit moves staging to the destination
 * and reports mode installed; with one it swaps the two and reports exchanged. After an exchange
 * the previous item sits at the staging path, where rollback and discardReplacedItem act on it.
 * Refusals are read through outcomeOf, and some cases inject failures or races through
 * modelStoreTestHooks.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <linux/fs.h>

#include "Engine/Models/AtomicItemTransaction.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using T = AtomicItemTransaction;
using Token = FileSystemContentToken;
using namespace test;

// The new item's path and the path it is committed to; both lie under the same base folder.
struct Pair {
    fs::path staging, destination;
};

// Always makes the staging package with content new, and the destination with content old only
// when withDestination is set, so false sets up the exclusive case with nothing at the
// destination.
Pair makePair(const fs::path& base, bool withDestination) {
    Pair p{base / "staging", base / "dest"};
    makePackage(p.staging, "new");
    if (withDestination) makePackage(p.destination, "old");
    return p;
}

TEST(AtomicItemTransaction, ExclusiveCommitAndItsRollback) {
    vesk::test::TempDir temp;
    const auto p = makePair(temp.path(), false);
    const auto staged = identityOf(p.staging);
    // No previous identity and no token select the exclusive commit; the last argument is true,
    // yet the checks below expect mayDisposeInvalidDerivedCache to be false after an install.
    const auto tx = T::commit(p.staging.string(), p.destination.string(), staged, std::nullopt, std::nullopt, true);
    EXPECT_EQ(tx.mode(), T::Mode::installed);
    EXPECT_FALSE(tx.mayDisposeInvalidDerivedCache());
    EXPECT_EQ(identityOf(p.destination), staged);
    EXPECT_FALSE(fs::exists(p.staging));
    // Rolling back an installed commit moves the item back to the staging path and leaves nothing
    // at the destination.
    tx.rollback();
    EXPECT_EQ(identityOf(p.staging), staged);
    EXPECT_FALSE(fs::exists(p.destination));
}

TEST(AtomicItemTransaction, ExclusiveCommitRefusesAnItemThatAppeared) {
    vesk::test::TempDir temp;
    const auto p = makePair(temp.path(), false);
    const auto staged = identityOf(p.staging);
    // An empty directory appears at the destination after staging was verified; commit must report
    // EEXIST from renameat2 rather than replace it, and staging keeps its identity.
    fs::create_directory(p.destination);
    const auto out = outcomeOf([&] { T::commit(p.staging.string(), p.destination.string(), staged, std::nullopt, std::nullopt, false); });
    EXPECT_EQ(out.text, "The model transaction failed: renameat2 failed for " + p.destination.string() + ": " +
                            std::strerror(EEXIST) + ".");
    EXPECT_EQ(identityOf(p.staging), staged);
}

TEST(AtomicItemTransaction, ExchangeCommitRollbackAndDiscard) {
    vesk::test::TempDir temp;
    const auto p = makePair(temp.path(), true);
    const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
    // The token is the destination's digest taken before the commit, so it still matches the
    // previous item when that item is checked at the staging path after the exchange.
    const auto token = Token::directorySHA256(digest(p.destination));
    const auto tx = T::commit(p.staging.string(), p.destination.string(), staged, previous, token, false);
    EXPECT_EQ(tx.mode(), T::Mode::exchanged);
    EXPECT_EQ(identityOf(p.destination), staged);
    EXPECT_EQ(identityOf(p.staging), previous);
    // Rollback exchanges again, so each item returns to the path it had before commit.
    tx.rollback();
    EXPECT_EQ(identityOf(p.destination), previous);
    EXPECT_EQ(identityOf(p.staging), staged);

    // After the rollback the recorded identities hold again, so a second commit succeeds;
    // discardReplacedItem then removes the previous item from the staging path because it still
    // matches the token.
    const auto again = T::commit(p.staging.string(), p.destination.string(), staged, previous, token, false);
    again.discardReplacedItem();
    EXPECT_FALSE(fs::exists(p.staging));
    EXPECT_EQ(identityOf(p.destination), staged);
}

// Refusals of a commit and of a rollback, with their texts and where the items end.
TEST(AtomicItemTransaction, RefusalTable) {
    vesk::test::TempDir temp;
    HookReset reset;
    int n = 0;
    auto base = [&] {
        // Each case gets its own folder (case0, case1, ...), so no case sees another's leftovers.
        const fs::path b = temp / ("case" + std::to_string(n++));
        fs::create_directories(b);
        return b;
    };
    {
        // The installed item was replaced after it was verified: nothing moves.
        const auto p = makePair(base(), true);
        const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
        // Renaming the original away keeps its inode alive, so the package made next at the
        // destination path cannot reuse the recorded identity.
        fs::rename(p.destination, p.destination.string() + ".old");
        makePackage(p.destination, "third");
        const auto out = outcomeOf([&] { T::commit(p.staging.string(), p.destination.string(), staged, previous, std::nullopt, false); });
        EXPECT_EQ(out.text, "The model transaction failed: the destination identity changed before atomic exchange.");
        EXPECT_EQ(identityOf(p.staging), staged);
    }
    {
        // The staged item changed before the commit.
        const auto p = makePair(base(), false);
        const auto staged = identityOf(p.staging);
        // The same move-aside as above, here on the staging side, so the new staging item has a
        // different identity from the verified one.
        fs::rename(p.staging, p.staging.string() + ".x");
        makePackage(p.staging, "other");
        const auto out = outcomeOf([&] { T::commit(p.staging.string(), p.destination.string(), staged, std::nullopt, std::nullopt, false); });
        EXPECT_EQ(out.text, "The model transaction failed: the verified staging item changed before commit.");
    }
    {
        // The previous item's content check fails: both are swapped back, treeChanged(staging).
        const auto p = makePair(base(), true);
        const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
        const auto out = outcomeOf([&] {
            // This token does not match the previous item, so the check made after the exchange
            // fails; the error names the staging path, where the previous item sits then, and the
            // exchange is undone.
            T::commit(p.staging.string(), p.destination.string(), staged, previous, Token::directorySHA256(std::string(64, '0')), false);
        });
        EXPECT_EQ(out.text, "The model tree changed while it was being verified: " + p.staging.string() + ".");
        EXPECT_EQ(identityOf(p.destination), previous);
        EXPECT_EQ(identityOf(p.staging), staged);
    }
    {
        // A content check that errors (a directory read as a small file's bytes): the
        // error is the primary one and both items are swapped back.
        const auto p = makePair(base(), true);
        const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
        const auto out = outcomeOf([&] {
            // A regular-data token makes the check read the previous directory as a file; that
            // read's unsafeItem error is what commit reports, and the exchange is still undone.
            T::commit(p.staging.string(), p.destination.string(), staged, previous, Token::regularData("x"), false);
        });
        EXPECT_EQ(out.kind, E::Kind::unsafeItem);
        EXPECT_EQ(identityOf(p.destination), previous);
        EXPECT_EQ(identityOf(p.staging), staged);
    }
    {
        // Rollback of an exclusive commit while something already is at the staging path.
        const auto p = makePair(base(), false);
        const auto staged = identityOf(p.staging);
        const auto tx = T::commit(p.staging.string(), p.destination.string(), staged, std::nullopt, std::nullopt, false);
        // A new directory at the staging path blocks the move back, so rollback refuses and the
        // installed item stays at the destination.
        fs::create_directory(p.staging);
        const auto out = outcomeOf([&] { tx.rollback(); });
        EXPECT_EQ(out.text, "The model transaction failed: the installed item changed before rollback.");
        EXPECT_EQ(identityOf(p.destination), staged);
    }
    {
        // A file system without the swapping rename: reported, never two renames.
        const auto p = makePair(base(), true);
        const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
        // Only renameat2 gets the injected EINVAL; commit must report it as is, and the checks
        // below expect both items where they started.
        modelStoreTestHooks().failCall = [](std::string_view call, const std::string&) { return call == "renameat2" ? EINVAL : 0; };
        const auto out = outcomeOf([&] { T::commit(p.staging.string(), p.destination.string(), staged, previous, std::nullopt, false); });
        // Cleared at once so the injected failure reaches only this commit.
        modelStoreTestHooks().failCall = nullptr;
        EXPECT_EQ(out.text, "The model transaction failed: renameat2 failed for " + p.destination.string() + ": " +
                                std::strerror(EINVAL) + ".");
        EXPECT_EQ(identityOf(p.destination), previous);
        EXPECT_EQ(identityOf(p.staging), staged);
    }
}

TEST(AtomicItemTransaction, SwapBackRefusedWhenTheStagingItemWasReplaced) {
    vesk::test::TempDir temp;
    HookReset reset;
    const auto p = makePair(temp.path(), true);
    const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
    const fs::path third = temp / "third";
    makePackage(third, "third");
    // The content check of the previous item (now at the staging path) hashes it; right
    // after that first walk a third item takes the staging path, so the check fails and
    // the swap-back must refuse to move anything.
    bool swapped = false;
    // The hook runs for every walk of any root; the root check and the swapped flag make the
    // replacement happen once, on the first walk of the staging path.
    modelStoreTestHooks().afterFirstWalk = [&](const std::string& root) {
        if (root != p.staging.string() || swapped) return;
        swapped = true;
        // The previous item is moved aside rather than deleted, which keeps its inode, so the
        // third item cannot take over its identity.
        fs::rename(p.staging, temp / "moved-away");
        fs::rename(third, p.staging);
    };
    const auto out = outcomeOf([&] {
        T::commit(p.staging.string(), p.destination.string(), staged, previous, Token::directorySHA256(digest(p.destination)), false);
    });
    // The staging path no longer holds the previous item, so the swap-back refuses with
    // rollbackFailed and the staged item stays installed at the destination.
    EXPECT_EQ(out.kind, E::Kind::rollbackFailed);
    EXPECT_NE(out.text.find("an exchanged item changed before safe rollback"), std::string::npos);
    EXPECT_EQ(identityOf(p.destination), staged);
}

TEST(AtomicItemTransaction, DiscardKeepsAChangedPreviousItemAndUnlinksAFileWithoutToken) {
    vesk::test::TempDir temp;
    {
        const auto p = makePair(temp / "dir", true);
        const auto staged = identityOf(p.staging), previous = identityOf(p.destination);
        const auto tx = T::commit(p.staging.string(), p.destination.string(), staged, previous,
                                  Token::directorySHA256(digest(p.destination)), false);
        // A file added to the previous item after commit makes its digest differ from the token,
        // so the discard leaves it in place.
        writeFile(p.staging / "changed", "c");
        tx.discardReplacedItem();
        EXPECT_TRUE(fs::exists(p.staging / "changed"));
    }
    {
        const fs::path base = temp / "file";
        writeFile(base / "staging", "new");
        writeFile(base / "dest", "old");
        const auto staged = identityOf(base / "staging"), previous = identityOf(base / "dest");
        // Regular files and no token: discardReplacedItem unlinks the previous file, and the
        // installed file keeps the content new.
        const auto tx = T::commit((base / "staging").string(), (base / "dest").string(), staged, previous, std::nullopt, false);
        tx.discardReplacedItem();
        EXPECT_FALSE(fs::exists(base / "staging"));
        EXPECT_EQ(readAll(base / "dest"), "new");
    }
    {
        // An invalid derived cache (no digest) goes through the disposal when allowed.
        const fs::path base = temp / "cache";
        makePackage(base / "staging", "new");
        // The previous item is a directory holding only an empty folder, and no token is given;
        // with the last argument true the discard still removes it, unlike the guarded removal,
        // which keeps a directory without a token.
        fs::create_directories(base / "dest/empty");
        const auto staged = identityOf(base / "staging"), previous = identityOf(base / "dest");
        const auto tx = T::commit((base / "staging").string(), (base / "dest").string(), staged, previous, std::nullopt, true);
        tx.discardReplacedItem();
        EXPECT_FALSE(fs::exists(base / "staging"));
    }
}

} // namespace
} // namespace vesk::models
