#pragma once
// The facts the information popover shows about a source file (name, folder path,
// pixel size, camera, lens, exposure, capture date, file size), each as display text.
// Read from the file's metadata only; the image is never decoded. Stateless; callable
// from any thread; never fails: what cannot be read stays absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/ImageIO/ImageProperties.h"

namespace vesk::RAWPipeline {

struct ImageInfo {
    std::string fileName;                   // the last path component
    std::string path;                       // the file-system path as given
    std::optional<std::string> pixels;      // "6000 × 4000"
    std::optional<std::string> camera;      // "Canon EOS R5", "SONY ILCE-7M4"
    std::optional<std::string> lens;        // as read, trimmed
    std::optional<std::string> iso;         // "ISO 400"
    std::optional<std::string> shutter;     // "1/250 s", "2 s", "1.5 s"
    std::optional<std::string> aperture;    // "f/2.8"
    std::optional<std::string> focalLength; // "50 mm"
    std::optional<std::string> dateTaken;   // "2024-05-01 10:30:00"
    std::optional<std::string> fileSize;    // "24.3 MB"

    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

// Reads the file's size and metadata and formats them.
ImageInfo imageInfo(const std::filesystem::path& url);

// The formatting alone, for metadata already read (absent when it could not be read)
// and the file's size in bytes (absent when the attributes could not be read).
ImageInfo imageInfo(const std::filesystem::path& url, const std::optional<imageio::ImageProperties>& properties,
                    std::optional<std::uint64_t> fileBytes);

// The value rounded to one decimal (halves away from zero), written without the
// decimal when it is whole: 4, 2.8. Absent when not finite or beyond the 64-bit range.
std::optional<std::string> formatShort(double value);

// The display forms of the single fields; absent for values without a defined text
// (not finite, or rounding beyond the 64-bit integer range).
std::optional<std::string> shutterText(double seconds);
std::optional<std::string> apertureText(double fNumber);
std::optional<std::string> focalLengthText(double millimetres);
std::optional<std::string> cameraText(const std::optional<std::string>& make, const std::optional<std::string>& model,
                                      const std::optional<std::string>& uniqueCameraModel);
std::string dateTakenText(const std::string& stored);

// A byte count in decimal units, as file managers show sizes: "512 bytes", "1 byte",
// "340 KB" (whole kilobytes), "24.3 MB" (one decimal), "1.25 GB" (two decimals, also
// for TB); trailing zero decimals are dropped.
std::string fileSizeText(std::uint64_t bytes);

} // namespace vesk::RAWPipeline
