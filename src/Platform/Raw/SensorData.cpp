/*
 * Turns a file's sensor data into a SensorReadout of one of three kinds: a Bayer mosaic read row
 * by row on demand, with black level, white level and white balance applied per site; a camera-RGB
 * buffer for data with no colour filter array; or a linear-sRGB buffer from LibRaw's own
 * processing for everything else. unpackSensor comes first: it reads an uncompressed mosaic itself
 * into MosaicValues, or has the source unpack through LibRaw and returns null. readSensor then
 * picks the route from those values when given, else from what LibRaw holds. SiteLevels copies the
 * levels it needs, so the row reader can run after the call that made it.
 */
#include "Platform/Raw/SensorData.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <libraw/libraw.h>

#include "Platform/Image/Passes.h"
#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/Raw/UncompressedMosaic.h"

namespace vesk::raw {

namespace {

// Every failure here is reported as a corrupt file.
Error failure(const std::string& what) { return makeError(ErrorCode::fileReadCorruptFile, what); }

// LibRaw numbers the second green of a 2×2 pattern as colour 3; it is folded into green (1), so
// the index always names one of three channels.
int rgbIndex(int librawColor) { return librawColor == 3 ? 1 : librawColor; }

// The 2×2 Bayer pattern of LibRaw's filters word, or nothing when the pattern repeats
// differently (8-row patterns of old cameras, Leaf 16×16, X-Trans).
std::optional<std::array<int, 4>> bayerPattern(LibRaw& raw) {
    const unsigned filters = raw.imgdata.idata.filters;
    // Filter words under 1000 are taken as not being a repeating 2×2 pattern.
    if (filters < 1000) return std::nullopt;
    std::array<int, 4> p{};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) p[y * 2 + x] = rgbIndex(raw.FC(y, x));
    // LibRaw's colour of a site depends on the row modulo 8, so all 8 rows are checked against the
    // 2×2 guess; an 8-row pattern differs somewhere here and is refused.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 2; ++x)
            if (rgbIndex(raw.FC(y, x)) != p[(y & 1) * 2 + x]) return std::nullopt;
    if (!isBayerPattern(p)) return std::nullopt;
    return p;
}

// Row sites to 0...1: the even columns with black level b0 and scale s0, the odd ones
// with b1 and s1. Two columns a step, so that the loop vectorises.
[[gnu::always_inline]] inline void levelsOfRow(const ushort* in, int width, int b0, int b1, float s0, float s1,
                                               float* out) {
    // An odd last column has an even index and so takes b0 and s0. Example: width 5 gives 2 pairs
    // for columns 0 to 3, and column 4 is done after the loop.
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        // Only the top is clamped: a value below black gives a negative result.
        out[2 * i] = std::min(1.0f, float(int(in[2 * i]) - b0) * s0);
        out[2 * i + 1] = std::min(1.0f, float(int(in[2 * i + 1]) - b1) * s1);
    }
    if (width & 1) out[width - 1] = std::min(1.0f, float(int(in[width - 1]) - b0) * s0);
}

