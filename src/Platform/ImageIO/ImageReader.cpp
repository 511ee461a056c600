#include "Platform/ImageIO/ImageReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>
#include <new>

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

namespace {

Error outOfMemory() {
    return makeError(ErrorCode::outOfMemory, "not enough memory to decode the image", ENOMEM);
}

// Decoded for a smaller size, an image with more pixels than this is reduced while its
// samples are converted, band by band, instead of converted whole first: its float
// image alone would take a gigabyte. (Smaller images are converted as they are, so
// their pixels stay those of the full decode.)
constexpr std::int64_t kReduceAbovePixels = std::int64_t(64) << 20;

// The samples converted to linear sRGB and reduced by `factor` in both directions: each
// output pixel the alpha-weighted mean of its factor × factor box (fewer at the right
// and bottom edges). Only one band of factor rows is ever held as floats.
Expected<image::PixelBuffer, Error> reducedLinearSRGB(const SampleImage& s, int factor) {
    const int w = s.width, h = s.height;
    image::PixelBuffer out((w + factor - 1) / factor, (h + factor - 1) / factor);
    SampleImage band = s;
    band.data = {};
    std::vector<double> sums(std::size_t(out.width) * 4);
    std::vector<int> counts(std::size_t(out.width));
    for (int oy = 0; oy < out.height; ++oy) {
        const int y0 = oy * factor, rows = std::min(factor, h - y0);
        band.height = rows;
        band.data.assign(s.row(y0), s.row(y0) + s.rowBytes() * std::size_t(rows));
        auto pixels = toLinearSRGB(band);
        if (!pixels) return unexpected(pixels.error());
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) {
                const float* p = pixels->at(x, y);
                double* sum = &sums[std::size_t(x / factor) * 4];
                const double a = p[3];
                sum[0] += p[0] * a, sum[1] += p[1] * a, sum[2] += p[2] * a, sum[3] += a;
                ++counts[std::size_t(x / factor)];
            }
        for (int ox = 0; ox < out.width; ++ox) {
            const double* sum = &sums[std::size_t(ox) * 4];
            float* o = out.at(ox, oy);
            for (int c = 0; c < 3; ++c) o[c] = sum[3] > 0 ? float(sum[c] / sum[3]) : 0.0f;
            o[3] = float(sum[3] / counts[std::size_t(ox)]);
        }
    }
    return out;
}

} // namespace

Expected<image::PixelBuffer, Error> decodeImage(std::string_view bytes, const ReadOptions& options) {
    try {
        auto samples = decodeSamples(bytes, sniffImageFormat(bytes.substr(0, 32)), options.minLongEdge);
        if (!samples) return unexpected(samples.error());
        const int orientation = samples->orientation;
        const int longEdge = std::max(samples->width, samples->height);
        const int factor = options.minLongEdge > 0 ? longEdge / options.minLongEdge : 1;
        if (factor >= 2 && std::int64_t(samples->width) * samples->height > kReduceAbovePixels) {
            auto reduced = reducedLinearSRGB(*samples, factor);
            if (!reduced) return unexpected(reduced.error());
            samples->data = {};
            return applyOrientation(std::move(*reduced), orientation);
        }
        auto pixels = toLinearSRGB(*samples);
        if (!pixels) return unexpected(pixels.error());
        samples->data = {}; // free the samples before the orientation copy
        return applyOrientation(std::move(*pixels), orientation);
    } catch (const std::bad_alloc&) {
        return unexpected(outOfMemory());
    }
}

Expected<image::PixelBuffer, Error> readImage(const std::filesystem::path& path, const ReadOptions& options) {
    auto file = ImageFile::open(path);
    if (!file) return unexpected(file.error());
    Expected<std::string, Error> bytes = unexpected(outOfMemory());
    try {
        bytes = file->readAll(kMaxImageFileBytes);
    } catch (const std::bad_alloc&) {
    }
    if (!bytes) return unexpected(bytes.error());
    auto image = decodeImage(*bytes, options);
    if (!image) {
        Error e = image.error();
        e.message = escapedText(path.string()) + ": " + e.message;
        return unexpected(std::move(e));
    }
    return image;
}

} // namespace vesk::imageio
