#pragma once
// Publishing a verified staged item at its destination with one atomic rename: exclusive
// (renameat2 RENAME_NOREPLACE) when nothing is there, swapping (RENAME_EXCHANGE) when
// something is; with the undo of a commit whose later verification failed, and the
// removal of what an exchange replaced. The identities of both paths are read again
// around every rename, so an item changed by anybody else is never published, moved
// back or deleted in its place. A file system without the swapping rename fails the
// commit; there is no fallback to two renames.

#include <optional>
#include <string>

#include "Engine/Models/ContentToken.h"
#include "Engine/Models/FileSystemItem.h"

namespace vesk::models {

class AtomicItemTransaction {
public:
    enum class Mode { installed, exchanged };

    static AtomicItemTransaction commit(const std::string& staging, const std::string& destination,
                                        const FileSystemIdentity& expectedStaging,
                                        const std::optional<FileSystemIdentity>& expectedDestination,
                                        const std::optional<FileSystemContentToken>& expectedDestinationContent,
                                        bool mayDisposeInvalidDerivedCache);

    void rollback() const;
    void discardReplacedItem() const;

    // renameat2(from, to, flags); a failure throws transactionFailed with the POSIX
    // description for "renameat2" and the target path.
    static void rename(const std::string& from, const std::string& to, unsigned flags);

    const std::string& staging() const { return staging_; }
    const std::string& destination() const { return destination_; }
    Mode mode() const { return mode_; }
    const FileSystemIdentity& installedIdentity() const { return installedIdentity_; }
    const std::optional<FileSystemIdentity>& replacedIdentity() const { return replacedIdentity_; }
    const std::optional<FileSystemContentToken>& replacedContent() const { return replacedContent_; }
    bool mayDisposeInvalidDerivedCache() const { return mayDisposeInvalidDerivedCache_; }

private:
    std::string staging_;
    std::string destination_;
    Mode mode_ = Mode::installed;
    FileSystemIdentity installedIdentity_;
    std::optional<FileSystemIdentity> replacedIdentity_;
    std::optional<FileSystemContentToken> replacedContent_;
    bool mayDisposeInvalidDerivedCache_ = false;
};

} // namespace vesk::models
