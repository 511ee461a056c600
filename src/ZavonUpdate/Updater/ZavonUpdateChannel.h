#pragma once
// The package's channel rule: the stored channel setting to the channel the engine is
// asked to allow besides its default one. Missing, or blank once trimmed, gives "beta";
// exactly "stable" (after trimming, case-sensitive) gives none (the default channel
// only); anything else is allowed, trimmed. The shell keeps a rule of its own.

#include <optional>
#include <string>

#include <QVariant>

namespace vesk::ZavonUpdateChannel {

inline constexpr const char* infoPlistKey = "ZAVONUpdateChannel";
inline constexpr const char* fallbackChannel = "beta";

std::optional<std::string> updaterChannel(const std::optional<std::string>& bundledValue);
// A stored value of any type: only text counts, anything else is missing.
std::optional<std::string> updaterChannel(const QVariant& storedValue);

} // namespace vesk::ZavonUpdateChannel
