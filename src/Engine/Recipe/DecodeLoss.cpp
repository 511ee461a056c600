#include "Engine/Recipe/DecodeLoss.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vesk {

std::string_view DecodeLoss::rawValue(Field field) {
    switch (field) {
    case Field::rawParams:
        return "rawParams";
    case Field::global:
        return "global";
    case Field::lut:
        return "lut";
    case Field::crop:
        return "crop";
    case Field::locals:
        return "locals";
    case Field::lens:
        return "lens";
    case Field::upscale:
        return "upscale";
    case Field::spots:
        return "spots";
    case Field::deblur:
        return "deblur";
    case Field::quickFinish:
        return "quickFinish";
    }
    return {};
}

std::optional<DecodeLoss::Field> DecodeLoss::fieldFromRawValue(std::string_view raw) {
    for (Field f : allFields) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

DecodeLoss::DecodeLoss(const std::map<Field, std::int64_t>& counts) {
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
    return it == counts_.end() ? 0 : it->second;
}

std::string DecodeLoss::summary() const {
    std::vector<std::pair<std::string_view, std::int64_t>> items;
    for (const auto& [field, count] : counts_) items.emplace_back(rawValue(field), count);
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& [name, count] : items) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}: {}", name, count);
    }
    return out;
}

} // namespace vesk
