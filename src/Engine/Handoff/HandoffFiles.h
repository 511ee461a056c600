#pragma once
// The file primitives of the hand-off, all relative to an open private folder and
// never through a symbolic link: publishing the journal whole or not at all, opening a
// journal or a backlog artifact under an exclusive lock only when it is still the file
// that was looked at, a capped read, and a rename to a fresh name that never replaces
// anything. None of them logs or throws; each answers by its result.
//
// Existing files are opened with O_NONBLOCK as well: a FIFO swapped in after the
// status check must fail the later identity check, not block the open for ever while
// the drain lock is held.

#include <fcntl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

inline constexpr std::string_view kJournalName = ".delivery.json";
inline constexpr std::string_view kTemporaryJournalPrefix = ".delivery-";
inline constexpr std::string_view kTemporaryJournalSuffix = ".tmp";
inline constexpr std::string_view kClaimPrefix = ".claim-";
inline constexpr std::string_view kRejectedPrefix = ".rejected-";
inline constexpr std::string_view kAcknowledgedPrefix = ".acknowledged-";
inline constexpr int kUniqueNameAttempts = 4;
inline constexpr std::size_t kReadChunkBytes = 8192;

// The steps of publishing after the temporary file exists; tests fail each of them.
enum class PublishStep { setMode, write, syncFile, rename, syncFolder };

// Publishes `journal` as ".delivery.json" in `folder` (the support folder): encoded,
// measured against the 8 MiB cap, written to ".delivery-<UUID>.tmp" (0600), synced,
// renamed without replacing an existing journal, and the folder synced. True only when
// the journal is in place and its entry durable; no temporary file is left on failure.
// `injectFailure`, when given, makes a step fail with the errno it answers (0: none).
bool publishJournal(const DeliveryJournal& journal, int folder,
                    const std::function<int(PublishStep)>& injectFailure = {});

// Opens an existing journal (".delivery.json" or an acknowledged one): a regular file
// of the effective user, locked without waiting, the same file the name showed, set to
// 0600, at most 8 MiB, decoding as a journal. Its version is left to the caller.
std::optional<OpenedJournal> openJournal(std::string_view name, int folder);
// Why a journal did not open: nothing bears the name; something that may pass (a lock
// held elsewhere, a failed call, a file changing under the check); or something no
// later try can mend (not a regular file of the user, over the cap, not a journal).
enum class JournalOpenFailure { missing, transient, lasting };
std::optional<OpenedJournal> openJournal(std::string_view name, int folder, JournalOpenFailure& failure);

// Whether `st` is a regular file owned by this user.
bool isOwnRegularFile(const struct stat& st);

// Reads from the current offset to the end, at most `maximumBytes` (judged by the
// status and again by what was read); an interrupted read is repeated.
ReadResult readData(int descriptor, std::uint64_t maximumBytes);

// Writes all of `bytes`; an interrupted write is repeated, a zero-byte write fails.
bool writeAll(std::string_view bytes, int descriptor);

// Opens the artifact only while it is still the file the scan saw, locked without
// waiting, and only while its name still leads to it.
std::optional<OpenedBacklogArtifact> openLockedBacklogArtifact(const BacklogArtifact& artifact);

// Renames `source` to `prefix` + a fresh UUID + ".json" in the same folder without
// replacing anything: up to four names, a new one only after a collision; any other
// failure ends at once. The new name, or nothing. The folder is not synced here.
std::optional<std::string> moveToUniqueName(int folder, std::string_view source, std::string_view prefix);
// The same with the UUIDs taken from `makeUuid` (tests make collisions with it).
std::optional<std::string> moveToUniqueName(int folder, std::string_view source, std::string_view prefix,
                                            const std::function<std::string()>& makeUuid);

// Sets `source` aside under `prefix` + a fresh UUID + ".json" (as moveToUniqueName).
// The file is first given `now` (seconds since 2001-01-01 UTC) as its modification
// time through `descriptor`, its open and checked descriptor (none: -1, for an entry
// that is not a regular file of the user and is never pruned anyway): a file set aside
// is aged from the moment it was set aside, not from when it was written, or a damaged
// file found old would be set aside and pruned in the same run. The new name, or
// nothing.
std::optional<std::string> setAsideUnderUniqueName(int folder, std::string_view source, std::string_view prefix,
                                                   int descriptor, double now);

// Opens an existing name of the folder for reading (or, with O_RDWR, for reading and
// writing): never through a link, close-on-exec, and without blocking, whatever the
// name has become since it was looked at. The caller checks what it opened.
OwnedDescriptor openExistingFile(int folder, std::string_view name, int access = O_RDONLY);

// True when the descriptor shows a regular file of the effective user and the name in
// the folder (not followed) shows that same regular file, device and inode alike.
bool openedLeafMatches(int descriptor, std::string_view name, int directory);

} // namespace vesk::StudioHandoff
