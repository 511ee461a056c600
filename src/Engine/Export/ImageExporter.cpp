#include "Engine/Export/ImageExporter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ImageIO/HeifEncoder.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/SrgbEncoding.h"
#include "Platform/ImageIO/TiffEncoder.h"
#include "Platform/Image/Passes.h"

namespace vesk::ImageExporter {

namespace {

// Rows handed from the render to the encoders at a time: 64 rows of a picture up to
// 6144 pixels wide, fewer for wider ones, so that a strip of a four-times enlargement
// holds no more pixels than one of the photo itself (several strips are in flight).
constexpr int kStripRows = 64;
constexpr long long kStripPixels = 64LL * 6144;
constexpr int kMinStripRows = 8;

int stripRowsFor(int width) {
    if (width <= 0) return kStripRows;
    return int(std::clamp<long long>(kStripPixels / width, kMinStripRows, kStripRows));
}

struct MetadataBlocks {
    imageio::JpegMetadataSegments jpeg;
    imageio::HeifMetadataItems heif;
};

MetadataBlocks blocksFor(ExportFormat format, const std::optional<imageio::ImageMetadata>& metadata) {
    MetadataBlocks b;
    if (!metadata) return b;
    if (format == ExportFormat::jpeg) {
        b.jpeg.exif = imageio::encodeExifBlock(*metadata);
        b.jpeg.iptc = imageio::encodeIptcPhotoshopBlock(*metadata);
    } else if (format == ExportFormat::heic) {
        // HEIF has no IPTC item: the IPTC entries travel as XMP.
        b.heif.exif = imageio::encodeExifBlock(*metadata);
        b.heif.xmp = imageio::encodeIptcAsXmp(*metadata);
    }
    return b;
}

std::optional<image::IRect> usableRegion(const image::Image& image) {
    const image::Rect& e = image.extent();
    if (e.isNull() || e.isInfinite() || e.width < 1 || e.height < 1) return std::nullopt;
    const image::IRect region = image::RenderContext::wholeRegion(image);
    if (region.isEmpty()) return std::nullopt;
    return region;
}

std::optional<std::string> encodeTiff(const image::Image& image, const image::IRect& region,
                                      const std::optional<imageio::ImageMetadata>& metadata, std::stop_token stop) {
    imageio::TiffStreamEncoder encoder(region.width(), region.height(), metadata);
    auto rendered = image::RenderContext::shared().renderStrips(
        image, region, stripRowsFor(region.width()),
        [&](int, const image::PixelBuffer& strip) { return bool(encoder.addRows(strip)); }, image::AlphaMode::Straight,
        stop);
    if (!rendered) return std::nullopt;
    auto bytes = encoder.finish();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// A JPEG straight from the render's rows, never holding the picture.
std::optional<std::string> encodeJpegStreaming(const image::Image& image, const image::IRect& region, double quality,
                                               const imageio::JpegMetadataSegments& segments, std::stop_token stop) {
    imageio::JpegStreamEncoder encoder(region.width(), region.height(), quality, segments);
    // Bands are encoded on their own and joined in order: the strips go to them as made.
    auto rendered = image::RenderContext::shared().renderStripsAsMade(
        image, region, stripRowsFor(region.width()),
        [&](int firstRow, const image::PixelBuffer& strip) { return bool(encoder.addStrip(firstRow, strip)); },
        image::AlphaMode::Straight, stop);
    if (!rendered) return std::nullopt;
    auto bytes = encoder.finish();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The 8-bit sRGB picture a search encodes again and again. Its memory is not filled
// before the render writes it: a zero fill of a 24-megapixel picture was a pass of
// 72 MB and a page fault per 4 KiB on one thread before the render could begin. From
// 16 MB up it is mapped on huge pages, faulted in by the threads that convert the rows.
struct Rgb8Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t, memory::DefaultInitAllocator<std::uint8_t>> pixels;

    imageio::Rgb8Rows rows() const { return {width, height, pixels.data(), pixels.size()}; }
};

std::optional<std::string> encodeJpegFrom(const Rgb8Picture& picture, double quality,
                                          const imageio::JpegMetadataSegments& segments) {
    imageio::JpegStreamEncoder encoder(picture.width, picture.height, quality, segments);
    if (!encoder.addKeptRgbRows(picture.pixels.data(), picture.height)) return std::nullopt;
    auto bytes = encoder.finish();
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Renders the picture once into 8-bit sRGB. `firstJpeg`, when given, is fed the rows
// as they arrive, so the first attempt of a search overlaps the render: it encodes them
// where they are, so `picture` must outlive it.
bool renderRgb8(Rgb8Picture& picture, const image::Image& image, const image::IRect& region,
                imageio::JpegStreamEncoder* firstJpeg, std::stop_token stop) {
    picture.width = region.width();
    picture.height = region.height();
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
    const std::size_t rowBytes = std::size_t(picture.width) * 3;
    auto rendered = image::RenderContext::shared().renderStrips(
        image, region, stripRowsFor(region.width()),
        [&](int firstRow, const image::PixelBuffer& strip) {
            std::uint8_t* out = picture.pixels.data() + std::size_t(firstRow) * rowBytes;
            image::forEachRow(strip.height, [&](int y) {
                imageio::linearToRgb8(strip.row(y), out + std::size_t(y) * rowBytes, strip.width);
            });
            return !firstJpeg || bool(firstJpeg->addKeptRgbRows(out, strip.height));
        },
        image::AlphaMode::Straight, stop);
    return bool(rendered);
}

// Rows of the JPEG sample: stripes of whole MCU rows at either chroma layout (16 rows),
// spread evenly over the picture, so that each stripe codes as it does in the whole
// file: every stripe of a picture of fewer than sixteen, about eight up to 4096 rows,
// one in 32 beyond. The search encodes the sample some twenty times, and
// the full encode it calibrates with corrects the sample's scale: a sample of one in 16
// cost more than the full encode it spared, and on a 24-megapixel export predicted the
// same quality.
constexpr int kSampleStripeRows = 16;

Rgb8Picture jpegSample(const Rgb8Picture& picture) {
    const int stripes = (picture.height + kSampleStripeRows - 1) / kSampleStripeRows;
    const int every = std::clamp(stripes / 8, 1, 32);
    const std::size_t rowBytes = std::size_t(picture.width) * 3;
    Rgb8Picture sample;
    sample.width = picture.width;
    for (int s = every / 2; s < stripes; s += every) {
        const int y0 = s * kSampleStripeRows, y1 = std::min(picture.height, y0 + kSampleStripeRows);
        sample.pixels.insert(sample.pixels.end(), picture.pixels.begin() + std::ptrdiff_t(std::size_t(y0) * rowBytes),
                             picture.pixels.begin() + std::ptrdiff_t(std::size_t(y1) * rowBytes));
        sample.height += y1 - y0;
    }
    return sample;
}

// The sample's coded bytes at each quality, its encodes side by side.
std::optional<std::vector<std::int64_t>> sampleSizes(const Rgb8Picture& sample,
                                                     const std::vector<double>& qualities) {
    std::vector<std::int64_t> sizes(qualities.size(), -1);
    image::forEachItem(qualities.size(), [&](std::size_t i) {
        if (auto bytes = encodeJpegFrom(sample, qualities[i], {}))
            sizes[i] = std::int64_t(bytes->size()) - std::int64_t(imageio::jpegFixedBytes(*bytes));
    });
    if (std::any_of(sizes.begin(), sizes.end(), [](std::int64_t n) { return n < 0; })) return std::nullopt;
    return sizes;
}

} // namespace

std::optional<std::string> encode(const image::Image& image, ExportFormat format, double quality,
                                  const std::optional<imageio::ImageMetadata>& metadata) {
    return encode(image, format, ExportCompressionSpec(quality, std::nullopt), metadata);
}

std::optional<std::string> encode(const image::Image& image, ExportFormat format,
                                  const ExportCompressionSpec& compression,
                                  const std::optional<imageio::ImageMetadata>& metadata, int* encodes,
                                  std::stop_token stop) {
    int count = 0;
    struct Report {
        int& count;
        int* out;
        ~Report() {
            if (out) *out = count;
        }
    } report{count, encodes};
    try {
        const auto region = usableRegion(image);
        if (!region) return std::nullopt;
        const double requested = compression.clampedQuality();
        const auto limit = compression.maxBytes;
        if (format == ExportFormat::tiff16) {
            ++count;
            return encodeTiff(image, *region, metadata, stop);
        }
        const MetadataBlocks blocks = blocksFor(format, metadata);
        if (format == ExportFormat::jpeg && !limit) {
            ++count;
            return encodeJpegStreaming(image, *region, requested, blocks.jpeg, stop);
        }

        // The 8-bit picture, rendered once; for JPEG the requested quality is encoded
        // while it renders, from the picture's own rows: the encoder, made after the
        // picture, is gone before it.
        std::optional<std::string> first;
        auto picture = std::make_unique<Rgb8Picture>();
        if (format == ExportFormat::jpeg) {
            imageio::JpegStreamEncoder firstEncoder(region->width(), region->height(), requested, blocks.jpeg);
            if (!renderRgb8(*picture, image, *region, &firstEncoder, stop)) return std::nullopt;
            auto bytes = firstEncoder.finish();
            if (!bytes) return std::nullopt;
            first = std::move(*bytes);
        } else if (!renderRgb8(*picture, image, *region, nullptr, stop)) {
            return std::nullopt;
        }
        if (format == ExportFormat::jpeg) {
            // The first full encode is the one made while rendering; the search predicts
            // the rest from a sample.
            const Rgb8Picture sample = jpegSample(*picture);
            const auto encodeJpegAt = [&](double q) -> std::optional<std::string> {
                if (stop.stop_requested()) return std::nullopt;
                if (first && std::fabs(q - requested) < 1e-12) {
                    std::optional<std::string> out = std::move(first);
                    first.reset();
                    return out;
                }
                return encodeJpegFrom(*picture, q, blocks.jpeg);
            };
            return ExportQualitySearch::predictedBytes(
                requested, *limit, encodeJpegAt,
                [&](const std::vector<double>& qualities) -> std::optional<std::vector<std::int64_t>> {
                    if (stop.stop_requested()) return std::nullopt;
                    return sampleSizes(sample, qualities);
                },
                [](const std::string& file) { return std::int64_t(imageio::jpegFixedBytes(file)); }, &count);
        }
        const auto encodeAt = [&](double q) -> std::optional<std::string> {
            if (stop.stop_requested()) return std::nullopt;
            ++count;
            if (first && std::fabs(q - requested) < 1e-12) {
                std::optional<std::string> out = std::move(first);
                first.reset();
                return out;
            }
            auto heic = imageio::encodeHeic(picture->rows(), q, blocks.heif);
            if (!heic) return std::nullopt;
            return std::move(*heic);
        };
        return ExportQualitySearch::encodedBytes(requested, limit, encodeAt);
    } catch (const std::bad_alloc&) { return std::nullopt; }
}

} // namespace vesk::ImageExporter
