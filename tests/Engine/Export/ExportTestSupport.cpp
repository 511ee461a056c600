/*
 * Reads exported bytes back into a Decoded summary of size, bits per sample, channels and ICC
 * profile, using libjpeg, libheif and libtiff, and extracts the Exif and XMP blocks of HEIC files.
 * Each decoder goes past the header and decodes the pixel data too (all JPEG scanlines, the HEIC
 * image, every TIFF row). A failure shows as zero width and height, so a test comparing sizes
 * catches a file that only looks valid. The HEIC helpers share one RAII wrapper that owns the
 * libheif context and the primary image handle.
 */
#include "ExportTestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <unistd.h>

namespace vesk::test {

namespace {
// pub must stay the first member, so the jpeg_error_mgr pointer libjpeg keeps in c->err can be
// cast back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
// Replaces libjpeg's default error_exit, which would end the process, with a jump back into
// decodeJpegInfo.
[[noreturn]] void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
} // namespace

Decoded decodeJpegInfo(const std::string& bytes) {
    Decoded d;
    jpeg_decompress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegFail;
    // setjmp returns 0 when first called. Any libjpeg error then returns here with 1, where the
    // decompressor is destroyed and an all-zero Decoded is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return {};
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    // Keeps APP2 markers, where ICC profiles travel, up to 0xFFFF bytes. It must come before
    // jpeg_read_header, or jpeg_read_icc_profile finds nothing.
    jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    d.width = int(c.output_width);
    d.height = int(c.output_height);
    d.channels = c.output_components;
    d.bits = c.data_precision;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // libjpeg allocates the assembled profile with malloc, so the caller frees it.
    if (jpeg_read_icc_profile(&c, &icc, &iccLength)) {
        d.icc.assign(reinterpret_cast<const char*>(icc), iccLength);
        std::free(icc);
    }
    std::vector<unsigned char> row(std::size_t(d.width) * std::size_t(d.channels));
    // jpeg_finish_decompress requires every scanline to have been read. Reading them all also
    // sends errors in the entropy data through jpegFail.
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return d;
}

namespace {
struct Heif {
    // The context is allocated as the object is built and freed in the destructor, whether or not
    // the read succeeds.
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    explicit Heif(const std::string& bytes) {
        // Reads without copying, so the bytes must outlive the object. On a failed read, handle
        // stays null and every accessor reports nothing.
        if (heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr).code == 0)
            heif_context_get_primary_image_handle(ctx, &handle);
    }
    ~Heif() {
        if (handle) heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
    // Returns only the first metadata block of the given type, or an empty string when there is
    // none or reading it fails.
    std::string block(const char* type) const {
        if (!handle) return {};
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) < 1) return {};
        std::string out(heif_image_handle_get_metadata_size(handle, id), '\0');
        if (heif_image_handle_get_metadata(handle, id, out.data()).code) return {};
        return out;
    }
};
} // namespace

Decoded decodeHeicInfo(const std::string& bytes) {
    Heif h(bytes);
    Decoded d;
    if (!h.handle) return d;
    d.width = heif_image_handle_get_width(h.handle);
    d.height = heif_image_handle_get_height(h.handle);
    d.bits = heif_image_handle_get_luma_bits_per_pixel(h.handle);
    // libheif gives only an alpha flag, so channels are 4 with alpha and 3 otherwise.
    d.channels = heif_image_handle_has_alpha_channel(h.handle) ? 4 : 3;
    // Only a raw ICC profile is copied. An nclx colour description leaves icc empty.
    if (heif_image_handle_get_color_profile_type(h.handle) == heif_color_profile_type_prof) {
        d.icc.resize(heif_image_handle_get_raw_color_profile_size(h.handle));
        heif_image_handle_get_raw_color_profile(h.handle, d.icc.data());
    }
    heif_image* img = nullptr;
    // Decodes the whole image to prove the pixel data is readable. On failure the size is zeroed,
    // while bits, channels and the profile stay as read.
    if (heif_decode_image(h.handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == 0)
        heif_image_release(img);
    else
        d.width = d.height = 0;
    return d;
}

std::string heicExif(const std::string& bytes) {
    std::string block = Heif(bytes).block("Exif");
    // Fewer than 4 bytes cannot hold the leading offset. This check also keeps block.size() - 4
    // from wrapping around below.
    if (block.size() < 4) return {};
    // The first four bytes are read as a big-endian count of bytes to skip after them. For
    // example, a count of 6 returns the block from byte 10 on.
    const std::uint32_t skip = std::uint32_t(std::uint8_t(block[0])) << 24 |
                               std::uint32_t(std::uint8_t(block[1])) << 16 |
                               std::uint32_t(std::uint8_t(block[2])) << 8 | std::uint8_t(block[3]);
    // An offset past the end gives an empty string instead of throwing from substr.
    return skip <= block.size() - 4 ? block.substr(4 + skip) : std::string();
}

// The XMP packet is stored as a metadata block of type "mime".
std::string heicXmp(const std::string& bytes) { return Heif(bytes).block("mime"); }

Decoded decodeTiffInfo(const std::string& bytes) {
    Decoded d;
    // libtiff reads from a file descriptor here, so the bytes go through an anonymous temporary
    // file.
    std::FILE* file = std::tmpfile();
    if (!file) return d;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
        std::fclose(file);
        return d;
    }
    // The duplicate survives the fclose below, and TIFFClose closes it, which releases the
    // temporary file.
    const int fd = dup(fileno(file));
    // The duplicate shares the file offset, which sits at the end after fwrite, so the offset is
    // moved back to the start before libtiff reads.
    lseek(fd, 0, SEEK_SET);
    // "memory" is only the name libtiff uses in its messages.
    TIFF* t = TIFFFdOpen(fd, "memory", "r");
    std::fclose(file);
    if (!t) return d;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // Falls back to the TIFF defaults when the tag is absent, rather than leaving 0.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc)) d.icc.assign(static_cast<const char*>(icc), iccSize);
    std::vector<std::uint8_t> row(TIFFScanlineSize(t));
    bool ok = true;
    // Reads every row, stopping at the first one libtiff reports as failed.
    for (std::uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, row.data(), y, 0) >= 0;
    TIFFClose(t);
    // An unreadable row returns the summary with zero size, bits and channels, although a profile
    // may already have been copied.
    if (!ok) return d;
    d.width = int(w);
    d.height = int(h);
    d.bits = bits;
    d.channels = spp;
    return d;
}

} // namespace vesk::test
