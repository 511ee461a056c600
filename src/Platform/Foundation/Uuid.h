#pragma once
// Random (version 4) UUIDs in the canonical upper-case text form
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", the form every stored identifier uses.

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

std::string makeUuidString();

// Parses a UUID text in either case; answers the canonical upper-case form, or
// nothing when the text is not 8-4-4-4-12 hexadecimal digits.
std::optional<std::string> canonicalUuidString(std::string_view text);

} // namespace vesk
