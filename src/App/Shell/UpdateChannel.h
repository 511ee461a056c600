#pragma once
// The update channel from the build's channel setting: absent or empty gives "beta",
// exactly "stable" gives nothing (the updater's default channel), anything else is
// used unchanged.

#include <optional>
#include <string>

namespace vesk::UpdateChannel {

std::optional<std::string> updaterChannel(const std::optional<std::string>& bundledValue);

// The channel setting this program was built with (nothing when none was given).
std::optional<std::string> bundledValue();

} // namespace vesk::UpdateChannel
