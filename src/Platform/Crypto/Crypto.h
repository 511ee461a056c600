#pragma once
// SHA-256 digests, random bytes from the kernel and base64url text: what the account
// sign-in needs for its one-time values. The library behind it stays inside Crypto.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Fills `out` with bytes from the kernel's secure generator (getrandom). False when the
// kernel fails or delivers fewer bytes than asked for.
bool randomBytes(std::span<std::uint8_t> out);

// A source of secure random bytes; tests replace it to get known values or a failure.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
const RandomSource& systemRandomSource();

// Base64 with the URL alphabet ("-" and "_") and without "=" padding.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

} // namespace vesk::crypto
