#pragma once
// What reading a recipe dropped, per top-level key. Kept in memory only, never
// written; a recipe that carries one refuses to overwrite its sidecar.
//
// A document from a newer version of the program (a "schemaVersion" above the newest
// this build knows) counts as a loss too, whatever its keys: what that version added is
// not read, so writing the recipe back would drop it while the file still claimed the
// newer version. The loss then carries the version that was read.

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
    explicit DecodeLoss(const std::map<Field, std::int64_t>& counts,
                        std::optional<std::int64_t> newerSchemaVersion = std::nullopt);

    const std::map<Field, std::int64_t>& discardedValueCounts() const { return counts_; }
    std::set<Field> fields() const;
    std::int64_t totalDiscardedValueCount() const;
    std::int64_t discardedValueCount(Field field) const;
    bool isEmpty() const { return counts_.empty() && !newerSchemaVersion_; }
    // The "schemaVersion" of a document written by a newer version; nothing otherwise.
    std::optional<std::int64_t> newerSchemaVersion() const { return newerSchemaVersion_; }

    // "crop: 2, rawParams: 1": fields sorted by raw value, joined with ", ".
    std::string summary() const;

    friend bool operator==(const DecodeLoss&, const DecodeLoss&) = default;

private:
    std::map<Field, std::int64_t> counts_;
    std::optional<std::int64_t> newerSchemaVersion_;
};

// Running per-field totals while a recipe is read; counts of 0 or less are ignored.
class DecodeLossTally {
public:
    void record(DecodeLoss::Field field, std::int64_t count) {
        if (count > 0) totals_[field] += count;
    }
    void recordNewerSchemaVersion(std::int64_t version) { newerSchemaVersion_ = version; }
    std::optional<DecodeLoss> result() const {
        if (totals_.empty() && !newerSchemaVersion_) return std::nullopt;
        return DecodeLoss(totals_, newerSchemaVersion_);
    }

private:
    std::map<DecodeLoss::Field, std::int64_t> totals_;
    std::optional<std::int64_t> newerSchemaVersion_;
};

} // namespace vesk
