/*
 * Records what a develop render left out, dropping exact duplicates, and turns the record into log
 * text with one line per issue; each line starts with the issue kind's name, looked up by its enum
 * value.
 */
#include "Engine/Develop/DevelopDiagnostics.h"

#include <algorithm>

namespace vesk {

namespace {
// In the order of DevelopIssue::Kind.
constexpr const char* kKindNames[] = {"lutUnavailable",       "maskUnavailable",     "maskIncomplete",
                                      "rangeMaskUnavailable", "visionRasterMissing", "spotsNotRendered",
                                      "spotsSkipped",         "lensNotRendered"};
} // namespace

bool DevelopDiagnostics::contains(DevelopIssue::Kind kind) const {
    return std::any_of(issues.begin(), issues.end(), [&](const DevelopIssue& i) { return i.kind == kind; });
}

void DevelopDiagnostics::add(DevelopIssue::Kind kind, std::string subject, std::string detail) {
    DevelopIssue issue{kind, std::move(subject), std::move(detail)};
    // An issue is dropped when one with the same kind, subject and detail is already held, so the
    // same failure reported twice appears once; two lutUnavailable reports for one path and reason
    // give one line.
    if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(std::move(issue));
}

std::string DevelopDiagnostics::summary() const {
    std::string out;
    for (const auto& i : issues) {
        // The enum value indexes kKindNames directly, so that table must list every kind in enum
        // order.
        out += kKindNames[std::size_t(i.kind)];
        if (!i.subject.empty()) out += " " + i.subject;
        if (!i.detail.empty()) out += ": " + i.detail;
        out += "\n";
    }
    return out;
}

} // namespace vesk
