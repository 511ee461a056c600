// The HEIF codec module (see Platform/ImageIO/HeifCodec.h): the only code that touches
// libheif.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "Platform/ImageIO/HeifCodec.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/Modules/ProgramModule.h"

namespace vesk::imageio {

namespace {

// The side limit handed to libheif in openPrimary before the file is read, so libheif refuses
// pictures larger than this.
constexpr int kMaxSide = 32768;

// The decode-side deleters tie each libheif object to its release call, so every early return in
// openPrimary, decode and readSummary frees what was made before it.
struct DecodeContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct DecodeHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct DecodeImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, DecodeContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, DecodeHandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, DecodeImageDeleter>;

// The module links nothing of the program: its errors are made here.
Error codecError(ErrorCode code, std::string message) { return Error{code, 0, std::move(message)}; }

// Every libheif failure while reading becomes fileReadCorruptFile. For example, a failed read
// gives "HEIF cannot be read: " followed by libheif's message, or "unknown error" when libheif
// gives none.
Error heifError(const char* what, const heif_error& e) {
    return codecError(ErrorCode::fileReadCorruptFile,
                      std::string("HEIF ") + what + ": " + (e.message ? e.message : "unknown error"));
}

// Members are destroyed in reverse order, so the primary handle is released before the context
// that produced it.
struct Opened {
    Context context;
    Handle primary;
};

// The context reads the caller's bytes without copying them, so `bytes` must stay alive for as
// long as the returned Opened and any handles taken from it. A failed allocation gives
// fileReadFailed; an unreadable file or a missing primary image gives fileReadCorruptFile.
Expected<Opened, Error> openPrimary(std::string_view bytes) {
    Context ctx(heif_context_alloc());
    if (!ctx) return unexpected(codecError(ErrorCode::fileReadFailed, "cannot start the HEIF decoder"));
    // Set before the read so that libheif applies the limit while it parses the file.
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return unexpected(heifError("cannot be read", e));
    heif_image_handle* handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &handle);
    if (e.code != heif_error_Ok || !handle) return unexpected(heifError("has no primary image", e));
    return Opened{std::move(ctx), Handle(handle)};
}

// Builds an ICC profile through the helpers from the nclx box. The primaries are copied only when
// red x and white y are positive; otherwise the description's own defaults stay. The BT.709,
// BT.601 and both BT.2020 curves map to bt709, linear maps to linear, and every other transfer
// value becomes srgb.
std::string nclxProfile(const heif_color_profile_nclx& nclx, const HeifDecoderHelpers& helpers) {
    RGBColorSpaceDescription d;
    if (nclx.color_primary_red_x > 0 && nclx.color_primary_white_y > 0) {
        d.red = {nclx.color_primary_red_x, nclx.color_primary_red_y};
        d.green = {nclx.color_primary_green_x, nclx.color_primary_green_y};
        d.blue = {nclx.color_primary_blue_x, nclx.color_primary_blue_y};
        d.white = {nclx.color_primary_white_x, nclx.color_primary_white_y};
    }
    switch (nclx.transfer_characteristics) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        d.curve = RGBColorSpaceDescription::Curve::bt709;
        break;
    case heif_transfer_characteristic_linear:
        d.curve = RGBColorSpaceDescription::Curve::linear;
        break;
    default:
        d.curve = RGBColorSpaceDescription::Curve::srgb;
        break;
    }
    return helpers.makeRGBProfile(d);
}

// An embedded ICC profile ("prof" or "rICC") is returned byte for byte when its size is 1 to
// kMaxMetadataBytes. An nclx description is turned into a profile. Any other type, size or failure
// yields an empty string, meaning no profile.
std::string colorProfile(const heif_image_handle* handle, const HeifDecoderHelpers& helpers) {
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > kMaxMetadataBytes) return {};
        std::string icc(size, '\0');
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
        return icc;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) return {};
        std::string icc = nclxProfile(*nclx, helpers);
        heif_nclx_color_profile_free(nclx);
        return icc;
    }
    default:
        return {};
    }
}

// The smallest thumbnail whose longest edge is at least minLongEdge, if any.
Handle chooseThumbnail(const heif_image_handle* primary, int minLongEdge) {
    // More than 64 thumbnails, or none, means no thumbnail is used and decode falls back to the
    // primary image.
    int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0 || count > 64) return nullptr;
    std::vector<heif_item_id> ids(count);
    // The count becomes the number of IDs libheif actually listed, so the loop never reads
    // unfilled entries.
    count = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    int bestEdge = 0;
    for (int i = 0; i < count; ++i) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &t).code != heif_error_Ok || !t) continue;
        Handle thumb(t);
        int edge = std::max(heif_image_handle_get_width(t), heif_image_handle_get_height(t));
        // With thumbnails of long edge 320 and 1024, minLongEdge 300 picks 320, 500 picks 1024,
        // and 2000 picks neither. Handles that are not kept are released when `thumb` leaves
        // scope.
        if (edge >= minLongEdge && (!best || edge < bestEdge)) {
            best = std::move(thumb);
            bestEdge = edge;
        }
    }
    return best;
}

