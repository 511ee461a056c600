/*
 * Maps key strings back to keys by a linear scan of allKeys, and gives the placeholders each key's
 * text must hold.
 */
#include "ZavonUpdate/StringsCore/StringKeys.h"

namespace vesk::ZavonUpdateL10n {

std::optional<Key> keyFromString(std::string_view text) {
    for (Key key : allKeys) {
        if (keyString(key) == text) return key;
    }
    return std::nullopt;
}

FormatSignature expectedFormatSignature(Key key) {
    // Argument position 1, conversion "@".
    if (takesTextArgument(key)) return {{1, "@"}};
    return {};
}

} // namespace vesk::ZavonUpdateL10n
