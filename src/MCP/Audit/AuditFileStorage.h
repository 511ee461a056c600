#pragma once
// The audit trail on disk: a JSON Lines base file that grows by one flushed line per
// entry, numbered archives it rotates into, and an empty lock file whose exclusive
// flock makes one log the only owner. Files are rewritten only through a flushed
// temporary renamed into place, and every file proves to be a single-link, owner-only
// file of this user before it is trusted. Whatever a crash leaves behind (a torn last
// line, a temporary, a gap in the archive numbers, an oversized segment) is repaired
// when the storage opens.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MCP/Audit/AuditLog.h"

namespace vesk::mcp {

// The system calls the storage makes where a test needs to fail them: writes, file
// flushes (ENOSPC, EIO), renames (a stop between the renames of a rotation) and the
// question whether a folder tells names apart by letter case.
struct AuditStorageSystem {
    std::function<ssize_t(int fd, const void* bytes, std::size_t count)> write;
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
    std::function<bool(const std::string& folder)> caseSensitiveNames;

    // The real calls.
    static AuditStorageSystem live();
};

// Whether names in `folder` differ by letter case: not on vfat or exfat volumes, nor in
// a folder with the casefold flag.
bool folderHasCaseSensitiveNames(const std::string& folder);

// Whether `leaf` is a rewrite temporary of the base file named `baseLeaf`:
// "." + base + "." + UUID + ".tmp" or "." + base + "." + n + "." + UUID + ".tmp" with n
// from 1 to 16 written without leading zeros.
bool isAuditRewriteTemporary(std::string_view leaf, std::string_view baseLeaf, bool caseSensitive);

// Writes `bytes` as an owner-only file at `destination`, replacing what is there
// atomically.
Expected<void, AuditLog::PersistenceError> writePrivateAuditExport(std::string_view bytes,
                                                                   const std::string& destination,
                                                                   const AuditStorageSystem& system);

class AuditFileStorage final : public AuditLogStorage {
public:
    struct Opened {
        std::unique_ptr<AuditFileStorage> storage;
        std::vector<AuditLog::Entry> entries; // the retained trail, oldest first
    };

    // Opens (creating when missing) the storage whose base file is `basePath`, an
    // absolute path in a folder reached without links.
    static Expected<Opened, AuditLog::PersistenceError>
    open(const std::string& basePath, AuditLog::RetentionPolicy retention,
         AuditStorageSystem system = AuditStorageSystem::live());

    ~AuditFileStorage() override;

    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry& entry) override;
    // Rewrites the base file's last lines in place, when they are still, byte for byte,
    // the lines of `previous`, the file is as long as this storage left it and the new
    // lines fit. Only the bytes that differ are written and flushed.
    Expected<bool, AuditLog::PersistenceError> replaceNewest(const std::vector<AuditLog::Entry>& previous,
                                                            const std::vector<AuditLog::Entry>& replacement) override;
    Expected<bool, AuditLog::PersistenceError> isReservedExportDestination(const std::string& destination) override;
    Expected<void, AuditLog::PersistenceError> writeExport(std::string_view bytes,
                                                          const std::string& destination) override;

    const std::string& basePath() const { return basePath_; }
    const AuditLog::RetentionPolicy& retention() const { return retention_; }
    std::int64_t currentEntryCount() const { return currentEntryCount_; }
    std::int64_t currentByteCount() const { return currentByteCount_; }

    // One entry's line exactly as the file holds it: the compact object with its
    // members in the order at, tool, tier, phase, detail, reason, count (the last two
    // only when there is a reason and a count above 1), then a line feed.
    static std::string encodedLine(const AuditLog::Entry& entry);

    struct Internals; // the file work, shared with open()

private:
    AuditFileStorage(std::string basePath, AuditLog::RetentionPolicy retention, AuditStorageSystem system, int lockFd);

    std::string basePath_;
    AuditLog::RetentionPolicy retention_;
    AuditStorageSystem system_;
    int lockFd_;
    std::int64_t currentEntryCount_ = 0;
    std::int64_t currentByteCount_ = 0;
};

} // namespace vesk::mcp