// Decodes the primary image, or the smallest thumbnail that is large enough when minLongEdge > 0,
// into interleaved RGB or RGBA of 8 or 16 bits. The colour profile always comes from the primary
// handle, even when a thumbnail supplies the pixels.
Expected<SampleImage, Error> decode(std::string_view bytes, int minLongEdge, const HeifDecoderHelpers& helpers) {
    auto opened = openPrimary(bytes);
    if (!opened) return unexpected(opened.error());
    heif_image_handle* primary = opened->primary.get();
    // The primary's size is checked even when a thumbnail will be decoded, so a file whose main
    // picture is over the cap is refused either way.
    if (auto ok = helpers.checkPixelCount(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary), "HEIF");
        !ok)
        return unexpected(ok.error());
    Handle thumbnail = minLongEdge > 0 ? chooseThumbnail(primary, minLongEdge) : nullptr;
    heif_image_handle* source = thumbnail ? thumbnail.get() : primary;

    // More than 8 luma bits selects the little-endian two-byte layouts. For example, 10 bits with
    // alpha gives RRGGBBAA_LE, 8 bytes per pixel.
    const bool alpha = heif_image_handle_has_alpha_channel(source) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(source) > 8;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    // With transformations applied, libheif rotates, mirrors and crops the result, so its size can
    // differ from the handle's. That is why the decoded size is read and checked again below.
    if (options) options->ignore_transformations = 0;
    heif_image* decoded = nullptr;
    heif_error e = heif_decode_image(source, &decoded, heif_colorspace_RGB, chroma, options.get());
    if (e.code != heif_error_Ok || !decoded) return unexpected(heifError("cannot be decoded", e));
    HeifImage img(decoded);

    SampleImage out;
    // Taken from the decoded plane, after any rotation or crop.
    out.width = heif_image_get_width(img.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (auto ok = helpers.checkPixelCount(out.width, out.height, "HEIF"); !ok) return unexpected(ok.error());
    out.model = ColorModel::rgb;
    out.hasAlpha = alpha;
    out.type = deep ? SampleType::u16 : SampleType::u8;
    out.icc = colorProfile(primary, helpers);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    // The stride must cover at least one full SampleImage row, or the row copies below would read
    // past a row of the plane.
    if (!plane || stride <= 0 || std::size_t(stride) < out.rowBytes())
        return unexpected(codecError(ErrorCode::fileReadCorruptFile, "HEIF decoder returned no pixels"));
    out.allocate();
    if (!deep) {
        // Copies rowBytes per row and drops libheif's padding past the end of each row.
        for (int y = 0; y < out.height; ++y) std::memcpy(out.row(y), plane + std::size_t(y) * stride, out.rowBytes());
    } else {
        // High bit depth samples come in 0 ... 2^bits − 1; stretch them to 16 bits.
        int bits = std::clamp(heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved), 9, 16);
        // For 10 bits the scale is 65535 / 1023 ≈ 64.06. Sample 1023 maps to 65535 and 512 maps to
        // 32800. A reported range outside 9–16 is clamped to it first.
        const double scale = 65535.0 / double((1 << bits) - 1);
        // Samples per row, for example width × 4 with alpha.
        const int n = out.width * out.channels();
        for (int y = 0; y < out.height; ++y) {
            const std::uint8_t* src = plane + std::size_t(y) * stride;
            auto* dst = reinterpret_cast<std::uint16_t*>(out.row(y));
            for (int i = 0; i < n; ++i) {
                // Each sample is assembled from two bytes, low byte first, so the result does not
                // depend on the host's byte order.
                unsigned v = unsigned(src[2 * i]) | unsigned(src[2 * i + 1]) << 8;
                // Adding 0.5 makes the truncating cast round. min caps the top value, because 1023
                // × scale + 0.5 reaches 65535.5.
                dst[i] = static_cast<std::uint16_t>(std::min(65535.0, v * scale + 0.5));
            }
        }
    }
    return out;
}

