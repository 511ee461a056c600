#include "Platform/ImageIO/TiffDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Platform/ImageIO/ImageLimits.h"

namespace vesk::imageio {

namespace {

struct MemoryStream {
    std::string_view bytes;
    std::uint64_t position = 0;
    std::string firstError;
};

tmsize_t streamReadProc(thandle_t h, void* buffer, tmsize_t size) {
    auto* s = static_cast<MemoryStream*>(h);
    if (size <= 0 || s->position >= s->bytes.size()) return 0;
    std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->bytes.size() - s->position);
    std::memcpy(buffer, s->bytes.data() + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t streamWriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t streamSeekProc(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->bytes.size() : 0;
    // Offsets are unsigned; a "negative" one wraps and is refused like any position
    // past a sane range.
    std::uint64_t target = base + offset;
    if (target < base && whence != SEEK_SET) return static_cast<toff_t>(-1);
    s->position = whence == SEEK_SET ? offset : target;
    return s->position;
}

int streamCloseProc(thandle_t) { return 0; }

toff_t streamSizeProc(thandle_t h) { return static_cast<MemoryStream*>(h)->bytes.size(); }

int streamMapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<MemoryStream*>(h);
    *base = const_cast<char*>(s->bytes.data());
    *size = s->bytes.size();
    return 1;
}

void streamUnmapProc(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* s = static_cast<MemoryStream*>(userData);
    if (s->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        s->firstError = std::string(module ? module : "libtiff") + ": " + text;
    }
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

Error corrupt(const MemoryStream& s, const char* what) {
    std::string message = std::string("TIFF cannot be decoded: ") + what;
    if (!s.firstError.empty()) message += " (" + s.firstError + ")";
    return makeError(ErrorCode::fileReadCorruptFile, message);
}

struct TiffLayout {
    int colorChannels = 0; // 1 grey, 3 RGB, 4 CMYK
    int samplesPerPixel = 1;
    bool alpha = false;
    bool planar = false;
};

// Copies the kept samples of `count` pixels from a decoded strip row or tile row to
// `dst`, the row's samples from pixel x0 on. `plane` is the sample index of a planar
// buffer, or -1 for contiguous data.
void copySamples(const SampleImage& out, const TiffLayout& layout, const std::uint8_t* src, std::uint8_t* dst, int x0,
                 int count, int plane) {
    const std::size_t bps = out.bytesPerSample();
    const int kept = out.channels();
    dst += std::size_t(x0) * kept * bps;
    for (int x = 0; x < count; ++x) {
        if (plane < 0) {
            std::memcpy(dst + std::size_t(x) * kept * bps, src + std::size_t(x) * layout.samplesPerPixel * bps,
                        kept * bps);
        } else {
            std::memcpy(dst + (std::size_t(x) * kept + plane) * bps, src + std::size_t(x) * bps, bps);
        }
    }
}

// Reads the samples into `out`, or, with a sink (contiguous layouts only), one band of
// rows at a time (a row of tiles, or one row) that goes to the sink and is reused:
// `out` then stays a header without data.
Expected<void, Error> readDirect(TIFF* tif, const MemoryStream& stream, const TiffLayout& layout, SampleImage& out,
                                 const SampleRowSink& sink) {
    const int kept = out.channels();
    SampleImage band;
    if (sink) band = out;
    // Where row y goes, for a band that starts at row `top`.
    auto rowAt = [&](int y, int top) { return sink ? band.row(y - top) : out.row(y); };
    auto handOver = [&](int top, int rows) {
        if (sink)
            for (int r = 0; r < rows; ++r) sink(out, top + r, band.row(r));
    };
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0 || std::uint64_t(tileSize) > kMaxDecoderAllocationBytes)
            return unexpected(corrupt(stream, "bad tile size"));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        const std::size_t tileRowBytes =
            std::size_t(tw) * (layout.planar ? 1 : layout.samplesPerPixel) * out.bytesPerSample();
        if (tileRowBytes * th > tile.size()) return unexpected(corrupt(stream, "bad tile layout"));
        if (sink) {
            band.height = int(std::min<std::uint32_t>(th, std::uint32_t(out.height)));
            band.allocate();
        }
        for (int plane = 0; plane < (layout.planar ? kept : 1); ++plane) {
            for (std::uint32_t ty = 0; ty < std::uint32_t(out.height); ty += th) {
                const int rows = int(std::min<std::uint32_t>(th, out.height - ty));
                for (std::uint32_t tx = 0; tx < std::uint32_t(out.width); tx += tw) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, layout.planar ? plane : 0) < 0)
                        return unexpected(corrupt(stream, "a tile cannot be read"));
                    int count = int(std::min<std::uint32_t>(tw, out.width - tx));
                    for (int r = 0; r < rows; ++r)
                        copySamples(out, layout, tile.data() + std::size_t(r) * tileRowBytes,
                                    rowAt(int(ty) + r, int(ty)), int(tx), count, layout.planar ? plane : -1);
                }
                handOver(int(ty), rows);
            }
        }
        return {};
    }
    tmsize_t lineSize = TIFFScanlineSize(tif);
    const std::size_t needed =
        std::size_t(out.width) * (layout.planar ? 1 : layout.samplesPerPixel) * out.bytesPerSample();
    if (lineSize <= 0 || std::size_t(lineSize) < needed) return unexpected(corrupt(stream, "bad row size"));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    if (sink) {
        band.height = 1;
        band.allocate();
    }
    for (int plane = 0; plane < (layout.planar ? kept : 1); ++plane) {
        for (int y = 0; y < out.height; ++y) {
            if (TIFFReadScanline(tif, line.data(), std::uint32_t(y), std::uint16_t(layout.planar ? plane : 0)) < 0)
                return unexpected(corrupt(stream, "a row cannot be read"));
            copySamples(out, layout, line.data(), rowAt(y, y), 0, out.width, layout.planar ? plane : -1);
            handOver(y, 1);
        }
    }
    return {};
}

