#include "Platform/ImageIO/HeifEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "Platform/ImageIO/SrgbEncoding.h"

namespace vesk::imageio {

namespace {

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

Error failure(const char* what, const heif_error& e) {
    return makeError(ErrorCode::fileWriteFailed,
                     std::string("HEIC encoding failed: ") + what + (e.message ? std::string(": ") + e.message : ""));
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

Expected<std::string, Error> encodeHeic(const Rgb8Rows& picture, double quality, const HeifMetadataItems& metadata) {
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || !picture.pixels || picture.bytes < std::size_t(w) * std::size_t(h) * 3)
        return unexpected(makeError(ErrorCode::fileWriteFailed, "HEIC encoding failed: the picture is empty"));
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.92;

    std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return unexpected(makeError(ErrorCode::outOfMemory, "HEIC encoding failed: no context"));
    heif_encoder* rawEncoder = nullptr;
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
    if (!plane) return unexpected(makeError(ErrorCode::outOfMemory, "HEIC encoding failed: no plane"));
    const std::size_t rowBytes = std::size_t(w) * 3;
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + std::size_t(y) * std::size_t(stride), picture.pixels + std::size_t(y) * rowBytes, rowBytes);
    const std::string& icc = srgbIccProfile();
    if (!icc.empty()) heif_image_set_raw_color_profile(image.get(), "prof", icc.data(), icc.size());

    std::unique_ptr<heif_encoding_options, OptionsDeleter> options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    if (auto e = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &rawHandle); e.code)
        return unexpected(failure("the encoder refused the picture", e));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    if (!metadata.exif.empty() && metadata.exif.size() < (1u << 30))
        heif_context_add_exif_metadata(ctx.get(), handle.get(), metadata.exif.data(), int(metadata.exif.size()));
    if (!metadata.xmp.empty() && metadata.xmp.size() < (1u << 30))
        heif_context_add_XMP_metadata(ctx.get(), handle.get(), metadata.xmp.data(), int(metadata.xmp.size()));

    std::string out;
    heif_writer writer{1, appendTo};
    if (auto e = heif_context_write(ctx.get(), &writer, &out); e.code) return unexpected(failure("cannot write", e));
    return out;
}

} // namespace vesk::imageio
