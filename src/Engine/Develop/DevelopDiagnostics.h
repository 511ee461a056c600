#pragma once
// What a develop render could not do. The chain never fails because of a stage (it
// passes the image through), but it tells the caller which stage was left out, so an
// export does not claim a complete render while a LUT or a mask is missing.

#include <string>
#include <vector>

namespace vesk {

struct DevelopIssue {
    enum class Kind {
        lutUnavailable,       // subject: the LUT path; detail: why it did not load
        maskUnavailable,      // subject: the local's id; the local was left out
        maskIncomplete,       // subject: the local's id; a term of its mask selected nothing
        rangeMaskUnavailable, // subject: the local's id; its mask was not narrowed
        visionRasterMissing,  // subject: the route's token
        spotsNotRendered,     // no spot-healing stage is installed
        spotsSkipped,         // subject: how many spots could not be placed or measured
        lensNotRendered,      // no lens-correction stage is installed
    };
    Kind kind;
    std::string subject;
    std::string detail;

    friend bool operator==(const DevelopIssue&, const DevelopIssue&) = default;
};

struct DevelopDiagnostics {
    std::vector<DevelopIssue> issues;

    bool empty() const { return issues.empty(); }
    bool contains(DevelopIssue::Kind kind) const;
    void add(DevelopIssue::Kind kind, std::string subject, std::string detail = {});
    // One line per issue, for logs.
    std::string summary() const;
};

} // namespace vesk
