/*
 * Writes an uncompressed 16-bit RGB TIFF, with the sRGB ICC profile embedded, into memory through
 * libtiff, using client procedures over a growing string. The constructor opens the file, choosing
 * BigTIFF when the size may pass 4 GiB, and sets every tag. `addRows` or `addRgb16Rows` then feed
 * rows top to bottom, and `finish` flushes and returns the bytes, attaching metadata only to
 * classic TIFF. Any failure is stored in `Impl::failed` and closes the handle; every later call
 * returns that stored error.
 */
#include "Platform/ImageIO/TiffEncoder.h"

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Platform/ImageIO/SrgbEncoding.h"
#include "Platform/Image/Passes.h"

namespace vesk::imageio {

namespace {

// libtiff's file procedures over a growing string.
struct MemoryFile {
    // `position` may pass the end of `bytes` after a seek; the next write fills the gap.
    std::string bytes;
    std::uint64_t position = 0;
};

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // Reading at or past the end yields 0 bytes, libtiff's end-of-data signal.
    if (f->position >= f->bytes.size() || size <= 0) return 0;
    const auto n = std::min<std::uint64_t>(std::uint64_t(size), f->bytes.size() - f->position);
    std::memcpy(buf, f->bytes.data() + f->position, n);
    f->position += n;
    return tmsize_t(n);
}
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0) return 0;
    // `resize` can throw; returning 0 reports a short write to libtiff instead of letting an
    // exception cross it.
    try {
        const std::uint64_t end = f->position + std::uint64_t(size);
        // Growing zero-fills any gap: at position 100 with 40 bytes present, writing 60 bytes
        // makes the string 160 long, bytes 40 to 99 zero.
        if (end > f->bytes.size()) f->bytes.resize(end);
        std::memcpy(f->bytes.data() + f->position, buf, std::size_t(size));
        f->position = end;
        return size;
    } catch (...) { return 0; }
}
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::int64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? std::int64_t(f->position)
                                             : std::int64_t(f->bytes.size());
    const std::int64_t to = base + std::int64_t(offset);
    // A target before the start is refused; one past the end is allowed.
    if (to < 0) return toff_t(-1);
    f->position = std::uint64_t(to);
    return toff_t(to);
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 declines mapping, so libtiff uses the read and write procedures on the growing
// string.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// libtiff reports to stderr by default; errors here come back through return values.
int silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

struct TiffStreamEncoder::Impl {
    // `received` counts rows written so far and is the index of the next scanline.
    int width = 0, height = 0, received = 0;
    bool bigTiff = false;
    std::optional<ImageMetadata> metadata;
    MemoryFile file;
    TIFF* tif = nullptr;
    // One scanline of 3 values a pixel; each row is copied here because `TIFFWriteScanline` takes
    // a writable buffer.
    std::vector<std::uint16_t> row;
    std::optional<Error> failed;

    // Closing the handle here means neither `finish` nor the destructor touches it again.
    Error failure(const std::string& what) {
        failed = makeError(ErrorCode::fileWriteFailed, "TIFF encoding failed: " + what);
        if (tif) {
            TIFFClose(tif);
            tif = nullptr;
        }
        return *failed;
    }
};

// The estimate is 6 bytes a pixel, 16 bytes a row for strip tables, and 16 MiB for everything
// else. At 20000×20000 that is about 2.42e9, which stays classic; at 30000×30000 it is 5.4e9,
// which needs BigTIFF.
bool TiffStreamEncoder::needsBigTiff(int width, int height) {
    // Pixels plus room for the directory, the strip tables, the profile and metadata.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height) * 6;
    const std::uint64_t strips = std::uint64_t(height) * 16;
    return pixels + strips + (16u << 20) > 0xFFFFFFFFull;
}