Expected<void, Error> readThroughRGBA(TIFF* tif, const MemoryStream& stream, SampleImage& out) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return unexpected(
            makeError(ErrorCode::fileReadCorruptFile, std::string("unsupported TIFF layout: ") + message));
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 1, message))
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, std::string("TIFF cannot be decoded: ") + message));
    // Asking for the file's own orientation makes libtiff deliver the rows as stored;
    // the orientation is applied once, later, like for every other format.
    img.req_orientation = img.orientation;
    out.model = ColorModel::rgb;
    out.type = SampleType::u8;
    out.hasAlpha = true;
    out.premultiplied = img.alpha != 0; // libtiff associates unassociated alpha
    out.allocate();
    // The raster's 32-bit ABGR words are R, G, B, A bytes in memory on little-endian hosts.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA raster byte order assumes little-endian");
    int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(out.data.data()), std::uint32_t(out.width),
                              std::uint32_t(out.height));
    TIFFRGBAImageEnd(&img);
    if (!ok) return unexpected(corrupt(stream, "the image data cannot be read"));
    return {};
}

// The most bytes of samples one byte of stored data can give for the codecs whose
// expansion is bounded (0: not bounded, or not known here).
std::uint64_t maxExpansion(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // 2 bytes repeat one byte 128 times
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032; // deflate's limit
    case COMPRESSION_LZW:
        return 3641; // a 9-bit code stands for at most 4096 bytes
    default:
        return 0;
    }
}

