/*
 * Maps each GlobalField case to its raw text and its GlobalAdjustments member through one table
 * indexed by the case's numeric value; the reverse lookup scans all six cases in order.
 */
#include "Engine/Recipe/GlobalField.h"

#include <cstddef>
#include <iterator>

namespace vesk {

namespace {

// Each case's GlobalAdjustments member in case order; its raw value is the member's name.
struct Row {
    std::string_view raw;
    double GlobalAdjustments::*member;
};
#define VESK_GLOBAL_FIELD(field)                                                                                       \
    Row { #field, &GlobalAdjustments::field }
constexpr Row kRows[] = {VESK_GLOBAL_FIELD(contrast),    VESK_GLOBAL_FIELD(vibrance), VESK_GLOBAL_FIELD(shadows),
                         VESK_GLOBAL_FIELD(temperature), VESK_GLOBAL_FIELD(clarity),  VESK_GLOBAL_FIELD(sharpness)};
#undef VESK_GLOBAL_FIELD
// Rows must follow the enum's case order, since each case indexes its row by numeric value; the
// assert checks only the count.
static_assert(std::size(kRows) == allGlobalFields.size());

} // namespace

std::string_view rawValue(GlobalField field) { return kRows[static_cast<std::size_t>(field)].raw; }

std::optional<GlobalField> globalFieldFromRawValue(std::string_view raw) {
    for (GlobalField f : allGlobalFields) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

double GlobalAdjustments::*keyPath(GlobalField field) { return kRows[static_cast<std::size_t>(field)].member; }

} // namespace vesk
