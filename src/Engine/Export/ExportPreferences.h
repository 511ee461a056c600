#pragma once
// The user's export settings on the preference store, in five keys and three groups.
// Each group resolves to a usable value however damaged or missing the stored data is,
// and persists one. Stateless; the store is the only state.

#include <string_view>

#include "Engine/Export/ExportQualitySearch.h"
#include "Engine/Export/ExportResize.h"
#include "Engine/Export/Watermark.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

namespace ExportCompressionPreferences {
inline constexpr std::string_view qualityKey = "Vesk.exportCompression.quality";
inline constexpr std::string_view maxBytesKey = "Vesk.exportCompression.maxBytes";
// The quality rule of reading and writing: NaN or infinite gives 0.92, then clamped
// into 0...1 (0, not the encoder's lowest offered quality, is the floor).
double sanitizedQuality(double quality);
ExportCompressionSpec resolved(const Preferences& defaults);
void persist(const ExportCompressionSpec& spec, Preferences& defaults);
} // namespace ExportCompressionPreferences

namespace ExportResizePreferences {
inline constexpr std::string_view longEdgeKey = "Vesk.exportResize.longEdge";
inline constexpr std::string_view sharpenKey = "Vesk.exportResize.sharpen";
ExportResizeSpec resolved(const Preferences& defaults);
void persist(const ExportResizeSpec& spec, Preferences& defaults);
} // namespace ExportResizePreferences

namespace ExportWatermarkPreferences {
inline constexpr std::string_view storageKey = "Vesk.exportWatermark";
WatermarkSpec resolved(const Preferences& defaults);
void persist(const WatermarkSpec& spec, Preferences& defaults);
} // namespace ExportWatermarkPreferences

} // namespace vesk
