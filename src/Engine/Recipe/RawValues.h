#pragma once
// Reading an enumeration back from its raw value, for enumerations whose raw values are
// a table in declaration order.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

// The enumerator whose raw value is `raw` exactly (case-sensitive), else nothing.
template <typename Enum, typename Names> std::optional<Enum> caseNamed(const Names& rawValues, std::string_view raw) {
    std::size_t i = 0;
    for (std::string_view name : rawValues) {
        if (name == raw) return Enum(i);
        ++i;
    }
    return std::nullopt;
}

} // namespace vesk