// A file whose strips or tiles (expanding at most `ratio` times; 0: unbounded) cannot
// hold the samples its header claims is damaged or
// cut short: refused before the image buffer is made, so a header of a few hundred
// bytes cannot cost gigabytes. Data beyond the end of the file does not count.
Expected<void, Error> checkStoredData(TIFF* tif, const MemoryStream& stream, std::uint64_t ratio,
                                      std::uint64_t sampleBytes) {
    if (ratio == 0) return {};
    const std::uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t fileSize = stream.bytes.size();
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < pieces && stored * ratio < sampleBytes; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &err);
        if (err || offset >= fileSize) continue;
        stored += std::min(count, fileSize - offset);
    }
    if (stored * ratio >= sampleBytes) return {};
    return unexpected(makeError(ErrorCode::fileReadCorruptFile,
                                "TIFF data ends early: the file holds less image data than its size needs"));
}

} // namespace

Expected<SampleImage, Error> decodeTiff(std::string_view bytes) { return decodeTiff(bytes, SampleRowSink()); }

Expected<SampleImage, Error> decodeTiff(std::string_view bytes, const SampleRowSink& sink) {
    MemoryStream stream;
    stream.bytes = bytes;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) return unexpected(makeError(ErrorCode::fileReadFailed, "cannot start the TIFF decoder"));
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecoderAllocationBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &stream);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &stream, streamReadProc, streamWriteProc,
                                                            streamSeekProc, streamCloseProc, streamSizeProc,
                                                            streamMapProc, streamUnmapProc, options.get()));
    if (!tif) return unexpected(corrupt(stream, "not a readable TIFF"));

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return unexpected(corrupt(stream, "no image size"));
    if (auto ok = checkPixelCount(width, height, "TIFF"); !ok) return unexpected(ok.error());

    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
                  planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE,
                  inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

    SampleImage out;
    out.width = int(width);
    out.height = int(height);
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0 &&
        iccLength <= kMaxMetadataBytes)
        out.icc.assign(static_cast<const char*>(icc), iccLength);

    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        // Let libtiff's JPEG codec convert to RGB, so the direct route reads it.
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }

    TiffLayout layout;
    layout.samplesPerPixel = spp;
    layout.planar = planar == PLANARCONFIG_SEPARATE;
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
        layout.colorChannels = 1;
        break;
    case PHOTOMETRIC_MINISWHITE:
        layout.colorChannels = 1;
        out.inverted = true;
        break;
    case PHOTOMETRIC_RGB:
        layout.colorChannels = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        layout.colorChannels = inkset == INKSET_CMYK ? 4 : 0;
        break;
    default:
        layout.colorChannels = 0;
        break;
    }
    // (Subsampled YCbCr stores fewer samples than pixels × samples per pixel.)
    if (auto ok = checkStoredData(tif.get(), stream, photometric == PHOTOMETRIC_YCBCR ? 0 : maxExpansion(compression),
                                  std::uint64_t(width) * height * std::max<std::uint16_t>(spp, 1) * bps / 8);
        !ok)
        return unexpected(ok.error());
    const bool integer = format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
    const bool floating = format == SAMPLEFORMAT_IEEEFP && bps == 32;
    const bool direct = layout.colorChannels > 0 && spp >= layout.colorChannels && (integer || floating);
    if (direct) {
        out.model = layout.colorChannels == 1   ? ColorModel::grey
                    : layout.colorChannels == 3 ? ColorModel::rgb
                                                : ColorModel::cmyk;
        out.type = floating ? SampleType::f32 : bps == 16 ? SampleType::u16 : SampleType::u8;
        out.linearWhenUntagged = floating;
        if (spp > layout.colorChannels && extraCount > 0 && extraTypes &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
            out.hasAlpha = true;
            out.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        // Planar samples arrive one plane after another: only whole images have them all.
        const bool streamed = sink && !layout.planar;
        if (!streamed) out.allocate();
        if (auto ok = readDirect(tif.get(), stream, layout, out, streamed ? sink : SampleRowSink()); !ok)
            return unexpected(ok.error());
    } else {
        out.inverted = false; // the RGBA reader resolves photometric itself
        if (auto ok = readThroughRGBA(tif.get(), stream, out); !ok) return unexpected(ok.error());
    }
    return out;
}

} // namespace vesk::imageio
