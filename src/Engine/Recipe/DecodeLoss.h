#pragma once
// What reading a recipe dropped, per top-level key. Kept in memory only, never
// written; a recipe that carries one refuses to overwrite its sidecar.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

class DecodeLoss {
public:
    // The recipe keys that can lose data; the raw value is the JSON key.
    enum class Field { rawParams, global, lut, crop, locals, lens, upscale, spots, deblur, quickFinish };

    static constexpr std::array<Field, 10> allFields = {
        Field::rawParams, Field::global,  Field::lut,   Field::crop,   Field::locals,
        Field::lens,      Field::upscale, Field::spots, Field::deblur, Field::quickFinish};

    static std::string_view rawValue(Field field);
    static std::optional<Field> fieldFromRawValue(std::string_view raw);

    DecodeLoss() = default;
    // Keeps only positive counts.
    explicit DecodeLoss(const std::map<Field, std::int64_t>& counts);

    const std::map<Field, std::int64_t>& discardedValueCounts() const { return counts_; }
    std::set<Field> fields() const;
    std::int64_t totalDiscardedValueCount() const;
    std::int64_t discardedValueCount(Field field) const;
    bool isEmpty() const { return counts_.empty(); }

    // "crop: 2, rawParams: 1": fields sorted by raw value, joined with ", ".
    std::string summary() const;

    friend bool operator==(const DecodeLoss&, const DecodeLoss&) = default;

private:
    std::map<Field, std::int64_t> counts_;
};

// Running per-field totals while a recipe is read; counts of 0 or less are ignored.
class DecodeLossTally {
public:
    void record(DecodeLoss::Field field, std::int64_t count) {
        if (count > 0) totals_[field] += count;
    }
    std::optional<DecodeLoss> result() const {
        if (totals_.empty()) return std::nullopt;
        return DecodeLoss(totals_);
    }

private:
    std::map<DecodeLoss::Field, std::int64_t> totals_;
};

} // namespace vesk
