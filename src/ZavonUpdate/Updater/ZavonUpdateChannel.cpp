/*
 * Maps the stored channel setting, given as optional text or as any QVariant, to the extra channel
 * the updater allows.
 */
#include "ZavonUpdate/Updater/ZavonUpdateChannel.h"

#include <QString>

namespace vesk::ZavonUpdateChannel {

std::optional<std::string> updaterChannel(const std::optional<std::string>& bundledValue) {
    if (!bundledValue) return std::string(fallbackChannel);
    const QString trimmed = QString::fromStdString(*bundledValue).trimmed();
    if (trimmed.isEmpty()) return std::string(fallbackChannel);
    // The comparison is case-sensitive on trimmed text: " stable " gives none, while "Stable"
    // stays a channel named "Stable".
    if (trimmed == QLatin1String("stable")) return std::nullopt;
    return trimmed.toStdString();
}

std::optional<std::string> updaterChannel(const QVariant& storedValue) {
    // A QVariant holding an integer or bytes counts as missing and so gives "beta".
    if (storedValue.typeId() != QMetaType::QString) return updaterChannel(std::optional<std::string>());
    return updaterChannel(std::optional<std::string>(storedValue.toString().toStdString()));
}

} // namespace vesk::ZavonUpdateChannel
