/*
 * Builds small images in memory and encodes them with the codec libraries themselves. solidImage
 * and cornerPattern fill 8-bit interleaved Image8 buffers. exifBlock assembles a big-endian
 * TIFF-structured EXIF block through the put16, put32 and entry helpers. The encoders turn an
 * Image8 plus options into JPEG, PNG or HEIC bytes in a std::string, or write a TIFF file.
 * exifBlock's result is meant for the exif option of those encoders and iccProfile's for their icc
 * option, and no state is kept between calls.
 */
#include "TestImages.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

namespace vesk::test {

Image8 solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The byte count is formed in std::size_t, so a large image such as 4000 × 3000 × 3 =
    // 36,000,000 bytes is not computed in int.
    Image8 img{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = img.at(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return img;
}

Image8 cornerPattern(int width, int height, int block) {
    // Starts from mid grey (128, 128, 128) so the four corner blocks stand out. block must not
    // exceed width or height, because fill writes through at() without any bounds check.
    Image8 img = solidImage(width, height, 128, 128, 128);
    auto fill = [&](int x0, int y0, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        for (int y = y0; y < y0 + block; ++y)
            for (int x = x0; x < x0 + block; ++x) {
                auto* p = img.at(x, y);
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    };
    fill(0, 0, 255, 0, 0);
    // Corner origins for a 300 × 200 image with block 20: green starts at x = 280, blue at y =
    // 180, and white at (280, 180).
    fill(width - block, 0, 0, 255, 0);
    fill(0, height - block, 0, 0, 255);
    fill(width - block, height - block, 255, 255, 255);
    return img;
}

namespace {

// Puts the high byte first, so 0x0112 appends 0x01 then 0x12, the big-endian order that the "MM"
// header declares.
void put16(std::string& s, unsigned v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xFFFF);
}
// Writes one 12-byte IFD entry: tag, type, count, then a 4-byte value field. A type 3 (SHORT)
// value sits in the first two bytes followed by two zero bytes, while other types fill all four
// bytes.
void entry(std::string& s, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    put16(s, tag);
    put16(s, type);
    put32(s, count);
    if (type == 3) {
        put16(s, value);
        put16(s, 0);
    } else {
        put32(s, value);
    }
}

} // namespace

std::string exifBlock(int orientation, const std::string& thumbnailJpeg) {
    // "MM" selects big-endian, followed by the TIFF magic number 42; IFD0 begins at offset 8,
    // directly after this 8-byte header.
    std::string s = std::string("MM\0*", 4);
    put32(s, 8);
    const int entries0 = orientation > 0 ? 1 : 0;
    // IFD1 begins after the header (8), IFD0's entry count (2), 12 bytes per entry and the 4-byte
    // next-IFD link. That is 8 + 2 + 12 + 4 = 26 with an orientation and 14 without.
    const std::uint32_t ifd1 = 8 + 2 + 12 * entries0 + 4;
    put16(s, entries0);
    if (orientation > 0) entry(s, 0x0112, 3, 1, std::uint32_t(orientation));
    // IFD0's next-IFD link; 0 ends the chain when there is no thumbnail.
    put32(s, thumbnailJpeg.empty() ? 0 : ifd1);
    if (!thumbnailJpeg.empty()) {
        // The thumbnail bytes follow IFD1's count (2), its two entries (24) and its link (4), so
        // with an orientation they start at 26 + 2 + 24 + 4 = 56. Offsets count from the "MM"
        // byte, so they stay valid after encodeJpeg puts the "Exif" identifier in front.
        const std::uint32_t data = ifd1 + 2 + 24 + 4;
        put16(s, 2);
        // Tags 0x0201 and 0x0202 give the thumbnail's offset and length, both as LONG (type 4).
        entry(s, 0x0201, 4, 1, data);
        entry(s, 0x0202, 4, 1, std::uint32_t(thumbnailJpeg.size()));
        // Zero link: IFD1 is the last IFD, and the JPEG bytes are appended right after it, at the
        // offset computed above.
        put32(s, 0);
        s += thumbnailJpeg;
    }
    return s;
}

std::string encodeJpeg(const Image8& image, const JpegOptions& options) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.channels;
    // Only one channel is treated as grayscale; any other count is declared as RGB.
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults must come after in_color_space, since it derives the components from it.
    // It must also come before the quality and sampling changes, which it would otherwise reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Setting 1 × 1 sampling on every component gives 4:4:4, so chroma is not halved as in the
    // default 4:2:0, and small coloured blocks keep their colour.
    if (options.fullChroma)
        for (int i = 0; i < cinfo.num_components; ++i)
            cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    // Markers may be written only after jpeg_start_compress and before the first scanline, hence
    // this order.
    jpeg_start_compress(&cinfo, TRUE);
    if (!options.exif.empty()) {
        // The APP1 payload is the six-byte "Exif" identifier with its two NULs, followed by the
        // TIFF block. The explicit length keeps the NULs in the string.
        std::string app1 = std::string("Exif\0\0", 6) + options.exif;
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
    }
    // jpeg_write_icc_profile splits a profile that is too large for one marker over several APP2
    // markers.
    if (!options.icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(options.icc.data()),
                               unsigned(options.icc.size()));
    for (int y = 0; y < image.height; ++y) {
        // Each row starts at y × width × channels. libjpeg takes a non-const row pointer here but
        // only reads from it.
        JSAMPROW row = const_cast<JSAMPROW>(image.data.data() + std::size_t(y) * image.width * image.channels);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copies the output before the buffer is freed; jpeg_finish_compress has set size by this
    // point.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

namespace {

// libpng write callback: appends each piece of output to the std::string registered as the io
// pointer in png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Nothing to flush, since the output is a string in memory.
void pngFlush(png_structp) {}

} // namespace

std::string encodePng(const Image8& image, const PngOptions& options) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng longjmps back here on a write error, and the exception turns that into a test
    // failure.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // 1 channel is grey, 2 is grey with alpha and 3 is RGB; any other count is written as RGBA.
    int type = image.channels == 1   ? PNG_COLOR_TYPE_GRAY
               : image.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
               : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, image.width, image.height, options.sixteenBit ? 16 : 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!options.icc.empty())
        png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(options.icc.data()),
                     png_uint_32(options.icc.size()));
    if (!options.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(options.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(options.exif.data())));
    png_write_info(png, info);
    // Samples per row. For 8-bit output each source row is handed to libpng as it is.
    const int n = image.width * image.channels;
    std::vector<std::uint8_t> row(std::size_t(n) * (options.sixteenBit ? 2 : 1));
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.data.data() + std::size_t(y) * n;
        if (options.sixteenBit) {
            // 128 becomes the bytes 0x80 0x80, which is 32896, and 255 becomes 65535, so full
            // scale stays full scale.
            for (int i = 0; i < n; ++i) row[2 * i] = row[2 * i + 1] = src[i]; // v · 257, big-endian
            png_write_row(png, row.data());
        } else {
            png_write_row(png, const_cast<png_bytep>(src));
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Writes o.samples exactly as given, so their layout must match the options. Contiguous data is
// rows of width × samplesPerPixel samples; planar data is one whole plane per sample, each sample
// taking bitsPerSample / 8 bytes.
void writeTiff(const std::filesystem::path& path, const TiffOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write TIFF");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, o.floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Every file is deflate-compressed, whether it is stored in strips or tiles.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (o.alpha) {
        std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff takes the palette as three 256-entry arrays, so colormap must hold 768 values.
    if (o.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(t, TIFFTAG_COLORMAP, o.colormap.data(), o.colormap.data() + 256, o.colormap.data() + 512);
    if (!o.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(o.icc.size()), o.icc.data());
    // Bytes per sample: 1, 2 or 4 for 8, 16 or 32 bits.
    const std::size_t bytes = std::size_t(o.bitsPerSample / 8);
    // Planar data has samplesPerPixel planes of one sample per pixel. Contiguous data is a single
    // plane of whole pixels.
    const int planes = o.planar ? o.samplesPerPixel : 1;
    const int perPixel = o.planar ? 1 : o.samplesPerPixel;
    const std::size_t rowBytes = std::size_t(o.width) * perPixel * bytes;
    // Distance in bytes from one plane to the next. For example, 300 × 200 8-bit RGB planar data
    // has rowBytes 300 and planeBytes 60000.
    const std::size_t planeBytes = rowBytes * o.height;
    if (o.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 16 * perPixel * bytes);
        for (int s = 0; s < planes; ++s)
            for (int ty = 0; ty < o.height; ty += 16)
                for (int tx = 0; tx < o.width; tx += 16) {
                    // Edge tiles are zero-padded. A 300-wide image has 19 tile columns, and the
                    // last one covers x 288 to 303 with only 12 real pixels.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = ty; y < std::min(o.height, ty + 16); ++y)
                        for (int x = tx; x < std::min(o.width, tx + 16); ++x)
                            std::memcpy(tile.data() + (std::size_t(y - ty) * 16 + (x - tx)) * perPixel * bytes,
                                        o.samples.data() + s * planeBytes + y * rowBytes +
                                            std::size_t(x) * perPixel * bytes,
                                        perPixel * bytes);
                    // For planar data, s names the plane that this tile belongs to.
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, std::uint16_t(s));
                }
    } else {
        // Strips of 4 rows. TIFFWriteScanline is fed each plane's rows in order, which the nested
        // loops provide.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        for (int s = 0; s < planes; ++s)
            for (int y = 0; y < o.height; ++y)
                TIFFWriteScanline(t, const_cast<std::uint8_t*>(o.samples.data() + s * planeBytes + y * rowBytes), y,
                                  std::uint16_t(s));
    }
    TIFFClose(t);
}

namespace {

// libheif writer callback: appends the whole encoded file to the std::string passed as userdata
// and reports success.
heif_error writeToString(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

std::string encodeHeic(const Image8& image, const std::string& exif, int orientation) {
    // Returns an empty string when no HEVC encoder is present; callers test for this to skip HEIC.
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 100);
    // Full-resolution chroma, as with the fullChroma option of encodeJpeg.
    heif_encoder_set_parameter_string(encoder, "chroma", "444");
    heif_image* img = nullptr;
    heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    // The input must have 3 channels, because rows are copied as width × 3 bytes.
    heif_image_add_plane(img, heif_channel_interleaved, image.width, image.height, 8);
    int stride = 0;
    // libheif may pad rows, so each row is copied to y × stride rather than as one block.
    std::uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(plane + std::size_t(y) * stride, image.data.data() + std::size_t(y) * image.width * 3,
                    image.width * 3);
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The EXIF-style orientation number is passed to libheif as it is.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_context_encode_image(ctx, img, encoder, options, &handle);
    heif_encoding_options_free(options);
    if (!exif.empty()) {
        // libheif adds the 4-byte offset field itself.
        heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
    }
    std::string out;
    // Writer API version 1, with out as the string that writeToString appends to.
    heif_writer writer{1, writeToString};
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

std::string iccProfile(TestProfile profile) {
    cmsHPROFILE p = nullptr;
    if (profile == TestProfile::srgb) {
        p = cmsCreate_sRGBProfile();
    } else {
        // The D65 white point shared by both built profiles.
        cmsCIExyY d65{0.3127, 0.3290, 1.0};
        // Display P3 primaries for displayP3; otherwise the sRGB primaries, used for linearSRGB.
        cmsCIExyYTRIPLE primaries = profile == TestProfile::displayP3
                                        ? cmsCIExyYTRIPLE{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}
                                        : cmsCIExyYTRIPLE{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
        cmsToneCurve* curve = nullptr;
        if (profile == TestProfile::displayP3) {
            // Parametric type 4 is the sRGB-style curve: a 2.4 power above 0.04045 and a linear
            // slope of 1/12.92 below it. Display P3 shares this curve with sRGB.
            const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
            curve = cmsBuildParametricToneCurve(nullptr, 4, params);
        } else {
            // A gamma of 1.0 gives linear light on the sRGB primaries.
            curve = cmsBuildGamma(nullptr, 1.0);
        }
        cmsToneCurve* curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfile(&d65, &primaries, curves);
        // The profile holds its own copies of the curves, so the single shared curve is freed
        // here.
        cmsFreeToneCurve(curve);
    }
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size. The second fills a string of
    // exactly that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

} // namespace vesk::test
