/*
 * Makes a small upright picture of an image file as linear sRGB float RGBA, taking an embedded
 * picture where the file offers a large enough one and decoding the image itself otherwise.
 * `thumbnail` checks the size, sniffs the format, then tries the JPEG EXIF thumbnail, or a LibRaw
 * preview through `RawSource` for RAW-like and unknown formats. When neither applies it reads the
 * whole file and decodes it with `maxPixel` as a hint. `finish` is the shared tail for decoded
 * samples: colour conversion, then orientation, then downscaling.
 */
#include "Platform/ImageIO/Thumbnail.h"

#include <algorithm>

#include <fmt/format.h>

#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/ExifBlock.h"
#include "Platform/ImageIO/ImageFile.h"
#include "Platform/ImageIO/ImageFormat.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/ImageIO/JpegDecoder.h"
#include "Platform/ImageIO/JpegMarkers.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/ImageIO/Resample.h"

namespace vesk::imageio {

namespace {

// The EXIF block of a JPEG lies in its first segments; this much covers it.
constexpr std::size_t kJpegHeadBytes = 256 * 1024;

// A decode error passes straight through. Orientation is applied after colour conversion and
// before downscaling, so `maxPixel` bounds the edges of the upright picture.
Expected<image::PixelBuffer, Error> finish(Expected<SampleImage, Error> samples, int orientation, int maxPixel) {
    if (!samples) return unexpected(samples.error());
    auto pixels = toLinearSRGB(*samples);
    if (!pixels) return unexpected(pixels.error());
    return downscaleToFit(applyOrientation(std::move(*pixels), orientation), maxPixel);
}

// A JPEG's EXIF thumbnail when it is large enough, else nothing.
std::optional<Expected<image::PixelBuffer, Error>> exifThumbnail(const ImageFile& file, int maxPixel) {
    auto head = file.readPrefix(kJpegHeadBytes);
    if (!head) return std::nullopt;
    auto blocks = readJpegMetadataBlocks(*head);
    if (blocks.exif.empty()) return std::nullopt;
    ExifSummary summary = readExifSummary(blocks.exif);
    if (!summary.thumbnailOffset) return std::nullopt;
    // The thumbnail's bytes are a slice of the EXIF block, at the offset and length the summary
    // reports.
    std::string_view thumb = blocks.exif.substr(*summary.thumbnailOffset, *summary.thumbnailLength);
    auto header = readJpegHeader(thumb);
    // Only the header is read first: a thumbnail smaller than `maxPixel` would need enlarging, so
    // it is declined. With `maxPixel` 256, a 160×120 thumbnail gives nothing, and the caller
    // decodes the full image.
    if (!header || std::max(header->width, header->height) < maxPixel) return std::nullopt;
    auto decoded = finish(decodeJpeg(thumb, maxPixel), summary.orientation, maxPixel);
    // A thumbnail that fails to decode is not an error for the caller; the full image is decoded
    // instead.
    if (!decoded) return std::nullopt;
    return decoded;
}

Expected<image::PixelBuffer, Error> rawPreview(RawSource& raw, int maxPixel) {
    auto preview = raw.preview();
    if (!preview) return unexpected(preview.error());
    const int orientation = raw.orientation();
    // A preview is either JPEG bytes, which go through decoding and colour conversion, or a ready
    // pixel bitmap.
    if (!preview->jpeg.empty()) {
        auto header = readJpegHeader(preview->jpeg);
        if (!header) return unexpected(header.error());
        if (std::max(header->width, header->height) < maxPixel)
            return unexpected(makeError(
                ErrorCode::fileReadCorruptFile,
                fmt::format("{}: the embedded preview is smaller than {} pixels", escapedText(raw.path().string()), maxPixel)));
        // The preview's own EXIF orientation (if any) is ignored: the RAW file's is the one.
        auto samples = decodeJpeg(preview->jpeg, maxPixel);
        // The decoded samples carry the RAW file's orientation as well, matching the value
        // `finish` applies.
        if (samples) samples->orientation = orientation;
        return finish(std::move(samples), orientation, maxPixel);
    }
    if (std::max(preview->bitmap.width, preview->bitmap.height) < maxPixel)
        return unexpected(
            makeError(ErrorCode::fileReadCorruptFile, fmt::format("{}: the embedded preview is smaller than {} pixels",
                                                                  escapedText(raw.path().string()), maxPixel)));
    // The bitmap is already a pixel buffer, so only orientation and downscaling remain.
    return downscaleToFit(applyOrientation(std::move(preview->bitmap), orientation), maxPixel);
}

} // namespace

Expected<image::PixelBuffer, Error> thumbnail(const std::filesystem::path& path, int maxPixel) {
    // A size of zero or less is refused before the file is opened.
    if (maxPixel <= 0)
        return unexpected(makeError(ErrorCode::fileReadFailed, fmt::format("invalid thumbnail size {}", maxPixel)));
    auto sniffed = openAndSniff(path);
    if (!sniffed) return unexpected(sniffed.error());
    const std::shared_ptr<const ImageFile> file = std::move(sniffed->file);
    const ImageFormat format = sniffed->format;

    if (format == ImageFormat::jpeg) {
        // When no usable EXIF thumbnail exists, control falls through to the full decode below.
        if (auto small = exifThumbnail(*file, maxPixel)) return std::move(*small);
    } else if (mayBeTiffBasedRaw(format, path) || format == ImageFormat::unknown) {
        // TIFF-structured and other RAW files: LibRaw's preview.
        if (auto raw = RawSource::open(file)) return rawPreview(*raw, maxPixel);
        // An unknown format that LibRaw cannot open fails here. A known RAW-like format that
        // LibRaw refuses falls through to the generic decoder.
        if (format == ImageFormat::unknown)
            return unexpected(
                makeError(ErrorCode::fileReadCorruptFile, fmt::format("{}: not a known image format", escapedText(path.string()))));
    }
    auto bytes = file->readAll(kMaxImageFileBytes);
    if (!bytes) return unexpected(bytes.error());
    // The decoder's result may still exceed `maxPixel`, which the final downscale handles.
    auto image = decodeImage(*bytes, ReadOptions{maxPixel});
    if (!image) return unexpected(image.error());
    return downscaleToFit(std::move(*image), maxPixel);
}

} // namespace vesk::imageio
