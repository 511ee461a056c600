#pragma once
// What a token the account service issues must look like before it is kept or sent:
// an access token goes into an "Authorization" header as "Bearer TOKEN", and a refresh
// token into a request body.

#include <cstddef>
#include <string_view>

namespace vesk::net {

// The longest token taken, in bytes: signed tokens of a few KiB (many claims) are
// normal; a longer one than this is no token of a sound service.
inline constexpr std::size_t kLongestToken = 16 * 1024;

// Not empty, at most kLongestToken bytes, only printable ASCII (space to "~"), and
// neither starting nor ending with a space. A control character (C0, line ends and NUL
// among them, or DEL) would end or split the header it is sent in; a byte beyond ASCII is
// read differently by each peer, and no bearer token has one. Every HTTP parser trims the
// spaces around a header's value, so a token with one at an end would arrive as another
// token, and one of spaces only as a bare "Bearer". Such a token can never be valid, so it
// is neither kept nor sent.
bool isUsableToken(std::string_view token);

} // namespace vesk::net
