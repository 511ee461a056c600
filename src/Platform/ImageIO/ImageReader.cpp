#include "Platform/ImageIO/ImageReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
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

Error outOfMemory() { return makeError(ErrorCode::outOfMemory, "not enough memory to decode the image", ENOMEM); }

// Decoded for a smaller size, an image with more pixels than this is reduced while its
// samples are converted, band by band, instead of converted whole first: its float
// image alone would take a gigabyte. (Smaller images are converted as they are, so
// their pixels stay those of the full decode.)
constexpr std::int64_t kReduceAbovePixels = std::int64_t(64) << 20;

// Samples converted to linear sRGB and reduced by `factor` in both directions, as their
// rows arrive (top row first): each output pixel the alpha-weighted mean of its
// factor × factor box (fewer at the right and bottom edges). Only one band of factor
// rows is ever held, as samples and as floats.
class BandReducer {
public:
    BandReducer(const SampleImage& header, int factor)
        : factor_(factor), band_(header),
          out_((header.width + factor - 1) / factor, (header.height + factor - 1) / factor),
          sums_(std::size_t(out_.width) * 4), counts_(std::size_t(out_.width)), height_(header.height) {
        band_.data = {};
        band_.height = 0;
    }

    // Row y of the image, every row once and in order.
    void addRow(int y, const std::uint8_t* row) {
        if (!status_) return;
        band_.data.insert(band_.data.end(), row, row + band_.rowBytes());
        ++band_.height;
        if (band_.height == factor_ || y + 1 == height_) finishBand(y / factor_);
    }

    // The reduced image, once every row is in.
    Expected<image::PixelBuffer, Error> result() && {
        if (!status_) return unexpected(status_.error());
        return std::move(out_);
    }

private:
    void finishBand(int oy) {
        auto pixels = toLinearSRGB(band_);
        band_.data.clear();
        const int rows = band_.height;
        band_.height = 0;
        if (!pixels) {
            status_ = unexpected(pixels.error());
            return;
        }
        const int w = pixels->width;
        std::fill(sums_.begin(), sums_.end(), 0.0);
        std::fill(counts_.begin(), counts_.end(), 0);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) {
                const float* p = pixels->at(x, y);
                double* sum = &sums_[std::size_t(x / factor_) * 4];
                const double a = p[3];
                sum[0] += p[0] * a, sum[1] += p[1] * a, sum[2] += p[2] * a, sum[3] += a;
                ++counts_[std::size_t(x / factor_)];
            }
        for (int ox = 0; ox < out_.width; ++ox) {
            const double* sum = &sums_[std::size_t(ox) * 4];
            float* o = out_.at(ox, oy);
            for (int c = 0; c < 3; ++c) o[c] = sum[3] > 0 ? float(sum[c] / sum[3]) : 0.0f;
            o[3] = float(sum[3] / counts_[std::size_t(ox)]);
        }
    }

    int factor_;
    SampleImage band_;
    image::PixelBuffer out_;
    std::vector<double> sums_;
    std::vector<int> counts_;
    int height_;
    Expected<void, Error> status_;
};

Expected<image::PixelBuffer, Error> reducedLinearSRGB(const SampleImage& s, int factor) {
    BandReducer reducer(s, factor);
    for (int y = 0; y < s.height; ++y) reducer.addRow(y, s.row(y));
    return std::move(reducer).result();
}

// The factor a decode for `minLongEdge` reduces a width × height image by, or 1 when it
// is converted whole.
int reductionFactor(std::int64_t width, std::int64_t height, int minLongEdge) {
    if (minLongEdge <= 0 || width * height <= kReduceAbovePixels) return 1;
    return int(std::max(width, height) / minLongEdge);
}

// Samples to the pipeline's buffer: reduced while converted when the image is large
// enough, else converted whole; the orientation applied last.
Expected<image::PixelBuffer, Error> fromSamples(SampleImage samples, int minLongEdge) {
    const int orientation = samples.orientation;
    const int factor = reductionFactor(samples.width, samples.height, minLongEdge);
    if (factor >= 2) {
        auto reduced = reducedLinearSRGB(samples, factor);
        if (!reduced) return unexpected(reduced.error());
        samples.data = {};
        return applyOrientation(std::move(*reduced), orientation);
    }
    auto pixels = toLinearSRGB(samples);
    if (!pixels) return unexpected(pixels.error());
    samples.data = {}; // free the samples before the orientation copy
    return applyOrientation(std::move(*pixels), orientation);
}

// A PNG or TIFF decoded for a smaller size hands its rows over as they are decoded:
// they go straight into the reduction when the image is large enough to be reduced, so
// its samples are never held whole, and are gathered as a whole decode holds them
// otherwise. Nothing for other formats.
std::optional<Expected<image::PixelBuffer, Error>> streamed(std::string_view bytes, int minLongEdge) {
    const ImageFormat format = sniffImageFormat(bytes.substr(0, 32));
    if (minLongEdge <= 0 || (format != ImageFormat::png && format != ImageFormat::tiff)) return std::nullopt;
    std::optional<BandReducer> reducer;
    SampleImage whole;
    const SampleRowSink sink = [&](const SampleImage& header, int y, const std::uint8_t* row) {
        if (y == 0) {
            const int factor = reductionFactor(header.width, header.height, minLongEdge);
            if (factor >= 2) {
                reducer.emplace(header, factor);
            } else {
                whole = header;
                whole.allocate();
            }
        }
        if (reducer)
            reducer->addRow(y, row);
        else
            std::copy_n(row, header.rowBytes(), whole.row(y));
    };
    auto header = format == ImageFormat::png ? decodePng(bytes, sink) : decodeTiff(bytes, sink);
    if (!header) return unexpected(header.error());
    if (reducer) {
        auto reduced = std::move(*reducer).result();
        if (!reduced) return unexpected(reduced.error());
        return applyOrientation(std::move(*reduced), header->orientation);
    }
    // Rows the decoder could not hand over (interlaced, planar) came back whole.
    if (!whole.data.empty()) {
        whole.orientation = header->orientation;
        *header = std::move(whole);
    }
    return fromSamples(std::move(*header), minLongEdge);
}

} // namespace

Expected<image::PixelBuffer, Error> decodeImage(std::string_view bytes, const ReadOptions& options) {
    try {
        if (auto rows = streamed(bytes, options.minLongEdge)) return std::move(*rows);
        auto samples = decodeSamples(bytes, sniffImageFormat(bytes.substr(0, 32)), options.minLongEdge);
        if (!samples) return unexpected(samples.error());
        return fromSamples(std::move(*samples), options.minLongEdge);
    } catch (const std::bad_alloc&) { return unexpected(outOfMemory()); }
}

Expected<image::PixelBuffer, Error> readImage(const std::filesystem::path& path, const ReadOptions& options) {
    auto file = ImageFile::open(path);
    if (!file) return unexpected(file.error());
    Expected<std::string, Error> bytes = unexpected(outOfMemory());
    try {
        bytes = file->readAll(kMaxImageFileBytes);
    } catch (const std::bad_alloc&) {}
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
