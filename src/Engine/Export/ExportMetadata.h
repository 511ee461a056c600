#pragma once
// The metadata an exported file carries: the source photo's, minus what describes the
// source's pixels (size, colour model and profile, alpha, orientation, thumbnail), with
// the program named as the creating software. Pure functions over the plain metadata
// value; reading never throws (a damaged source gives nothing).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/ImageIO/ImageMetadata.h"

namespace vesk::ExportMetadata {

enum class OutputProfile { sRGB };

inline constexpr std::string_view software = "Vesk";

// The keys of the Exif and TIFF dictionaries that sanitising removes.
const std::vector<std::string_view>& strippedExifKeys();
const std::vector<std::string_view>& strippedTiffKeys();

// The properties of the file's first image, or nothing when it cannot be read.
std::optional<imageio::ImageMetadata> sourceProperties(const std::filesystem::path& path);

// Without the top-level pixel properties, and without the stripped Exif and TIFF keys
// (a dictionary left empty goes too). GPS and IPTC pass unchanged.
imageio::ImageMetadata sanitized(const imageio::ImageMetadata& properties, OutputProfile profile = OutputProfile::sRGB);

// With `name` as the TIFF dictionary's Software (the dictionary made when missing).
imageio::ImageMetadata stampingSoftware(imageio::ImageMetadata properties, std::string_view name);

// Read, sanitise and stamp "Vesk"; nothing when the source has no readable properties.
std::optional<imageio::ImageMetadata> sanitizedProperties(const std::filesystem::path& path,
                                                          OutputProfile profile = OutputProfile::sRGB);

} // namespace vesk::ExportMetadata
