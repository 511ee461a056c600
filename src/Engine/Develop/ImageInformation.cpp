#include "Engine/Develop/ImageInformation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "Engine/Develop/RAWPipeline.h"

namespace vesk::RAWPipeline {

namespace {

// Rounds to a whole number, halves away from zero; absent when the result does not
// fit into 64 bits (2^63 itself does not, hence the strict bound).
std::optional<std::int64_t> rounded(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double r = std::round(v);
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// A non-negative whole number of hundredths written with two decimals, trailing zero
// decimals dropped. The digits come from integers, so no locale and no binary fraction
// can creep in.
std::string fixed(std::int64_t hundredths) {
    std::string out = std::to_string(hundredths / 100);
    const std::int64_t frac = hundredths % 100;
    if (frac != 0) {
        std::string f{char('0' + frac / 10), char('0' + frac % 10)};
        if (f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Texts as the popover takes them: trimmed at both ends, dropped when nothing is left.
std::optional<std::string> text(const std::optional<std::string>& stored) {
    return stored ? trimmedLensModel(*stored) : std::nullopt;
}

} // namespace

std::optional<std::string> formatShort(double value) {
    const auto tenths = rounded(value * 10);
    if (!tenths) return std::nullopt;
    if (*tenths % 10 == 0) return std::to_string(*tenths / 10);
    const bool negative = *tenths < 0;
    const std::uint64_t m =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(*tenths) : static_cast<std::uint64_t>(*tenths);
    std::string out = negative ? "-" : "";
    out += std::to_string(m / 10);
    return out + "." + char('0' + m % 10);
}

std::optional<std::string> shutterText(double t) {
    if (!std::isfinite(t)) return std::nullopt;
    if (t > 0 && t < 1) {
        const auto denominator = rounded(1 / t);
        if (!denominator) return std::nullopt;
        return "1/" + std::to_string(*denominator) + " s";
    }
    const auto s = formatShort(t);
    if (!s) return std::nullopt;
    return *s + " s";
}

std::optional<std::string> apertureText(double fNumber) {
    const auto s = formatShort(fNumber);
    if (!s) return std::nullopt;
    return "f/" + *s;
}

std::optional<std::string> focalLengthText(double millimetres) {
    const auto mm = rounded(millimetres);
    if (!mm) return std::nullopt;
    return std::to_string(*mm) + " mm";
}

std::optional<std::string> cameraText(const std::optional<std::string>& makeStored,
                                      const std::optional<std::string>& modelStored,
                                      const std::optional<std::string>& uniqueStored) {
    const auto make = text(makeStored), model = text(modelStored);
    if (model && make) {
        // Many cameras repeat the maker at the start of the model ("Canon EOS R5").
        if (upper(*model).starts_with(upper(*make))) return model;
        return *make + " " + *model;
    }
    if (model) return model;
    if (make) return make;
    return text(uniqueStored);
}

std::string dateTakenText(const std::string& stored) {
    // Split once at the first space, empty pieces dropped.
    const auto start = stored.find_first_not_of(' ');
    if (start == std::string::npos) return stored;
    const auto space = stored.find(' ', start);
    if (space == std::string::npos || space + 1 >= stored.size()) return stored;
    std::string date = stored.substr(start, space - start);
    std::replace(date.begin(), date.end(), ':', '-');
    return date + " " + stored.substr(space + 1);
}

std::string fileSizeText(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(std::int64_t(bytes)) + " bytes";
    struct Unit {
        const char* name;
        double size;
        int digits;
    };
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}};
    // The largest unit the value reaches after rounding (999,950 bytes is "1 MB").
    std::size_t u = 0;
    while (u + 1 < std::size(units)) {
        const double scale = std::pow(10.0, units[u].digits);
        if (std::round(double(bytes) / units[u].size * scale) / scale < 1000) break;
        ++u;
    }
    const double scaled = double(bytes) / units[u].size;
    const std::int64_t hundredths = units[u].digits == 0   ? std::int64_t(std::round(scaled)) * 100
                                    : units[u].digits == 1 ? std::int64_t(std::round(scaled * 10)) * 10
                                                           : std::int64_t(std::round(scaled * 100));
    return fixed(hundredths) + " " + units[u].name;
}

ImageInfo imageInfo(const std::filesystem::path& url, const std::optional<imageio::ImageProperties>& properties,
                    std::optional<std::uint64_t> fileBytes) {
    ImageInfo info;
    info.path = url.string();
    // A folder-like path ("…/name/") still names its last component.
    info.fileName = url.has_filename() ? url.filename().string() : url.parent_path().filename().string();
    if (fileBytes) info.fileSize = fileSizeText(*fileBytes);
    if (!properties) return info;
    const imageio::ImageProperties& p = *properties;
    if (p.pixelWidth && p.pixelHeight)
        info.pixels = std::to_string(*p.pixelWidth) + " \u00D7 " + std::to_string(*p.pixelHeight);
    info.camera = cameraText(p.tiffMake, p.tiffModel, p.dngUniqueCameraModel);
    info.lens = text(p.exifLensModel);
    if (!info.lens) info.lens = text(p.exifAuxLensModel);
    if (p.exifISOSpeedRatings && !p.exifISOSpeedRatings->empty()) {
        if (const auto iso = rounded(p.exifISOSpeedRatings->front())) info.iso = "ISO " + std::to_string(*iso);
    }
    if (p.exifExposureTime) info.shutter = shutterText(*p.exifExposureTime);
    if (p.exifFNumber) info.aperture = apertureText(*p.exifFNumber);
    if (p.exifFocalLength) info.focalLength = focalLengthText(*p.exifFocalLength);
    if (const auto date = text(p.exifDateTimeOriginal)) info.dateTaken = dateTakenText(*date);
    return info;
}

ImageInfo imageInfo(const std::filesystem::path& url) {
    std::error_code ec;
    std::optional<std::uint64_t> bytes;
    // Only a regular file has a size worth showing; a FIFO or folder has none.
    if (std::filesystem::is_regular_file(url, ec)) {
        const auto size = std::filesystem::file_size(url, ec);
        if (!ec) bytes = size;
    }
    std::optional<imageio::ImageProperties> properties;
    if (auto read = imageio::readImageProperties(url)) properties = *read;
    return imageInfo(url, properties, bytes);
}

} // namespace vesk::RAWPipeline
