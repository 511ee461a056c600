/*
 * Decodes an in-memory PNG into a SampleImage with libpng. A scan of the raw chunks first refuses
 * files that are too large or cut short, before libpng allocates anything. libpng pulls bytes
 * through readBytes from a ReadState cursor and reports errors through onError, which stores the
 * message and jumps back to the setjmp in decodePng, where it becomes an Error. Pixels either
 * stream row by row to a sink or fill an allocated image, and the colour profile and Exif
 * orientation are taken from chunks along the way.
 */
#include "Platform/ImageIO/PngDecoder.h"

#include <csetjmp>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/ExifBlock.h"
#include "Platform/ImageIO/ImageLimits.h"

namespace vesk::imageio {

namespace {

// libpng reports errors through a handler that must not return: it jumps back to the
// setjmp in decodePng (png_jmpbuf). Every C++ object of that function is constructed
// before the setjmp.
struct ReadState {
    std::string_view bytes;
    // The read cursor. It only grows by lengths already checked against the data, so it never
    // passes the end.
    std::size_t at = 0;
    // The last libpng error text, reported when the jump lands in decodePng.
    std::string message;
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    // png_error does not return, so a request past the end never reaches the memcpy.
    if (length > state->bytes.size() - state->at) png_error(png, "PNG data ends early");
    std::memcpy(out, state->bytes.data() + state->at, length);
    state->at += length;
}

void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    state->message = message ? message : "unknown error";
    png_longjmp(png, 1);
}

// Warnings are dropped. Only errors stop the decode.
void onWarning(png_structp, png_const_charp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng holds &state as its I/O and error pointer, so state must stay at this address for as
    // long as png exists.
    ReadState state;
    explicit PngReader(std::string_view bytes) {
        state.bytes = bytes;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngReader() {
        // The info struct is freed along with the read struct when it was created.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// The caller must ensure that four bytes exist at `at`.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// A file cut short or damaged, refused before libpng allocates for it: a chunk (up to
// IEND) that runs past the end of the file (libpng would first allocate the length it
// claims), or image data (IDAT) smaller than the samples' size / 1032, deflate's
// largest expansion.
Expected<void, Error> checkChunks(std::string_view bytes, std::uint64_t width, std::uint64_t height, int bitDepth,
                                  int colorType) {
    auto endsEarly = [](const char* what) {
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, std::string("PNG data ends early: ") + what));
    };
    // Colour type 2 (RGB) has 3 channels, 4 (grey with alpha) 2, 6 (RGBA) 4, and grey or palette
    // 1.
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // 1000 × 1000 RGB at 8 bits gives 3,000,000 sample bytes, so at least 2,907 bytes of IDAT are
    // required below.
    const std::uint64_t sampleBytes = width * height * std::uint64_t(channels) * std::uint64_t(bitDepth) / 8;
    std::uint64_t stored = 0;
    // Chunks start after the 8-byte signature.
    std::size_t at = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of
    // 12 + length. The loop stops without error once fewer than 8 bytes remain.
    for (; at + 8 <= bytes.size(); at += 12 + be32(bytes, at)) {
        const std::uint64_t length = be32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        // The data plus its CRC must fit in what follows the header. With 100 bytes left, a
        // claimed length of 97 is refused.
        if (length + 4 > bytes.size() - (at + 8)) return endsEarly("a chunk runs past the end of the file");
        if (type == "IDAT") stored += length;
        if (type == "IEND") break;
    }
    if (stored * 1032 < sampleBytes) return endsEarly("the file holds less image data than its size needs");
    return {};
}

} // namespace

// An empty sink means the whole image is always allocated and returned.
Expected<SampleImage, Error> decodePng(std::string_view bytes) { return decodePng(bytes, SampleRowSink()); }

Expected<SampleImage, Error> decodePng(std::string_view bytes, const SampleRowSink& sink) {
    // The pixel cap from IHDR (always the first chunk), before libpng allocates anything.
    if (bytes.size() >= 26 && bytes.substr(12, 4) == "IHDR") {
        // Runs only when IHDR sits at byte 12 and its fields through the colour type at byte 25
        // are present. Any other file skips these checks and is left to libpng.
        const std::uint32_t width = be32(bytes, 16), height = be32(bytes, 20);
        if (auto ok = checkPixelCount(width, height, "PNG"); !ok) return unexpected(ok.error());
        if (auto ok = checkChunks(bytes, width, height, std::uint8_t(bytes[24]), std::uint8_t(bytes[25])); !ok)
            return unexpected(ok.error());
    }
    SampleImage out;
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> oneRow;
    Expected<void, Error> limit;
    PngReader r(bytes);
    if (!r.png || !r.info) return unexpected(makeError(ErrorCode::fileReadFailed, "cannot start the PNG decoder"));
    // setjmp returns 0 on the first pass. A nonzero value means onError jumped back here.
    if (setjmp(png_jmpbuf(r.png))) {
        // When the jump came from the pixel-cap png_error below, the cap's own error is returned
        // instead of a generic decoding one.
        if (!limit) return unexpected(limit.error());
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, "PNG cannot be decoded: " + r.state.message));
    }
    png_set_read_fn(r.png, &r.state, readBytes);
    // Our own pixel cap applies below; these keep libpng's own checks from refusing
    // large but legal images first, while bounding what ancillary chunks may cost.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    // At most 1000 ancillary chunks are kept, and no single chunk may need more than
    // kMaxMetadataBytes.
    png_set_chunk_cache_max(r.png, 1000);
    png_set_chunk_malloc_max(r.png, kMaxMetadataBytes);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Rechecked from libpng's own IHDR, which also covers files the pre-scan skipped.
    limit = checkPixelCount(width, height, "PNG");
    if (!limit) png_error(r.png, "too many pixels");

    png_set_expand(r.png);                   // palette to RGB, low grey depths to 8 bits, tRNS to alpha
    if (bitDepth == 16) png_set_swap(r.png); // native (little-endian) 16-bit samples
    // png_read_image then runs every interlace pass and returns the full rows.
    png_set_interlace_handling(r.png);
    // Refreshes the info so that channels, depth and colour type below reflect the expansion.
    png_read_update_info(r.png, r.info);

    int channels = png_get_channels(r.png, r.info);
    int depth = png_get_bit_depth(r.png, r.info);
    int type = png_get_color_type(r.png, r.info);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.type = depth == 16 ? SampleType::u16 : SampleType::u8;
    out.model = (type & PNG_COLOR_MASK_COLOR) ? ColorModel::rgb : ColorModel::grey;
    out.hasAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
    // The expanded layout must match what the SampleImage implies. For example, grey with alpha
    // must give 2 channels.
    if (out.channels() != channels) png_error(r.png, "unexpected channel layout");

    // Colour: iCCP first, then sRGB, then gAMA/cHRM.
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileLength) && profile && profileLength > 0) {
        out.icc.assign(reinterpret_cast<const char*>(profile), profileLength);
    } else if (!png_get_valid(r.png, r.info, PNG_INFO_sRGB)) {
        double fileGamma = 0;
        RGBColorSpaceDescription description;
        bool described = false;
        // A file gamma of 0.45455 gives a curve gamma of about 2.2. Values outside 0.01–10 are
        // ignored.
        if (png_get_gAMA(r.png, r.info, &fileGamma) && fileGamma > 0.01 && fileGamma < 10) {
            description.curve = RGBColorSpaceDescription::Curve::gamma;
            description.gamma = 1.0 / fileGamma;
            described = true;
        }
        double wx, wy, rx, ry, gx, gy, bx, by;
        if (png_get_cHRM(r.png, r.info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)) {
            description.white = {wx, wy};
            description.red = {rx, ry};
            description.green = {gx, gy};
            description.blue = {bx, by};
            described = true;
        }
        // Only RGB images get a built profile, so grey images described by gAMA or cHRM end up
        // with none.
        if (described && out.model == ColorModel::rgb) out.icc = makeRGBProfile(description);
    }

    // Only non-interlaced files stream. The sink gets the unallocated image, the row index, and a
    // buffer that the next row overwrites.
    if (sink && interlace == PNG_INTERLACE_NONE) {
        oneRow.resize(out.rowBytes());
        for (int y = 0; y < out.height; ++y) {
            png_read_row(r.png, oneRow.data(), nullptr);
            sink(out, y, oneRow.data());
        }
    } else {
        out.allocate();
        rows.resize(out.height);
        for (int y = 0; y < out.height; ++y) rows[y] = out.row(y);
        png_read_image(r.png, rows.data());
    }
    // Reads the chunks after the image data, where an eXIf chunk may also appear.
    png_read_end(r.png, r.info);

    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    // Only the orientation is kept from the Exif block.
    if (png_get_eXIf_1(r.png, r.info, &exifLength, &exif) && exif && exifLength > 0)
        out.orientation =
            readExifSummary(std::string_view(reinterpret_cast<const char*>(exif), exifLength)).orientation;
    return out;
}

} // namespace vesk::imageio
