#pragma once
// Putting the ready claims of one delivery into one total order, collapsing requests
// that share a request identifier, and merging what is left into the one request the
// photo library opens. Pure functions.
//
// Order: earlier createdAt, then smaller sequence (unsigned: 2^63 comes after 1), then
// the request identifier's upper-case text (none as ""), then the stable key (support
// folder "0/…" before inbox "1/…", then claim name); byte order throughout.

#include <optional>
#include <vector>

#include "Engine/Handoff/HandoffTypes.h"

namespace vesk::StudioHandoff {

bool isEarlier(const PendingRequest& a, const PendingRequest& b);

// Ordered, with only the last-sorting request of each identifier kept.
std::vector<PendingRequest> deduplicatedAndOrdered(std::vector<PendingRequest> requests);

// Files of the ordered requests, first occurrence of each path kept; the selection of
// the latest request (none when it has none). Nothing when there is nothing to open.
std::optional<Request> mergedRequest(std::vector<PendingRequest> requests);

} // namespace vesk::StudioHandoff
