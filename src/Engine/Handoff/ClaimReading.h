#pragma once
// Reading one claim (a request file already renamed to ".claim-<UUID>.json") into a
// pending request: ready, unavailable (left exactly where it is, for a later pass) or
// invalid (moved aside to ".rejected-<UUID>.json" first when quarantine is on).
//
// Type, owner, device and inode are checked at every stage, so a claim swapped or
// replaced by a link between two steps is never trusted; the claim is locked without
// waiting while it is read, read with the 64 MiB cap, and flushed before it counts as
// ready. A ready claim keeps mode 0600. A request is delivered whole or not at all: one
// missing photo keeps it waiting.

#include <functional>
#include <optional>
#include <string_view>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

// Flushes an open claim and tells whether its contents are durable.
using SynchronizeClaim = std::function<bool(int descriptor)>;

// The production flush: fsync of the claim.
bool synchronizeClaimWithFsync(int descriptor);

// `expected`, when given (recovery from a journal), must match the folder's location,
// the name and the claim's device and inode; a mismatch is invalid and never moved.
// `now` (seconds since 2001-01-01 UTC, the run's time) is what an invalid claim moved
// aside is stamped with: its 30 days run from its rejection, not from its writing.
ClaimReadResult readClaim(std::string_view name, const DirectoryHandle& folder,
                          const std::optional<ClaimReference>& expected, bool quarantineInvalid,
                          const SynchronizeClaim& synchronizeClaim, double now);

} // namespace vesk::StudioHandoff
