/*
 * Turns the channel compiled in as VESK_UPDATE_CHANNEL into the updater's channel. A build without
 * that definition yields nothing, and updaterChannel maps that to "beta".
 */
#include "App/Shell/UpdateChannel.h"

namespace vesk::UpdateChannel {

std::optional<std::string> updaterChannel(const std::optional<std::string>& bundledValue) {
    if (!bundledValue || bundledValue->empty()) return std::string("beta");
    if (*bundledValue == "stable") return std::nullopt;
    return *bundledValue;
}

std::optional<std::string> bundledValue() {
#ifdef VESK_UPDATE_CHANNEL
    return std::string(VESK_UPDATE_CHANNEL);
#else
    return std::nullopt;
#endif
}

} // namespace vesk::UpdateChannel