// Reports the primary image's size and only the first Exif block libheif lists, without decoding
// any pixels.
Expected<HeifSummary, Error> readSummary(std::string_view bytes) {
    auto opened = openPrimary(bytes);
    if (!opened) return unexpected(opened.error());
    heif_image_handle* primary = opened->primary.get();
    HeifSummary summary;
    summary.width = heif_image_handle_get_width(primary);
    summary.height = heif_image_handle_get_height(primary);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) == 1) {
        std::size_t size = heif_image_handle_get_metadata_size(primary, id);
        // At least 5 bytes are needed so that the 4-byte prefix can be read and `size - 4` cannot
        // underflow.
        if (size > 4 && size <= kMaxMetadataBytes) {
            std::string block(size, '\0');
            if (heif_image_handle_get_metadata(primary, id, block.data()).code == heif_error_Ok) {
                // The item starts with a 32-bit big-endian offset to the TIFF header.
                std::uint32_t skip = std::uint32_t(std::uint8_t(block[0])) << 24 |
                                     std::uint32_t(std::uint8_t(block[1])) << 16 |
                                     std::uint32_t(std::uint8_t(block[2])) << 8 | std::uint8_t(block[3]);
                // A prefix of 6 skips a 6-byte header, and the TIFF data starts at byte 10. A
                // prefix past the end leaves exif empty.
                if (skip <= size - 4) summary.exif = block.substr(4 + skip);
            }
        }
    }
    return summary;
}

// The encode-side deleters, with the same role as the decode ones.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Write failures all carry fileWriteFailed, with libheif's message appended when it gives one.
Error failure(const char* what, const heif_error& e) {
    return codecError(ErrorCode::fileWriteFailed,
                     std::string("HEIC encoding failed: ") + what + (e.message ? std::string(": ") + e.message : ""));
}

// Writer callback: appends each block libheif emits to the std::string passed as userdata, and
// always reports success.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Encodes tightly packed 8-bit RGB as HEVC with 4:2:0 chroma, attaches the ICC profile, Exif and
// XMP, and writes the whole file into a string.
Expected<std::string, Error> encode(const Rgb8Rows& picture, double quality, const HeifMetadataItems& metadata,
                                    const std::string& icc) {
    const int w = picture.width, h = picture.height;
    // Rows are read as exactly w × 3 bytes each with no padding, so fewer than w × h × 3 bytes is
    // refused.
    if (w <= 0 || h <= 0 || !picture.pixels || picture.bytes < std::size_t(w) * std::size_t(h) * 3)
        return unexpected(codecError(ErrorCode::fileWriteFailed, "HEIC encoding failed: the picture is empty"));
    // 1.3 becomes 1.0 (quality 100) and 0.5 becomes 50. NaN or infinity falls back to 0.92, which
    // becomes 92 on the 0–100 scale.
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.92;

    std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return unexpected(codecError(ErrorCode::outOfMemory, "HEIC encoding failed: no context"));
    heif_encoder* rawEncoder = nullptr;
    // A nonzero code is a failure, since heif_error_Ok is zero.
    if (auto e = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder); e.code)
        return unexpected(failure("no HEVC encoder", e));
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), int(std::lround(q * 100.0)));
    heif_encoder_set_parameter_string(encoder.get(), "preset", kHeifEncoderPreset);
    heif_encoder_set_parameter_string(encoder.get(), "chroma", "420");

    heif_image* rawImage = nullptr;
    if (auto e = heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage); e.code)
        return unexpected(failure("cannot create the picture", e));
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    if (auto e = heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8); e.code)
        return unexpected(failure("cannot hold the picture", e));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) return unexpected(codecError(ErrorCode::outOfMemory, "HEIC encoding failed: no plane"));
    const std::size_t rowBytes = std::size_t(w) * 3;
    // Each row is copied to its stride offset, because libheif may pad rows of the plane.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + std::size_t(y) * std::size_t(stride), picture.pixels + std::size_t(y) * rowBytes, rowBytes);
    // The profile is attached as an embedded ICC profile. An empty string attaches nothing.
    if (!icc.empty()) heif_image_set_raw_color_profile(image.get(), "prof", icc.data(), icc.size());

    std::unique_ptr<heif_encoding_options, OptionsDeleter> options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    if (auto e = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &rawHandle); e.code)
        return unexpected(failure("the encoder refused the picture", e));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // Blocks of 2^30 bytes or more are left out, so the int length passed on stays positive.
    if (!metadata.exif.empty() && metadata.exif.size() < (1u << 30))
        heif_context_add_exif_metadata(ctx.get(), handle.get(), metadata.exif.data(), int(metadata.exif.size()));
    if (!metadata.xmp.empty() && metadata.xmp.size() < (1u << 30))
        heif_context_add_XMP_metadata(ctx.get(), handle.get(), metadata.xmp.data(), int(metadata.xmp.size()));

    std::string out;
    // Version 1 of libheif's writer interface; `out` goes to appendTo as its userdata.
    heif_writer writer{1, appendTo};
    if (auto e = heif_context_write(ctx.get(), &writer, &out); e.code) return unexpected(failure("cannot write", e));
    return out;
}

// The table of the three entry points that the program reaches through the module entry below.
constexpr HeifFunctions kHeifFunctions{decode, readSummary, encode};

} // namespace

} // namespace vesk::imageio

// Returns the address of a namespace-scope constant, which stays valid for as long as the module
// is loaded.
VESK_MODULE_ENTRY const void* vesk_heif_codec() { return &vesk::imageio::kHeifFunctions; }
