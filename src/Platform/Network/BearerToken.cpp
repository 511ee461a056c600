/*
 * Checks a token against the header's rules: length first, then a space at either end, then every
 * byte printable ASCII.
 */
#include "Platform/Network/BearerToken.h"

#include <algorithm>

namespace vesk::net {

bool isUsableToken(std::string_view token) {
    if (token.empty() || token.size() > kLongestToken) return false;
    if (token.front() == ' ' || token.back() == ' ') return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

} // namespace vesk::net
