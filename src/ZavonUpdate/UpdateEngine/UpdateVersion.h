#pragma once
// Program versions as the update feed writes them: dotted numbers with an optional
// "-label" ("1.10.2", "2.0-beta.3"), ordered by semantic-versioning precedence: numbers
// numerically (a missing number counts as 0), a release above any of its pre-releases,
// labels by their dot-separated identifiers (numeric ones numerically and below
// alphanumeric ones, which compare as ASCII text).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct UpdateVersion {
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> label; // the pre-release identifiers; empty for a release

    // Nothing for text that is not such a version (no number, an empty part, a number
    // beyond 64 bits, characters outside [0-9A-Za-z.-]).
    static std::optional<UpdateVersion> parse(std::string_view text);

    friend std::strong_ordering operator<=>(const UpdateVersion& a, const UpdateVersion& b);
    friend bool operator==(const UpdateVersion& a, const UpdateVersion& b) { return (a <=> b) == 0; }
};

} // namespace vesk