// Black level and scale of every site: to 0...1 per colour (LibRaw's white level maps
// to 1), white balanced, clipped at 1. A copy of what it needs from LibRaw, so rows can
// be read after the call that made it.
class SiteLevels {
public:
    // `c`: the levels as unpacking left them.
    SiteLevels(LibRaw& raw, const libraw_colordata_t& c, const std::array<float, 3>& multipliers) {
        // Scale per LibRaw colour is the white-balance multiplier over the span from black to
        // maximum. Example: maximum 16383, black 512, cblack 0, multiplier 2 give 2/15871, so the
        // maximum itself reads 2 and is clipped to 1. A span of 0 or less gives scale 0, and every
        // such site reads 0.
        std::array<float, 4> scale{};
        for (int k = 0; k < 4; ++k) {
            const double range = double(c.maximum) - double(c.black) - double(c.cblack[k]);
            scale[k] = range > 0 ? float(multipliers[rgbIndex(k)] / range) : 0.0f;
        }
        // LibRaw's colour of a site depends on the row modulo 8 and the column parity.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 2; ++x) {
                // 16 entries, indexed by (y & 7) × 2 + (x & 1), match operator()'s lookup.
                const int colour = raw.FC(y, x);
                black_[y * 2 + x] = c.black + c.cblack[colour];
                scale_[y * 2 + x] = scale[colour];
            }
        // In LibRaw's layout, cblack[4] and cblack[5] are the rows and columns of a per-position
        // black pattern stored from cblack[6]; it is taken only when it fits in the array.
        patternRows_ = c.cblack[4], patternCols_ = c.cblack[5];
        if (patternRows_ > 0 && patternCols_ > 0 && patternRows_ * patternCols_ <= LIBRAW_CBLACK_SIZE - 6)
            pattern_.assign(c.cblack + 6, c.cblack + 6 + patternRows_ * patternCols_);
    }

    float operator()(const ushort* in, int x, int y) const {
        const int site = (y & 7) * 2 + (x & 1);
        unsigned black = black_[site];
        // The pattern's value is added to the colour's black, cycling over its rows and columns.
        if (!pattern_.empty()) black += pattern_[(y % patternRows_) * patternCols_ + x % patternCols_];
        return std::min(1.0f, float(int(in[x]) - int(black)) * scale_[site]);
    }

    // The `width` sites of row y.
    void row(const ushort* in, int y, int width, float* out) const {
        // With a black pattern, each site is read on its own; otherwise a row needs only two black
        // and scale pairs, those of its even and odd columns, which lets the two-column loop
        // serve.
        if (!pattern_.empty()) {
            for (int x = 0; x < width; ++x) out[x] = (*this)(in, x, y);
            return;
        }
        const int site = (y & 7) * 2;
        image::detail::runLoop<levelsOfRow>(in, width, int(black_[site]), int(black_[site + 1]), scale_[site],
                                            scale_[site + 1], out);
    }

private:
    std::array<unsigned, 16> black_{};
    std::array<float, 16> scale_{};
    unsigned patternRows_ = 0, patternCols_ = 0;
    std::vector<unsigned> pattern_;
};

// Phase One files are kept out of the mosaic route and go to LibRaw's processing.
bool isPhaseOne(LibRaw& raw) { return raw.imgdata.idata.maker_index == LIBRAW_CAMERAMAKER_PhaseOne; }

Expected<SensorReadout, Error> readBayer(LibRaw& raw, const std::array<int, 4>& pattern,
                                         const std::array<float, 3>& multipliers) {
    // LibRaw's pristine copies from unpacking (its processing calls change the others).
    const auto& s = raw.imgdata.rawdata.sizes;
    // raw_pitch is in bytes, so halving gives the row step in ushort values; the margins plus the
    // visible area must fit inside the buffer.
    const ushort* data = raw.imgdata.rawdata.raw_image;
    const std::size_t pitch = s.raw_pitch / 2;
    if (!data || pitch < std::size_t(s.left_margin) + s.width || s.raw_height < s.top_margin + s.height)
        return unexpected(failure("the raw data does not cover the image area"));
    const SiteLevels sample(raw, raw.imgdata.rawdata.color, multipliers);
    SensorReadout out;
    // The mosaic is read row by row as the demosaicker asks for it, straight from
    // LibRaw's buffer, with no full-size copy in between.
    out.kind = SensorReadout::Kind::bayer;
    out.mosaic.width = s.width;
    out.mosaic.height = s.height;
    out.mosaic.pattern = pattern;
    // The reader keeps a pointer into LibRaw's raw_image, so it is only usable while that LibRaw
    // object still holds its unpacked data. y counts from the visible area's top; the margins are
    // added here.
    out.mosaic.read = [data, pitch, top = s.top_margin, left = s.left_margin, width = int(s.width), sample](
                          int y, float* o) { sample.row(data + std::size_t(y + top) * pitch + left, y, width, o); };
    return out;
}

// The same from the visible area read around LibRaw, whose levels are those of the
// identification (LibRaw's unpack of such a mosaic copies them unchanged).
SensorReadout readBayer(LibRaw& raw, const std::array<int, 4>& pattern, const std::array<float, 3>& multipliers,
                        std::shared_ptr<const MosaicValues> values) {
    const SiteLevels sample(raw, raw.imgdata.color, multipliers);
    SensorReadout out;
    out.kind = SensorReadout::Kind::bayer;
    out.mosaic.width = values->width;
    out.mosaic.height = values->height;
    out.mosaic.pattern = pattern;
    // The lambda holds the shared values, and out.unpacked holds them too, so the rows stay
    // readable as long as the readout lives.
    out.mosaic.read = [values, sample](int y, float* o) { sample.row(values->row(y), y, values->width, o); };
    out.unpacked = std::move(values);
    return out;
}

