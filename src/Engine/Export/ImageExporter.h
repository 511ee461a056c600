#pragma once
// Turns the finished export image into file bytes. The image is rendered over its whole
// extent once, through the shared render context: JPEG and TIFF take the rows as the
// render delivers them; HEIC, and a JPEG under a size limit, keep the 8-bit sRGB
// picture, and every attempt of the quality search encodes those same pixels. Every
// file embeds the sRGB profile and the given metadata.
//
// An image that is infinite, empty or less than a pixel wide or high encodes to
// nothing; so do a failed render and a failed encode.

#include <optional>
#include <stop_token>
#include <string>

#include "Engine/Export/ExportFormat.h"
#include "Engine/Export/ExportQualitySearch.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ImageIO/ImageMetadata.h"

namespace vesk::ImageExporter {


// One encode at `quality` (ignored for TIFF; non-finite reads as 0.92, clamped 0...1).
std::optional<std::string> encode(const image::Image& image, ExportFormat format, double quality,
                                  const std::optional<imageio::ImageMetadata>& metadata);

// The export's encode: one render, then one encode, or the quality search when the
// format is lossy and `compression` sets a byte limit. `encodes` (when given) receives how many
// encodes ran.
std::optional<std::string> encode(const image::Image& image, ExportFormat format,
                                  const ExportCompressionSpec& compression,
                                  const std::optional<imageio::ImageMetadata>& metadata, int* encodes = nullptr,
                                  std::stop_token stop = {});

} // namespace vesk::ImageExporter
