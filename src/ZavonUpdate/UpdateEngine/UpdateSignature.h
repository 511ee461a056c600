#pragma once
// Ed25519 over a whole downloaded file: the public key the program was built with (or
// a tool was given), the 64-byte signature from the feed, the file mapped and verified
// in one call (Ed25519 signs the message itself, not a digest fed piecewise).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ZavonUpdate/UpdateEngine/UpdateFeed.h"

namespace vesk {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// The raw key of a PEM "PUBLIC KEY" that holds an Ed25519 key; nothing for anything else.
std::optional<Ed25519PublicKey> ed25519PublicKeyFromPem(std::string_view pem);

// The key built into this program (VESK_UPDATE_PUBLIC_KEY_FILE); nothing in a build
// without one, which then refuses every download.
std::optional<Ed25519PublicKey> pinnedUpdatePublicKey();

// Whether `signature` is `key`'s signature over the file's bytes. False for a file that
// cannot be opened or mapped, and for an empty one.
bool verifyEd25519File(const std::filesystem::path& file, const Ed25519PublicKey& key, const Ed25519Signature& signature);
// The same over bytes in memory.
bool verifyEd25519(const std::uint8_t* data, std::size_t size, const Ed25519PublicKey& key, const Ed25519Signature& signature);

} // namespace vesk
