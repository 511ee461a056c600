#pragma once
// Text rules shared by the adapter contract and the audit trail: one bounded,
// printable line for summaries and audit details, and the two reason-code rules of
// the adapter (preflight reasons are rejected when malformed, outcome reasons are
// repaired). The audit log's own reason rule lives with the log.

#include <string>
#include <string_view>

namespace vesk::mcp {

namespace MCPAuditText {

inline constexpr int kUnicodeScalarLimit = 512;

// Whitespace runs collapse to one space (none at the ends); controls, stray format
// characters, orphan marks and unassigned scalars are dropped. A longer text is cut at
// a grapheme boundary and ends with "…", keeping at most `limit` scalars in all. A
// text that keeps nothing gives `unavailable`. Invalid UTF-8 reads as U+FFFD.
// `limit` must be at least 1 and at least the scalar count of `unavailable`.
std::string normalized(std::string_view text, int limit = kUnicodeScalarLimit, std::string_view unavailable = "");

} // namespace MCPAuditText

// Preflight reasons: 1 to 64 bytes of ASCII letters, digits, ".", "_", "-", starting
// with a letter or digit, lower-cased; anything else is "unspecified".
std::string normalizedPreflightReason(std::string_view reason);

// Outcome reasons: fully lower-cased, every scalar outside a-z, 0-9, ".", "_", "-"
// replaced by "-", cut to 64; empty gives "unspecified".
std::string normalizedOutcomeReason(std::string_view reason);

} // namespace vesk::mcp
