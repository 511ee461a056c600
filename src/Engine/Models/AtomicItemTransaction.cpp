/*
 * Publishes a verified staged item with one renameat2 and records what is needed to undo the
 * publish or to drop what it replaced. commit checks the staging identity, then either installs
 * with RENAME_NOREPLACE or swaps with RENAME_EXCHANGE, rechecking both paths after the swap and
 * exchanging back when that check fails. rollback and discardReplacedItem work only from the
 * recorded mode and identities, and leave alone any item whose identity no longer matches.
 */
#include "Engine/Models/AtomicItemTransaction.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include "Engine/Models/DerivedCacheDisposal.h"
#include "Engine/Models/ModelStoreError.h"
#include "Platform/Foundation/Files.h"

namespace vesk::models {

namespace {

// An empty identity means the path must hold nothing: a missing path matches std::nullopt, and any
// item there does not.
bool matches(const std::string& path, const std::optional<FileSystemIdentity>& identity) {
    const auto found = FileSystemItem::record(path);
    if (!identity) return !found;
    return found && found->identity == *identity;
}

bool matches(const std::string& path, const FileSystemIdentity& identity) {
    return matches(path, std::optional<FileSystemIdentity>(identity));
}

// A rename that survives a power cut: the folder is synced after it (best effort; the
// rename itself already happened).
void syncParent(const std::string& path) { (void)files::syncDirectory(detail::parentPath(path)); }

} // namespace

void AtomicItemTransaction::rename(const std::string& from, const std::string& to, unsigned flags) {
    int result;
    // Empty paths fail as EINVAL before the system call, and a nonzero injectedFailure for the
    // target also counts as a failed rename without calling renameat2.
    if (from.empty() || to.empty()) {
        errno = EINVAL;
        result = -1;
    } else if (detail::injectedFailure("renameat2", to) != 0) {
        result = -1;
    } else {
        result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
    }
    // Only the parent of `to` is synced, and only after a successful rename.
    if (result != 0) throw OptionalModelStoreError::transactionFailed(posixError("renameat2", to).description());
    syncParent(to);
}

AtomicItemTransaction AtomicItemTransaction::commit(const std::string& staging, const std::string& destination,
                                                    const FileSystemIdentity& expectedStaging,
                                                    const std::optional<FileSystemIdentity>& expectedDestination,
                                                    const std::optional<FileSystemContentToken>& expectedDestinationContent,
                                                    bool mayDisposeInvalidDerivedCache) {
    // Checked before anything moves, so a staging item replaced after verification is never
    // published.
    if (!matches(staging, expectedStaging))
        throw OptionalModelStoreError::transactionFailed("the verified staging item changed before commit");
    AtomicItemTransaction transaction;
    transaction.staging_ = staging;
    transaction.destination_ = destination;
    transaction.installedIdentity_ = expectedStaging;
    if (!expectedDestination) {
        // NOREPLACE fails if something appeared at the destination since the caller looked,
        // instead of overwriting it.
        rename(staging, destination, RENAME_NOREPLACE);
        if (!matches(destination, expectedStaging))
            throw OptionalModelStoreError::transactionFailed("the installed item identity changed during commit");
        transaction.mode_ = Mode::installed;
        return transaction;
    }
    if (!matches(destination, *expectedDestination))
        throw OptionalModelStoreError::transactionFailed("the destination identity changed before atomic exchange");
    // After the exchange the old destination sits at the staging path, which the checks below and
    // any rollback rely on.
    rename(staging, destination, RENAME_EXCHANGE);
    std::exception_ptr primary;
    try {
        if (!matches(destination, expectedStaging) || !matches(staging, *expectedDestination))
            throw OptionalModelStoreError::transactionFailed("the destination identity changed during atomic exchange");
        // The content token, when given, is checked against the replaced item now at staging,
        // proving it is the item the caller captured.
        if (expectedDestinationContent && !expectedDestinationContent->matches(staging, *expectedDestination))
            throw OptionalModelStoreError::treeChanged(staging);
    } catch (...) {
        primary = std::current_exception();
    }
    if (primary) {
        std::exception_ptr rollbackError;
        try {
            // The swap back happens only while both paths still hold the exchanged identities;
            // otherwise nothing moves and both errors are thrown together as rollbackFailed.
            if (!matches(destination, expectedStaging) || !matches(staging, *expectedDestination))
                throw OptionalModelStoreError::transactionFailed("an exchanged item changed before safe rollback");
            rename(staging, destination, RENAME_EXCHANGE);
            if (!matches(staging, expectedStaging) || !matches(destination, *expectedDestination))
                throw OptionalModelStoreError::transactionFailed("the restored item identities changed during rollback");
        } catch (...) {
            rollbackError = std::current_exception();
        }
        if (!rollbackError) std::rethrow_exception(primary);
        throw OptionalModelStoreError::rollbackFailed(describe(primary), describe(rollbackError));
    }
    transaction.mode_ = Mode::exchanged;
    transaction.replacedIdentity_ = expectedDestination;
    transaction.replacedContent_ = expectedDestinationContent;
    transaction.mayDisposeInvalidDerivedCache_ = mayDisposeInvalidDerivedCache;
    return transaction;
}

void AtomicItemTransaction::rollback() const {
    if (mode_ == Mode::exchanged) {
        // Exchanging again restores the pair, which needs the installed item at the destination
        // and the replaced one at staging.
        if (!matches(destination_, installedIdentity_) || !matches(staging_, replacedIdentity_) || !replacedIdentity_)
            throw OptionalModelStoreError::transactionFailed("an exchanged item changed before rollback");
        rename(staging_, destination_, RENAME_EXCHANGE);
        return;
    }
    // An installed item is moved back only while the staging path is empty, so NOREPLACE cannot
    // lose anything.
    if (!matches(destination_, installedIdentity_) || !matches(staging_, std::optional<FileSystemIdentity>()))
        throw OptionalModelStoreError::transactionFailed("the installed item changed before rollback");
    rename(destination_, staging_, RENAME_NOREPLACE);
}

void AtomicItemTransaction::discardReplacedItem() const {
    if (mode_ != Mode::exchanged || !replacedIdentity_) return;
    try {
        // A replaced directory with no content token can only go through the derived-cache walk,
        // and only when the caller allowed it; the generic removal below keeps such a directory.
        if (replacedIdentity_->kind == FileSystemItemKind::directory && !replacedContent_ &&
            mayDisposeInvalidDerivedCache_) {
            bool disposed = false;
            try {
                if (matches(staging_, *replacedIdentity_)) {
                    const auto token = DerivedCacheDisposalToken::capture(staging_);
                    // disposed is set once the captured root matches, even if removeIfStable stops
                    // early, so the generic removal is not tried after it.
                    if (token.rootRecord().identity == *replacedIdentity_) {
                        token.removeIfStable(staging_);
                        disposed = true;
                    }
                }
            } catch (...) {
            }
            if (disposed) return;
        }
        FileSystemItem::removeIfStable(staging_, *replacedIdentity_, replacedContent_);
    } catch (...) {
    }
}

} // namespace vesk::models
