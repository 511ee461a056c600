/*
 * Conversions between the settings forms' texts and the stored numbers, with no widget state. The
 * parsing is strict, and the kilobyte conversions are guarded against 64-bit overflow.
 */
#include "App/Export/ExportSettingsValues.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Engine/Export/ExportPreferences.h"

namespace vesk::ExportSettingsValues {

namespace {
constexpr std::int64_t kKilobyte = 1024;
} // namespace

std::optional<std::int64_t> parseInteger(const QString& text) {
    const QByteArray bytes = text.trimmed().toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const char* digits = begin;
    // At most one leading sign is skipped. An empty text, "+" or "-" alone, or any non-digit after
    // the sign gives nothing.
    if (digits != end && (*digits == '+' || *digits == '-')) ++digits;
    if (digits == end) return std::nullopt;
    for (const char* c = digits; c != end; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    // from_chars takes a minus but no plus; it reports a value outside the range.
    const char* from = (*begin == '+') ? digits : begin;
    std::int64_t value = 0;
    const auto [stop, ec] = std::from_chars(from, end, value);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<std::int64_t> byteLimit(bool limitSize, const QString& kilobytesText) {
    if (!limitSize) return std::nullopt;
    const auto kilobytes = parseInteger(kilobytesText);
    if (!kilobytes || *kilobytes <= 0) return std::nullopt;
    // Checked before multiplying, so the multiplication cannot overflow.
    if (*kilobytes > std::numeric_limits<std::int64_t>::max() / kKilobyte) return std::nullopt;
    return *kilobytes * kKilobyte;
}

std::string kilobytesText(std::optional<std::int64_t> maxBytes) {
    if (!maxBytes || *maxBytes < 1) return {};
    // Rounds up without overflow: 1500 gives 1 + 1 = 2, and 2048 gives exactly 2.
    const std::int64_t kilobytes = *maxBytes / kKilobyte + (*maxBytes % kKilobyte != 0 ? 1 : 0);
    return std::to_string(kilobytes);
}

int qualityPercent(double quality) {
    return static_cast<int>(std::round(ExportCompressionPreferences::sanitizedQuality(quality) * 100));
}

double opacityReading(double opacity) {
    // NaN fails the isfinite check and so reads as 0.
    if (!std::isfinite(opacity) || opacity <= 0) return 0;
    if (opacity > 1) return 1;
    return opacity;
}

int opacityPercent(double opacity) { return static_cast<int>(std::round(opacityReading(opacity) * 100)); }

QString percentText(int percent) { return QString::number(percent) + QLatin1Char('%'); }

} // namespace vesk::ExportSettingsValues
