#include "Engine/Develop/DevelopDiagnostics.h"

#include <algorithm>

namespace vesk {

const char* developIssueKindName(DevelopIssue::Kind kind) {
    switch (kind) {
    case DevelopIssue::Kind::lutUnavailable:
        return "lutUnavailable";
    case DevelopIssue::Kind::maskUnavailable:
        return "maskUnavailable";
    case DevelopIssue::Kind::maskIncomplete:
        return "maskIncomplete";
    case DevelopIssue::Kind::spotsSkipped:
        return "spotsSkipped";
    case DevelopIssue::Kind::rangeMaskUnavailable:
        return "rangeMaskUnavailable";
    case DevelopIssue::Kind::visionRasterMissing:
        return "visionRasterMissing";
    case DevelopIssue::Kind::spotsNotRendered:
        return "spotsNotRendered";
    case DevelopIssue::Kind::lensNotRendered:
        return "lensNotRendered";
    }
    return "unknown";
}

bool DevelopDiagnostics::contains(DevelopIssue::Kind kind) const {
    return std::any_of(issues.begin(), issues.end(), [&](const DevelopIssue& i) { return i.kind == kind; });
}

void DevelopDiagnostics::add(DevelopIssue::Kind kind, std::string subject, std::string detail) {
    DevelopIssue issue{kind, std::move(subject), std::move(detail)};
    if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(std::move(issue));
}

std::string DevelopDiagnostics::summary() const {
    std::string out;
    for (const auto& i : issues) {
        out += developIssueKindName(i.kind);
        if (!i.subject.empty()) out += " " + i.subject;
        if (!i.detail.empty()) out += ": " + i.detail;
        out += "\n";
    }
    return out;
}

} // namespace vesk
