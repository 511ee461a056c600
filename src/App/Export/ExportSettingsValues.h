#pragma once
// The small conversions of the export settings windows, apart from their widgets: the
// typed kilobyte limit read back as bytes, a stored byte limit shown as kilobytes, and
// the whole percents shown for the quality and the watermark opacity.
//
// A kilobyte is 1024 bytes. Neither direction can overflow: a typed number whose byte
// count does not fit a signed 64-bit integer counts as no number (no limit), and a
// stored limit is divided before the remainder rounds it up.

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

namespace vesk::ExportSettingsValues {

// The text, trimmed of white space and line breaks at both ends, read as a signed
// decimal integer: at most one sign, then one or more ASCII digits and nothing else,
// within the signed 64-bit range. Nothing otherwise.
std::optional<std::int64_t> parseInteger(const QString& text);

// The byte limit the sheet stores: the typed kilobytes times 1024 while the limit is
// on and the number is above 0 and its bytes fit; otherwise none.
std::optional<std::int64_t> byteLimit(bool limitSize, const QString& kilobytesText);

// The field's text for a stored limit: its kilobytes rounded up (at least 1); empty
// for no limit or one below 1.
std::string kilobytesText(std::optional<std::int64_t> maxBytes);

// The quality as a whole percent after the quality rule (non-finite: 0.92, clamped
// into 0...1), halves away from zero.
int qualityPercent(double quality);

// The opacity the slider shows: non-finite or at most 0 gives 0, above 1 gives 1.
double opacityReading(double opacity);
// That reading as a whole percent, halves away from zero.
int opacityPercent(double opacity);

// "92%".
QString percentText(int percent);

} // namespace vesk::ExportSettingsValues
