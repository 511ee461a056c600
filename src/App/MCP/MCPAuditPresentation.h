#pragma once
// The short texts of the agent activity list: the word for an entry's phase, and the
// sentence shown for it (a system event's own sentence, else the stored detail, with
// the count of an entry that stands for several failed authentications).

#include <optional>
#include <string>
#include <vector>

#include "MCP/Audit/AuditLog.h"

namespace vesk::MCPAuditPresentation {

// With a locale identifier, that language's text; without one, the current locale's.
std::string phaseText(mcp::AuditLog::Entry::Phase phase, const std::optional<std::string>& localeID = std::nullopt);
std::string detailText(const mcp::AuditLog::Entry& entry, const std::optional<std::string>& localeID = std::nullopt);
// The word shown in place of the phase for the entries of a call whose outcome is
// unknown (the application stopped in the middle of it), and for the entry saying so.
std::string outcomeUnknownText(const std::optional<std::string>& localeID = std::nullopt);
// The word shown for each entry of a list, newest first: its phase's, or the
// outcome-unknown word where the trail says so.
std::vector<std::string> statusTexts(const std::vector<mcp::AuditLog::Entry>& newestFirst,
                                     const std::optional<std::string>& localeID = std::nullopt);

} // namespace vesk::MCPAuditPresentation
