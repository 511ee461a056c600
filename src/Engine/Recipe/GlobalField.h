#pragma once
// The six global sliders that a starter look can own. The raw value is
// the name of the GlobalAdjustments field it addresses and the key used inside the
// Quick Finish state.

#include <array>
#include <optional>
#include <string_view>

#include "Engine/Recipe/GlobalAdjustments.h"

namespace vesk {

enum class GlobalField { contrast, vibrance, shadows, temperature, clarity, sharpness };

// Every case, in case order.
inline constexpr std::array<GlobalField, 6> allGlobalFields = {GlobalField::contrast, GlobalField::vibrance,
                                                               GlobalField::shadows,  GlobalField::temperature,
                                                               GlobalField::clarity,  GlobalField::sharpness};

// "contrast", "vibrance", "shadows", "temperature", "clarity" or "sharpness".
std::string_view rawValue(GlobalField field);
// The case whose text equals `raw` exactly, else nothing.
std::optional<GlobalField> globalFieldFromRawValue(std::string_view raw);

// The GlobalAdjustments member the field addresses: every read and write of an owned
// slider goes through it (`global.*keyPath(field)`).
double GlobalAdjustments::*keyPath(GlobalField field);

} // namespace vesk
