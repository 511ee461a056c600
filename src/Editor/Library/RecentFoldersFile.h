#pragma once
// The file "recent-folders.json": a JSON array, newest first, one object
// per entry with the keys in sorted order:
//   "bookmarkData"   base64 (standard alphabet, padded); left out without a bookmark
//   "id"             upper-case UUID
//   "lastKnownPath"  the canonical path (as text: bytes that are not UTF-8 read as U+FFFD)
//   "lastKnownPathBytes"  base64 of the path's exact bytes; written only when the path
//                    is not valid UTF-8, and then read instead of "lastKnownPath", so a
//                    folder whose name is not UTF-8 is the same folder after a reload
//                    (files without it read as before)
//   "lastOpened"     UTC, whole seconds: 2025-03-14T09:26:53Z
// Pretty-printed by the shared JSON wrapper, with "/" written as "\/" as the files
// have always been written; readers accept both.
//
// Reading decodes entry by entry: an entry with a missing or mistyped required key,
// bad base64 (in either base64 key), a bad UUID or a date that is not an ISO-8601 date-time is dropped alone,
// and the others load. A top level that is not a JSON array loads nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Editor/Library/RecentFolderEntry.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::recentfolders {

Expected<std::string, Error> encode(const std::vector<RecentFolderEntry>& entries);

// Nothing when the text is not JSON or its top level is not an array.
std::optional<std::vector<RecentFolderEntry>> decode(std::string_view text);

// "2025-03-14T09:26:53Z": UTC, the time rounded down to whole seconds.
std::string formatInternetDateTime(SystemTime time);
// An ISO-8601 internet date-time: date "T" time with whole seconds, then "Z" or a
// "+hh:mm" / "-hh:mm" offset. Nothing for anything else. A well-formed date the clock
// cannot hold (before about 1678 or after about 2262) reads as earliestInternetDateTime(),
// so it sorts as the oldest entry.
std::optional<SystemTime> parseInternetDateTime(std::string_view text);
// The earliest whole second the clock holds (in 1677).
SystemTime earliestInternetDateTime();

using vesk::base64Decode;
using vesk::base64Encode;
// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

} // namespace vesk::recentfolders