Expected<SensorReadout, Error> readLinear(LibRaw& raw, const std::array<float, 3>& multipliers, bool halfSize) {
    // raw2image is asked for full size; half size is made below by averaging 2×2 blocks.
    raw.imgdata.params.half_size = 0;
    // Black is subtracted here, from LibRaw's pristine levels: raw2image's own
    // subtraction does not cover every layout of non-mosaic data.
    int rc = raw.raw2image_ex(0);
    if (rc != LIBRAW_SUCCESS)
        return unexpected(failure("the raw data cannot be read: " + imageio::librawErrorText(rc)));
    // Frees LibRaw's image buffer on every return path; the deleter does not delete the LibRaw
    // object.
    std::unique_ptr<LibRaw, void (*)(LibRaw*)> release(&raw, [](LibRaw* r) { r->free_image(); });
    const auto& s = raw.imgdata.sizes;
    const auto& c = raw.imgdata.rawdata.color;
    const auto* image = raw.imgdata.image;
    const int w = s.iwidth, h = s.iheight;
    if (!image || w <= 0 || h <= 0) return unexpected(failure("the raw data is empty"));
    const int colors = raw.imgdata.idata.colors;
    std::array<float, 3> black{}, scale{};
    for (int k = 0; k < 3; ++k) {
        // With one colour, channel 0's black and a multiplier of 1 serve all three channels, so
        // the output is grey.
        black[k] = float(c.black + c.cblack[colors == 1 ? 0 : k]);
        const double range = double(c.maximum) - black[k];
        scale[k] = range > 0 ? float((colors == 1 ? 1.0 : multipliers[k]) / range) : 0.0f;
    }
    auto pixel = [&](int x, int y, float* o) {
        const ushort* p = image[std::size_t(y) * w + x];
        for (int k = 0; k < 3; ++k) {
            const int source = colors == 1 ? 0 : k;
            o[k] = std::min(1.0f, (float(p[source]) - black[source]) * scale[source]);
        }
    };
    SensorReadout out;
    out.kind = SensorReadout::Kind::cameraRGB;
    // Half size drops an odd last row or column. Example: w 5 gives ow 2, averaging columns 0 to
    // 3.
    const int ow = halfSize ? w / 2 : w, oh = halfSize ? h / 2 : h;
    if (ow <= 0 || oh <= 0) return unexpected(failure("the raw data is too small"));
    out.rgb = image::PixelBuffer(ow, oh);
    image::forEachRow(oh, [&](int y) {
        for (int x = 0; x < ow; ++x) {
            float* o = out.rgb.at(x, y);
            if (!halfSize) {
                pixel(x, y, o);
            } else {
                float sum[3] = {0, 0, 0}, v[3];
                for (int k = 0; k < 4; ++k) {
                    // k & 1 picks the column and k >> 1 the row within the 2×2 block.
                    pixel(2 * x + (k & 1), 2 * y + (k >> 1), v);
                    for (int i = 0; i < 3; ++i) sum[i] += v[i];
                }
                for (int i = 0; i < 3; ++i) o[i] = sum[i] * 0.25f;
            }
            o[3] = 1.0f;
        }
    });
    return out;
}

