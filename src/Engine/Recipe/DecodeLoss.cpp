/*
 * Maps loss fields to their JSON key names and back, and answers queries over the stored per-field
 * counts. The constructor drops counts of zero or less, so every entry in counts_ is positive and
 * fields() names exactly the fields that lost something.
 */
#include "Engine/Recipe/DecodeLoss.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "Engine/Recipe/RawValues.h"

namespace vesk {

namespace {
constexpr std::string_view kFieldNames[] = {"rawParams", "global",  "lut",   "crop",   "locals",
                                            "lens",      "upscale", "spots", "deblur", "quickFinish"};
// The name table is indexed by Field, so it must list the keys in enum order; this check catches a
// table that is longer or shorter than allFields.
static_assert(std::size(kFieldNames) == DecodeLoss::allFields.size());
} // namespace

std::string_view DecodeLoss::rawValue(Field field) { return kFieldNames[std::size_t(field)]; }

std::optional<DecodeLoss::Field> DecodeLoss::fieldFromRawValue(std::string_view raw) {
    return caseNamed<Field>(kFieldNames, raw);
}

DecodeLoss::DecodeLoss(const std::map<Field, std::int64_t>& counts, std::optional<std::int64_t> newerSchemaVersion)
    : newerSchemaVersion_(newerSchemaVersion) {
    for (const auto& [field, count] : counts) {
        if (count > 0) counts_[field] = count;
    }
}

std::set<DecodeLoss::Field> DecodeLoss::fields() const {
    std::set<Field> out;
    for (const auto& [field, count] : counts_) out.insert(field);
    return out;
}

std::int64_t DecodeLoss::totalDiscardedValueCount() const {
    std::int64_t total = 0;
    for (const auto& [field, count] : counts_) total += count;
    return total;
}

std::int64_t DecodeLoss::discardedValueCount(Field field) const {
    auto it = counts_.find(field);
    // A field that was never recorded reads as 0.
    return it == counts_.end() ? 0 : it->second;
}

std::string DecodeLoss::summary() const {
    std::vector<std::pair<std::string_view, std::int64_t>> items;
    for (const auto& [field, count] : counts_) items.emplace_back(rawValue(field), count);
    // counts_ is ordered by enum value, so the pairs are re-sorted by name; for example, {global:
    // 3, deblur: 1} becomes "deblur: 1, global: 3".
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& [name, count] : items) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}: {}", name, count);
    }
    return out;
}

} // namespace vesk
