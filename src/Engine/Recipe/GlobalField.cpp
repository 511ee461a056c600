#include "Engine/Recipe/GlobalField.h"

namespace vesk {

std::string_view rawValue(GlobalField field) {
    switch (field) {
    case GlobalField::contrast: return "contrast";
    case GlobalField::vibrance: return "vibrance";
    case GlobalField::shadows: return "shadows";
    case GlobalField::temperature: return "temperature";
    case GlobalField::clarity: return "clarity";
    case GlobalField::sharpness: return "sharpness";
    }
    return {};
}

std::optional<GlobalField> globalFieldFromRawValue(std::string_view raw) {
    for (GlobalField f : allGlobalFields) {
        if (rawValue(f) == raw) return f;
    }
    return std::nullopt;
}

double GlobalAdjustments::*keyPath(GlobalField field) {
    switch (field) {
    case GlobalField::contrast: return &GlobalAdjustments::contrast;
    case GlobalField::vibrance: return &GlobalAdjustments::vibrance;
    case GlobalField::shadows: return &GlobalAdjustments::shadows;
    case GlobalField::temperature: return &GlobalAdjustments::temperature;
    case GlobalField::clarity: return &GlobalAdjustments::clarity;
    case GlobalField::sharpness: return &GlobalAdjustments::sharpness;
    }
    return &GlobalAdjustments::contrast;
}

} // namespace vesk