Expected<SensorReadout, Error> processWithLibRaw(LibRaw& raw, const std::array<float, 3>& multipliers, bool halfSize,
                                                 bool asShot) {
    auto& p = raw.imgdata.params;
    p.output_color = 1; // sRGB primaries
    p.gamm[0] = 1.0;    // linear
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    // LibRaw's processing leaves the data unturned.
    p.user_flip = 0; // orientation is applied once, by the caller
    p.highlight = 0; // clip
    p.half_size = halfSize ? 1 : 0;
    p.user_qual = 3; // AHD; X-Trans uses its own three-pass method
    p.use_camera_wb = asShot ? 1 : 0;
    p.use_auto_wb = 0;
    // Own multipliers are passed only for three-colour data; LibRaw's fourth channel, the second
    // green, takes green's.
    if (!asShot && raw.imgdata.idata.colors == 3) {
        p.user_mul[0] = multipliers[0];
        p.user_mul[1] = multipliers[1];
        p.user_mul[2] = multipliers[2];
        p.user_mul[3] = multipliers[1];
    }
    int rc = raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS)
        return unexpected(failure("the raw data cannot be processed: " + imageio::librawErrorText(rc)));
    int err = 0;
    libraw_processed_image_t* mem = raw.dcraw_make_mem_image(&err);
    if (!mem) return unexpected(failure("the raw data cannot be processed: " + imageio::librawErrorText(err)));
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(mem, LibRaw::dcraw_clear_mem);
    // The working image is released once dcraw_make_mem_image has copied the result; the copy goes
    // back through dcraw_clear_mem.
    raw.free_image();
    // 16-bit, three-channel output needs 6 bytes a pixel, or the reads below would pass the end of
    // the data.
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || image->colors != 3 ||
        image->data_size < std::size_t(image->width) * image->height * 6)
        return unexpected(failure("the raw data was processed into an unexpected layout"));
    SensorReadout out;
    out.kind = SensorReadout::Kind::linearSRGB;
    out.rgb = image::PixelBuffer(image->width, image->height);
    const auto* samples = reinterpret_cast<const std::uint16_t*>(image->data);
    image::forEachRow(int(image->height), [&](int y) {
        for (int x = 0; x < image->width; ++x) {
            const std::uint16_t* s = samples + (std::size_t(y) * image->width + x) * 3;
            float* o = out.rgb.at(x, y);
            for (int k = 0; k < 3; ++k) o[k] = s[k] / 65535.0f;
            o[3] = 1.0f;
        }
    });
    return out;
}

} // namespace

// A readout with no MosaicValues counts as intact; otherwise the values decide.
bool SensorReadout::intact() const { return !unpacked || unpacked->intact(); }

// Bayer mosaic here means three colours, not a rotated Fuji layout, not Phase One, and a filter
// word that repeats in 2×2.
bool isBayerMosaic(LibRaw& raw) {
    return raw.imgdata.idata.colors == 3 && raw.is_fuji_rotated() == 0 && !isPhaseOne(raw) && bayerPattern(raw);
}

Expected<std::shared_ptr<const MosaicValues>, Error> unpackSensor(imageio::RawSource& source, std::stop_token stop) {
    // The own reader is used only while ScopedLibRawUnpack::active() is false and the data is an
    // uncompressed mosaic; the values it returns are non-null.
    if (!ScopedLibRawUnpack::active() && isUncompressedMosaic(source.libraw())) {
        auto values = readUncompressedMosaic(source.file(), source.libraw(), stop);
        if (!values) return unexpected(values.error());
        return std::make_shared<const MosaicValues>(std::move(*values));
    }
    if (auto ok = source.unpack(); !ok) return unexpected(ok.error());
    // A null result tells readSensor that the data is in LibRaw's own buffers.
    return std::shared_ptr<const MosaicValues>();
}

Expected<SensorReadout, Error> readSensor(LibRaw& raw, const std::array<float, 3>& multipliers, bool halfSize,
                                          bool asShot, std::shared_ptr<const MosaicValues> unpacked) {
    // Values from the own reader only make sense as a Bayer mosaic; anything else is an error.
    if (unpacked) {
        if (!isBayerMosaic(raw)) return unexpected(failure("the raw data is not a Bayer mosaic"));
        return readBayer(raw, *bayerPattern(raw), multipliers, std::move(unpacked));
    }
    const auto& idata = raw.imgdata.idata;
    const bool rotatedFuji = raw.is_fuji_rotated() != 0;
    // Order of choice: a Bayer mosaic read in place, then data with no filter array read per
    // pixel, then LibRaw's full processing as the fallback.
    if (isBayerMosaic(raw) && raw.imgdata.rawdata.raw_image) return readBayer(raw, *bayerPattern(raw), multipliers);
    // A filter word of 0 means every pixel carries all its colours; one- and three-colour data
    // with a raw buffer of some kind goes to readLinear.
    if (idata.filters == 0 && (idata.colors == 3 || idata.colors == 1) && !rotatedFuji &&
        (raw.imgdata.rawdata.raw_image || raw.imgdata.rawdata.color4_image || raw.imgdata.rawdata.color3_image))
        return readLinear(raw, multipliers, halfSize);
    return processWithLibRaw(raw, multipliers, halfSize, asShot);
}

} // namespace vesk::raw
