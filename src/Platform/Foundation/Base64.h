#pragma once
// Base64 with the standard alphabet, padded: how the program's JSON files carry bytes
// (bookmarks in the recent-folders file, data values in the preferences).

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padded to a multiple of 4, no white space.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace vesk
