#pragma once
// The short texts of the agent activity list: the word for an entry's phase, and the
// sentence shown for it (a system event's own sentence, else the stored detail, with
// the count of an entry that stands for several failed authentications).

#include <optional>
#include <string>

#include "MCP/Audit/AuditLog.h"

namespace vesk::MCPAuditPresentation {

// With a locale identifier, that language's text; without one, the current locale's.
std::string phaseText(mcp::AuditLog::Entry::Phase phase, const std::optional<std::string>& localeID = std::nullopt);
std::string detailText(const mcp::AuditLog::Entry& entry, const std::optional<std::string>& localeID = std::nullopt);

} // namespace vesk::MCPAuditPresentation
