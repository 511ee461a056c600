/*
 * Turns audit log entries into the words and sentences the agent activity list shows, each looked
 * up through the localization layer in a given locale or the current one. phaseText maps a phase
 * to a word. detailText picks a system event's sentence by reason, rewrites the two
 * outcome-unknown sentences in the window's language with their call count, and adds a repeat
 * count. statusTexts reverses the list to oldest first for the call tally, then puts the
 * outcome-unknown word in place of the phase wherever the tally flags an entry.
 */
#include "App/MCP/MCPAuditPresentation.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "Localization/L10n.h"

namespace vesk::MCPAuditPresentation {

namespace {

using Phase = mcp::AuditLog::Entry::Phase;

std::string translated(const char* key, const std::optional<std::string>& localeID) {
    // With a locale, the lookup is pinned to that language and passes an empty translator comment.
    // Without one, it passes the context shared by these strings.
    if (localeID) return L10n::tr(key, LocaleID(*localeID), "");
    return L10n::tr(key, "MCP audit activity presentation");
}

std::string translatedFormat(const char* key, const std::vector<FormatArg>& args,
                             const std::optional<std::string>& localeID) {
    if (localeID) return L10n::trf(key, LocaleID(*localeID), args, "");
    return L10n::trf(key, args, "MCP audit activity presentation");
}

// The stored English detail of an outcome-unknown entry in the window's language: one
// of the two sentences with its number of calls; another text is shown as stored.
std::optional<std::string> outcomeUnknownSentence(const std::string& detail,
                                                  const std::optional<std::string>& localeID) {
    for (const char* format : {mcp::kAuditOutcomeUnknownAfterStop, mcp::kAuditOutcomeUnknownAfterAccessStopped}) {
        const std::string_view text(format);
        const auto hole = text.find("%lld");
        // Each format is split around its %lld: whatever lies between the matched prefix and
        // suffix must be the count. With prefix "P " and suffix " S", the detail "P 12 S" leaves
        // "12".
        const std::string_view before = text.substr(0, hole), after = text.substr(hole + 4);
        // The strict size test demands at least one character between prefix and suffix, so a
        // detail that is just the two joined never matches.
        if (detail.size() <= before.size() + after.size() || !detail.starts_with(before) || !detail.ends_with(after))
            continue;
        const std::string digits = detail.substr(before.size(), detail.size() - before.size() - after.size());
        long long count = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // The whole middle must parse as an integer; a middle like "12a" moves on to the next
        // format.
        if (error != std::errc() || end != digits.data() + digits.size()) continue;
        // The English format is also the translation key, so the sentence comes back in the
        // requested language with the same count.
        return translatedFormat(format, {count}, localeID);
    }
    return std::nullopt;
}

} // namespace

std::string phaseText(Phase phase, const std::optional<std::string>& localeID) {
    switch (phase) {
    case Phase::requested: return translated("Requested", localeID);
    case Phase::allowed: return translated("Allowed", localeID);
    case Phase::denied: return translated("Denied", localeID);
    case Phase::started: return translated("Started", localeID);
    case Phase::skipped: return translated("Skipped", localeID);
    case Phase::completed: return translated("Completed", localeID);
    case Phase::failed: return translated("Failed", localeID);
    }
    // Reached only for a value outside the listed phases, which then reads as requested.
    return translated("Requested", localeID);
}

std::string detailText(const mcp::AuditLog::Entry& entry, const std::optional<std::string>& localeID) {
    // Reasons mapped to English keys for translation; the three authentication failures share one
    // sentence.
    static constexpr std::array<std::pair<const char*, const char*>, 8> sentences{{
        {"consent:enabled", "MCP service enabled."},
        {"consent:disabled", "MCP service disabled."},
        {"connection:opened", "Agent connection opened."},
        {"connection:closed", "Agent connection closed."},
        {"authentication:token-mismatch", "Agent authentication failed."},
        {"authentication:timeout", "Agent authentication failed."},
        {"authentication:malformed", "Agent authentication failed."},
        {"connection:refused", "Agent refused: another agent is connected."},
    }};
    // Starts from the stored detail, so a reason missing from the table, or no reason at all,
    // shows the text as stored.
    std::string sentence = entry.detail;
    if (entry.reason)
        for (const auto& [reason, key] : sentences)
            if (*entry.reason == reason) sentence = translated(key, localeID);
    // An outcome-unknown entry whose detail matches neither format keeps its stored text.
    if (entry.reason == std::optional<std::string>(mcp::kAuditOutcomeUnknownReason))
        if (auto said = outcomeUnknownSentence(entry.detail, localeID)) sentence = *said;
    // One entry for a run of connection noise (failed authentications, refused agents)
    // says how many there were.
    if (entry.count > 1) return translatedFormat("%@ (%lld times)", {sentence, (long long)entry.count}, localeID);
    return sentence;
}

std::string outcomeUnknownText(const std::optional<std::string>& localeID) {
    return translated("Outcome unknown", localeID);
}

std::vector<std::string> statusTexts(const std::vector<mcp::AuditLog::Entry>& newestFirst,
                                     const std::optional<std::string>& localeID) {
    // The tally reads entries oldest first, so its outcomeUnknown flags use that order. With three
    // entries, the newest (index 0 here) reads flag 2.
    const std::vector<mcp::AuditLog::Entry> oldestFirst(newestFirst.rbegin(), newestFirst.rend());
    const auto tally = mcp::tallyAuditCalls(oldestFirst);
    std::vector<std::string> out;
    out.reserve(newestFirst.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        const std::size_t oldestIndex = newestFirst.size() - 1 - i;
        out.push_back(tally.outcomeUnknown[oldestIndex] ? outcomeUnknownText(localeID)
                                                        : phaseText(newestFirst[i].phase, localeID));
    }
    return out;
}

} // namespace vesk::MCPAuditPresentation
