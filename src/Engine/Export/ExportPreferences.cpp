/*
 * Reads and writes the export settings in the preference store. Readers accept any stored type:
 * numbers are coerced through numberReading and integerReading, and strings through stringReading.
 * Anything unusable falls back to a default. Writers store sanitised values, so the next read
 * gives them back.
 */
#include "Engine/Export/ExportPreferences.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vesk {

namespace {

// A stored value read as a number the way a loosely typed store answers: numbers as
// they are, a boolean as 0 or 1, a string holding exactly a number as that number, and
// anything else as 0.
double numberReading(const std::optional<PreferenceValue>& value) {
    if (!value) return 0;
    if (const auto* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) return double(*i);
    if (const auto* d = std::get_if<double>(&*value)) return *d;
    if (const auto* s = std::get_if<std::string>(&*value)) {
        double v = 0;
        // from_chars must consume the whole string: "0.8" gives 0.8, while "0.8x" or " 0.8" gives
        // 0.
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
        if (ec == std::errc() && end == s->data() + s->size()) return v;
    }
    return 0;
}

std::int64_t integerReading(const std::optional<PreferenceValue>& value) {
    if (value)
        if (const auto* i = std::get_if<std::int64_t>(&*value)) return *i;
    const double d = numberReading(value);
    if (!std::isfinite(d)) return 0;
    // Doubles beyond about ±9.2e18 saturate instead of overflowing the cast; 3.9 becomes 3 and
    // -3.9 becomes -3.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(d); // towards zero
}

std::string stringReading(const Preferences& defaults, std::string_view key) {
    const auto value = defaults.value(key);
    if (value)
        if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return {};
}

} // namespace

namespace ExportCompressionPreferences {

double sanitizedQuality(double q) {
    if (!std::isfinite(q)) return ExportCompressionSpec::defaultQuality;
    // Negative qualities become 0 and values over 1 become 1; 1.5 gives 1.
    if (q <= 0) return 0;
    if (q > 1) return 1;
    return q;
}

ExportCompressionSpec resolved(const Preferences& defaults) {
    const auto storedQuality = defaults.value(qualityKey);
    // A missing key gives the default quality, but a stored value that is not a number reads as 0
    // and so gives quality 0.
    const double quality = storedQuality ? numberReading(storedQuality) : ExportCompressionSpec::defaultQuality;
    std::optional<std::int64_t> limit;
    if (const auto storedLimit = defaults.value(maxBytesKey)) {
        const std::int64_t n = integerReading(storedLimit);
        // A limit below 1, such as 0 or a string that reads as 0, means no limit.
        if (n >= 1) limit = n;
    }
    return ExportCompressionSpec(sanitizedQuality(quality), limit);
}

void persist(const ExportCompressionSpec& spec, Preferences& defaults) {
    (void)defaults.set(qualityKey, sanitizedQuality(spec.quality));
    // An absent or non-positive limit is removed rather than stored, so resolved reads it back as
    // no limit.
    if (!spec.maxBytes || *spec.maxBytes < 1)
        (void)defaults.remove(maxBytesKey);
    else
        (void)defaults.set(maxBytesKey, std::int64_t(*spec.maxBytes));
}

} // namespace ExportCompressionPreferences

namespace ExportResizePreferences {

ExportResizeSpec resolved(const Preferences& defaults) {
    ExportResizeSpec spec;
    // Unknown or non-string values fall back to the original size and no sharpening.
    spec.longEdge = exportLongEdgeFromRaw(stringReading(defaults, longEdgeKey)).value_or(ExportLongEdge::original);
    spec.sharpen = exportScreenSharpenFromRaw(stringReading(defaults, sharpenKey)).value_or(ExportScreenSharpen::off);
    return spec;
}

void persist(const ExportResizeSpec& spec, Preferences& defaults) {
    (void)defaults.set(longEdgeKey, std::string(rawValue(spec.longEdge)));
    (void)defaults.set(sharpenKey, std::string(rawValue(spec.sharpen)));
}

} // namespace ExportResizePreferences

namespace ExportWatermarkPreferences {

WatermarkSpec resolved(const Preferences& defaults) {
    const auto data = defaults.dataValue(storageKey);
    // Missing data, unparsable JSON or a spec that fromJson rejects all give the watermark off.
    if (!data) return WatermarkSpec::off();
    auto parsed = json::parse(*data);
    if (!parsed) return WatermarkSpec::off();
    auto spec = WatermarkSpec::fromJson(*parsed);
    if (!spec) return WatermarkSpec::off();
    return *spec;
}

void persist(const WatermarkSpec& spec, Preferences& defaults) {
    auto encoded = json::encode(spec.toJson(), json::Style::compact);
    if (!encoded) return; // nothing is written, and the earlier value stays
    (void)defaults.set(storageKey, PreferenceData{std::move(*encoded)});
}

} // namespace ExportWatermarkPreferences

} // namespace vesk
