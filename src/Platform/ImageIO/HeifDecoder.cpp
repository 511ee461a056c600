#include "Platform/ImageIO/HeifDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libheif/heif.h>

#include "Platform/ImageIO/ColorConversion.h"
#include "Platform/ImageIO/ImageLimits.h"

namespace vesk::imageio {

namespace {

constexpr int kMaxSide = 32768;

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

Error heifError(const char* what, const heif_error& e) {
    return makeError(ErrorCode::fileReadCorruptFile,
                     std::string("HEIF ") + what + ": " + (e.message ? e.message : "unknown error"));
}

struct Opened {
    Context context;
    Handle primary;
};

Expected<Opened, Error> openPrimary(std::string_view bytes) {
    Context ctx(heif_context_alloc());
    if (!ctx) return unexpected(makeError(ErrorCode::fileReadFailed, "cannot start the HEIF decoder"));
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
    heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return unexpected(heifError("cannot be read", e));
    heif_image_handle* handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &handle);
    if (e.code != heif_error_Ok || !handle) return unexpected(heifError("has no primary image", e));
    return Opened{std::move(ctx), Handle(handle)};
}

std::string nclxProfile(const heif_color_profile_nclx& nclx) {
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
    return makeRGBProfile(d);
}

std::string colorProfile(const heif_image_handle* handle) {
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
        std::string icc = nclxProfile(*nclx);
        heif_nclx_color_profile_free(nclx);
        return icc;
    }
    default:
        return {};
    }
}

// The smallest thumbnail whose longest edge is at least minLongEdge, if any.
Handle chooseThumbnail(const heif_image_handle* primary, int minLongEdge) {
    int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0 || count > 64) return nullptr;
    std::vector<heif_item_id> ids(count);
    count = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle best;
    int bestEdge = 0;
    for (int i = 0; i < count; ++i) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &t).code != heif_error_Ok || !t) continue;
        Handle thumb(t);
        int edge = std::max(heif_image_handle_get_width(t), heif_image_handle_get_height(t));
        if (edge >= minLongEdge && (!best || edge < bestEdge)) {
            best = std::move(thumb);
            bestEdge = edge;
        }
    }
    return best;
}

} // namespace

Expected<SampleImage, Error> decodeHeif(std::string_view bytes, int minLongEdge) {
    auto opened = openPrimary(bytes);
    if (!opened) return unexpected(opened.error());
    heif_image_handle* primary = opened->primary.get();
    if (auto ok = checkPixelCount(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary), "HEIF");
        !ok)
        return unexpected(ok.error());
    Handle thumbnail = minLongEdge > 0 ? chooseThumbnail(primary, minLongEdge) : nullptr;
    heif_image_handle* source = thumbnail ? thumbnail.get() : primary;

    const bool alpha = heif_image_handle_has_alpha_channel(source) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(source) > 8;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                     heif_decoding_options_free);
    if (options) options->ignore_transformations = 0;
    heif_image* decoded = nullptr;
    heif_error e = heif_decode_image(source, &decoded, heif_colorspace_RGB, chroma, options.get());
    if (e.code != heif_error_Ok || !decoded) return unexpected(heifError("cannot be decoded", e));
    HeifImage img(decoded);

    SampleImage out;
    out.width = heif_image_get_width(img.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(img.get(), heif_channel_interleaved);
    if (auto ok = checkPixelCount(out.width, out.height, "HEIF"); !ok) return unexpected(ok.error());
    out.model = ColorModel::rgb;
    out.hasAlpha = alpha;
    out.type = deep ? SampleType::u16 : SampleType::u8;
    out.icc = colorProfile(primary);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (!plane || stride <= 0 || std::size_t(stride) < out.rowBytes())
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, "HEIF decoder returned no pixels"));
    out.allocate();
    if (!deep) {
        for (int y = 0; y < out.height; ++y) std::memcpy(out.row(y), plane + std::size_t(y) * stride, out.rowBytes());
    } else {
        // High bit depth samples come in 0 ... 2^bits − 1; stretch them to 16 bits.
        int bits = std::clamp(heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved), 9, 16);
        const double scale = 65535.0 / double((1 << bits) - 1);
        const int n = out.width * out.channels();
        for (int y = 0; y < out.height; ++y) {
            const std::uint8_t* src = plane + std::size_t(y) * stride;
            auto* dst = reinterpret_cast<std::uint16_t*>(out.row(y));
            for (int i = 0; i < n; ++i) {
                unsigned v = unsigned(src[2 * i]) | unsigned(src[2 * i + 1]) << 8;
                dst[i] = static_cast<std::uint16_t>(std::min(65535.0, v * scale + 0.5));
            }
        }
    }
    return out;
}

Expected<HeifSummary, Error> readHeifSummary(std::string_view bytes) {
    auto opened = openPrimary(bytes);
    if (!opened) return unexpected(opened.error());
    heif_image_handle* primary = opened->primary.get();
    HeifSummary summary;
    summary.width = heif_image_handle_get_width(primary);
    summary.height = heif_image_handle_get_height(primary);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) == 1) {
        std::size_t size = heif_image_handle_get_metadata_size(primary, id);
        if (size > 4 && size <= kMaxMetadataBytes) {
            std::string block(size, '\0');
            if (heif_image_handle_get_metadata(primary, id, block.data()).code == heif_error_Ok) {
                // The item starts with a 32-bit big-endian offset to the TIFF header.
                std::uint32_t skip = std::uint32_t(std::uint8_t(block[0])) << 24 |
                                     std::uint32_t(std::uint8_t(block[1])) << 16 |
                                     std::uint32_t(std::uint8_t(block[2])) << 8 | std::uint8_t(block[3]);
                if (skip <= size - 4) summary.exif = block.substr(4 + skip);
            }
        }
    }
    return summary;
}

} // namespace vesk::imageio
