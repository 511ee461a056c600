#pragma once
// The metadata the image-information popover shows (size, camera, lens, exposure,
// date), read from image 0's properties and its EXIF, TIFF, auxiliary and DNG
// metadata, without decoding pixels:
// - JPEG, PNG and TIFF through exiv2;
// - HEIF through libheif (size, EXIF item; the EXIF block parsed by exiv2);
// - RAW files (anything LibRaw recognises, including TIFF-structured ones that do
//   not carry a .tif/.tiff extension, see mayBeTiffBasedRaw) through LibRaw, whose
//   make and model are its normalised names ("Canon", "EOS 550D").
// Values are as stored: texts untrimmed (only trailing NULs removed), numbers as
// numbers. A property whose stored type is not text (or not a number) is absent;
// formatting for display is the engine's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::imageio {

struct ImageProperties {
    // Stored size of image 0 (before orientation); for RAW files the size the RAW
    // decoder produces (visible area, pixel aspect corrected).
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<int> orientation;       // EXIF orientation 1...8
    std::optional<std::string> tiffMake;  // TIFF/EXIF Make
    std::optional<std::string> tiffModel; // TIFF/EXIF Model
    std::optional<std::string> dngUniqueCameraModel;
    std::optional<std::string> exifLensModel;    // EXIF LensModel
    std::optional<std::string> exifAuxLensModel; // XMP aux:Lens
    std::optional<std::vector<double>> exifISOSpeedRatings;
    std::optional<double> exifExposureTime; // seconds
    std::optional<double> exifFNumber;
    std::optional<double> exifFocalLength;           // millimetres
    std::optional<std::string> exifDateTimeOriginal; // "YYYY:MM:DD HH:MM:SS" as stored

    bool operator==(const ImageProperties&) const = default;
};

// Fails only when the file cannot be opened or is not an image any reader knows.
Expected<ImageProperties, Error> readImageProperties(const std::filesystem::path& path);

// The same from EXIF bytes alone (TIFF-structured, as inside a JPEG APP1 after
// "Exif\0\0"); pixel size stays absent. For tests and HEIF.
ImageProperties propertiesFromExif(const std::string& tiffStructuredExif);

} // namespace vesk::imageio