TiffStreamEncoder::TiffStreamEncoder(int width, int height, std::optional<ImageMetadata> metadata)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.width = width;
    m.height = height;
    m.metadata = std::move(metadata);
    if (width <= 0 || height <= 0) {
        m.failure("the picture is empty");
        return;
    }
    m.bigTiff = needsBigTiff(width, height);
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    // Mode "w8" creates a BigTIFF with 64-bit offsets.
    m.tif = TIFFClientOpenExt("export", m.bigTiff ? "w8" : "w", &m.file, readProc, writeProc, seekProc, closeProc,
                              sizeProc, mapProc, unmapProc, options.get());
    if (!m.tif) {
        m.failure("cannot start the file");
        return;
    }
    TIFF* t = m.tif;
    // About 256 KiB a strip.
    const std::uint32_t rowsPerStrip =
        std::uint32_t(std::clamp<std::int64_t>((256 << 10) / (std::int64_t(width) * 6), 1, height));
    // Example values of `rowsPerStrip`: width 4000 gives 262144 / 24000 = 10 rows a strip. Any
    // width above 43690 gives 0, which is raised to 1; the clamp also keeps it at most `height`.
    bool ok =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) && TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
        // Baseline readers require a resolution; the source's replaces it.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f) && TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f) &&
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::string& icc = srgbIccProfile();
    // The profile tag is set only when the profile text is not empty.
    if (ok && !icc.empty()) ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    if (!ok) {
        m.failure("cannot describe the picture");
        return;
    }
    m.row.resize(std::size_t(width) * 3);
}

TiffStreamEncoder::~TiffStreamEncoder() {
    // The handle is closed only if neither `failure` nor `finish` has closed it already.
    if (impl_->tif) TIFFClose(impl_->tif);
}

Expected<void, Error> TiffStreamEncoder::addRgb16Rows(const std::uint16_t* rgb, int rows) {
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    // Too many rows, or a negative count, also poisons the encoder for every later call.
    if (rows < 0 || std::int64_t(m.received) + rows > m.height)
        return unexpected(m.failure("rows do not fit the picture"));
    const std::size_t rowValues = std::size_t(m.width) * 3;
    for (int y = 0; y < rows; ++y, ++m.received) {
        // Each value is 2 bytes, hence `rowValues * 2`.
        std::memcpy(m.row.data(), rgb + std::size_t(y) * rowValues, rowValues * 2);
        if (TIFFWriteScanline(m.tif, m.row.data(), std::uint32_t(m.received), 0) < 0)
            return unexpected(m.failure("cannot write a row"));
    }
    return {};
}

Expected<void, Error> TiffStreamEncoder::addRows(const image::PixelBuffer& strip) {
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    if (strip.width != m.width) return unexpected(m.failure("rows do not fit the picture"));
    // The curve per sample is the costly part: rows are converted in parallel.
    std::vector<std::uint16_t> rgb(std::size_t(strip.width) * std::size_t(std::max(0, strip.height)) * 3);
    // Each row writes its own disjoint slice of `rgb`, so rows can run concurrently.
    image::forEachRow(strip.height, [&](int y) {
        linearToRgb16(strip.row(y), rgb.data() + std::size_t(y) * std::size_t(strip.width) * 3, strip.width);
    });
    // A strip with a negative height gives an empty buffer and is then refused by the row check.
    return addRgb16Rows(rgb.data(), strip.height);
}

Expected<std::string, Error> TiffStreamEncoder::finish() {
    Impl& m = *impl_;
    if (m.failed) return unexpected(*m.failed);
    // Calling `finish` before every row has arrived fails and poisons the encoder.
    if (m.received != m.height) return unexpected(m.failure("rows are missing"));
    TIFF* t = m.tif;
    // The handle is cleared before closing so that `failure` and the destructor cannot close it a
    // second time.
    m.tif = nullptr;
    const bool flushed = TIFFFlush(t) != 0;
    TIFFClose(t);
    if (!flushed) return unexpected(m.failure("cannot finish the file"));
    std::string out = std::move(m.file.bytes);
    // Metadata is added only to classic TIFF; the string is passed to `withTiffMetadata` and
    // replaced by its result.
    if (m.metadata && !m.bigTiff) out = withTiffMetadata(std::move(out), *m.metadata);
    return out;
}

} // namespace vesk::imageio
