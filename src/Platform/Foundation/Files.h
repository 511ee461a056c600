#pragma once
// File operations every subsystem shares.
//
// Outside files (sidecars, LUTs, presets, XMP, hand-off lists) are read with
// readRegularFileCapped: opened once without blocking, checked to be a regular file on
// that same descriptor, and read with a size cap, so a FIFO, a device or a symlink to
// /dev/zero fails at once instead of hanging or filling memory.
//
// Files the program owns are written with writeFileAtomically: a temporary file in the
// same folder, fsync, rename over the target, fsync of the folder. The rename replaces
// a symlink planted at the target rather than writing through it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::files {

namespace fs = std::filesystem;

// Reads the whole regular file at `path` if it holds at most `maxBytes` bytes.
// Errors: fileNoSuchFile, fileNotRegular, fileReadTooLarge, fileReadFailed (with errno).
Expected<std::string, Error> readRegularFileCapped(const fs::path& path, std::uint64_t maxBytes);

// Replaces (or creates) `path` with `bytes` atomically; `mode` applies to a new file
// and to the replacement. Error: fileWriteFailed (with errno).
//
// The temporary is ".<name>.vesk-tmp-XXXXXX" beside the target, so one left by a killed
// writer can be told from anyone else's file. After a write, stale temporaries in that
// folder (see removeStaleTemporaries) are removed, at most once a minute per folder.
Expected<void, Error> writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Temporaries untouched for this long are taken to be left by a writer that died.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// True for a name writeFileAtomically gives its temporaries: "." ... ".vesk-tmp-" and
// six letters or digits.
bool isAtomicWriteTemporary(std::string_view name);

// The name writeFileAtomically gives a temporary for `target`, with `unique` (six
// letters or digits) in place of its XXXXXX: a writer that makes its temporaries itself
// names them so, and removeStaleTemporaries finds those a killed writer left. The
// target's part is cut short where the whole would pass the file system's limit.
std::string atomicWriteTemporaryName(const fs::path& target, std::string_view unique);

// Removes from `folder` the atomic writer's temporaries (and an earlier version's
// ".<target>.tmp-XXXXXX" of `target`'s own name, when one is given) that are regular
// files of this user untouched for at least `minimumAge`. Nothing else is touched, and a
// temporary another running writer is filling stays (its time is fresh). Answers how
// many went; failures are skipped.
std::size_t removeStaleTemporaries(const fs::path& folder, const fs::path& target = {},
                                   std::chrono::seconds minimumAge = kStaleTemporaryAge);

// Whether the folder removeOwnRegularFiles lists may itself be reached through a link.
enum class FolderLink { follow, refuse };

// Removes from `folder` the regular files of this user whose name `named` takes and whose
// own status (a link's, never its target's) `stale` takes; links, folders, other kinds
// and other users' files stay whatever their names. The folder is opened once and each
// name is looked at and removed relative to it, so nothing is followed out of it. With
// `FolderLink::refuse` a folder that is a link is left alone. Answers how many went;
// failures are skipped. The sweeps of left-over temporaries and downloads share it.
std::size_t removeOwnRegularFiles(const fs::path& folder, FolderLink link,
                                  const std::function<bool(std::string_view name)>& named,
                                  const std::function<bool(const struct stat& status)>& stale);

// removeStaleTemporaries(folder), unless the folder was swept within the last minute
// (by this or by writeFileAtomically): a run of writes into one folder lists it once.
// True when it swept.
bool removeStaleTemporariesOnceAMinute(const fs::path& folder);

// Renames `from` to `to` only when nothing exists at `to`; fails with fileExists
// otherwise. Uses renameat2(RENAME_NOREPLACE), and link+unlink on file systems
// without it (NFS, FUSE, ecryptfs answer EINVAL).
Expected<void, Error> renameNoReplace(const fs::path& from, const fs::path& to);
// The same with each name relative to a folder descriptor (AT_FDCWD: the current
// folder), so a caller that opened its folder without links stays inside it.
Expected<void, Error> renameNoReplaceAt(int fromFolder, const fs::path& from, int toFolder, const fs::path& to);

// fsyncs a folder so a rename inside it survives a crash.
Expected<void, Error> syncDirectory(const fs::path& folder);

// True when something (a file, folder or dangling symlink) exists at `path`.
bool entryExists(const fs::path& path);

// Creates `folder` and its parents with `mode` where missing.
Expected<void, Error> createDirectories(const fs::path& folder, unsigned mode = 0700);

// Appends `line` and a newline to the report file `path`, made 0600 when missing; never
// through a symlink, and without waiting on a FIFO nobody reads. True when all of it
// was written. For the small line-per-event files that tests of the running program read.
bool appendPrivateLine(const fs::path& path, std::string_view line);

} // namespace vesk::files
