#include "Platform/ImageIO/ImageReader.h"

#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/HeifDecoder.h"
#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/JpegDecoder.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/ImageIO/PngDecoder.h"
#include "Platform/ImageIO/TiffDecoder.h"

namespace vesk::imageio {

Expected<SampleImage, Error> decodeSamples(std::string_view bytes, ImageFormat format, int minLongEdge) {
    switch (format) {
    case ImageFormat::jpeg:
        return decodeJpeg(bytes, minLongEdge);
    case ImageFormat::png:
        return decodePng(bytes);
    case ImageFormat::tiff:
        return decodeTiff(bytes);
    case ImageFormat::heif:
        return decodeHeif(bytes, minLongEdge);
    case ImageFormat::unknown:
        break;
    }
    return unexpected(makeError(ErrorCode::fileReadCorruptFile, "not a JPEG, PNG, TIFF or HEIF image"));
}

Expected<image::PixelBuffer, Error> decodeImage(std::string_view bytes, const ReadOptions& options) {
    auto samples = decodeSamples(bytes, sniffImageFormat(bytes.substr(0, 32)), options.minLongEdge);
    if (!samples) return unexpected(samples.error());
    const int orientation = samples->orientation;
    auto pixels = toLinearSRGB(*samples);
    if (!pixels) return unexpected(pixels.error());
    samples->data = {}; // free the samples before the orientation copy
    return applyOrientation(std::move(*pixels), orientation);
}

Expected<image::PixelBuffer, Error> readImage(const std::filesystem::path& path, const ReadOptions& options) {
    auto file = ImageFile::open(path);
    if (!file) return unexpected(file.error());
    auto bytes = file->readAll(kMaxImageFileBytes);
    if (!bytes) return unexpected(bytes.error());
    auto image = decodeImage(*bytes, options);
    if (!image) {
        Error e = image.error();
        e.message = path.string() + ": " + e.message;
        return unexpected(std::move(e));
    }
    return image;
}

} // namespace vesk::imageio
