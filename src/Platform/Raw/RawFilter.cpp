#include "Platform/Raw/RawFilter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <system_error>

#include <libraw/libraw.h>
#include <tbb/task_arena.h>

#include "Platform/Image/Passes.h"
#include "Platform/Image/FreshPixels.h"
#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/ImageLimits.h"
#include "Platform/ImageIO/Orientation.h"
#include "Platform/Raw/BaseToneCurve.h"
#include "Platform/Raw/Demosaic.h"
#include "Platform/Raw/DetailFilters.h"
#include "Platform/Raw/SensorData.h"

namespace vesk::raw {

namespace {

bool positive3(const float* v) { return v[0] > 0 && v[1] > 0 && v[2] > 0 && std::isfinite(v[0] + v[1] + v[2]); }

std::array<float, 3> normalizedMultipliers(double r, double g, double b) {
    double m = std::min({r, g, b});
    if (!(m > 0) || !std::isfinite(r + g + b)) return {1, 1, 1};
    return {float(r / m), float(g / m), float(b / m)};
}

// XYZ (D65-relative, as DNG and LibRaw's tables use) → camera RGB.
Mat3 cameraMatrixFrom(const libraw_colordata_t& c) {
    Mat3 m{};
    bool any = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            m[i][j] = c.cam_xyz[i][j];
            any = any || m[i][j] != 0;
        }
    if (any && inverse(m)) return m;
    // LibRaw keeps no XYZ matrix for DNG files (and has none for unknown cameras).
    // Its rgb_cam is the inverse of the camera matrix with rows scaled to sum to 1,
    // the scale being pre_mul (how LibRaw derives it), so the camera matrix is
    // diag(1 / pre_mul) · rgb_cam⁻¹ · sRGB-from-XYZ. An unknown camera has the
    // identity there: camera RGB is then taken as linear sRGB.
    Mat3 rgbCam{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rgbCam[i][j] = c.rgb_cam[i][j];
    Mat3 camera = mul(inverse(rgbCam).value_or(identity3()), srgbFromXYZ());
    if (positive3(c.pre_mul))
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) camera[i][j] /= c.pre_mul[i];
    return camera;
}

Vec3 xyzOf(const Chromaticity& xy) { return {xy.x / xy.y, 1.0, (1 - xy.x - xy.y) / xy.y}; }

// Camera → sRGB (or the identity, for data LibRaw delivered as sRGB), exposure and
// boost over one row of pixels.
struct ColourPass;
#if VESK_SIMD_AVX2
int colourBlocks(const ColourPass& pass, const BaseToneCurveTable& curve, float* p, int width);
#endif

struct ColourPass {
    float m[3][3];
    float gain, boost;

    static const BaseToneCurveTable& curve() {
        static const BaseToneCurveTable table;
        return table;
    }

    void operator()(float* p, int width) const {
        int x = 0;
#if VESK_SIMD_AVX2
        if (image::detail::hasAvx2()) x = colourBlocks(*this, curve(), p, width);
#endif
        scalar(p + 4 * x, width - x);
    }

    // The definition, pixel by pixel.
    void scalar(float* p, int width) const {
        const BaseToneCurveTable& table = curve();
        // The matrix's columns side by side: each output channel is the same sum, in the
        // same order, as (m₀·r + m₁·g) + m₂·b.
        using Lanes = BaseToneCurveTable::Lanes;
        const Lanes c0{m[0][0], m[1][0], m[2][0], 0.0f}, c1{m[0][1], m[1][1], m[2][1], 0.0f},
            c2{m[0][2], m[1][2], m[2][2], 0.0f};
        const float g = gain, b = boost;
        for (int x = 0; x < width; ++x, p += 4) {
            const Lanes rgb = (c0 * p[0] + c1 * p[1] + c2 * p[2]) * g;
            const Lanes o = table.boost3(rgb, b);
            p[0] = o[0];
            p[1] = o[1];
            p[2] = o[2];
            p[3] = 1.0f;
        }
    }
};

#if VESK_SIMD_AVX2
// Eight pixels at a time where every channel lands inside the curve's table (0 < x < 1),
// with the scalar pass's operations lane by lane; a block with any other value goes
// back to the scalar loop. Returns the pixels done.
VESK_AVX2 int colourBlocks(const ColourPass& pass, const BaseToneCurveTable& curve, float* p, int width) {
    using namespace image::detail;
    const __m256 gain = _mm256_set1_ps(pass.gain), amount = _mm256_set1_ps(pass.boost),
                 steps = _mm256_set1_ps(float(BaseToneCurveTable::kSteps)), zero = _mm256_setzero_ps(),
                 one = _mm256_set1_ps(1.0f);
    __m256 m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m[c][k] = _mm256_set1_ps(pass.m[c][k]);
    const float* table = curve.samples();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        float* q = p + 4 * x;
        const Block8 v = loadBlock(q);
        __m256 out[3];
        __m256 inside = allLanes();
        for (int c = 0; c < 3; ++c) {
            const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[c][0], v.r), _mm256_mul_ps(m[c][1], v.g)),
                                             _mm256_mul_ps(m[c][2], v.b));
            out[c] = _mm256_mul_ps(sum, gain);
            inside = _mm256_and_ps(
                inside, _mm256_and_ps(_mm256_cmp_ps(out[c], zero, _CMP_GT_OQ), _mm256_cmp_ps(out[c], one, _CMP_LT_OQ)));
        }
        if (!allSet(inside)) {
            pass.scalar(q, 8);
            continue;
        }
        for (__m256& o : out) {
            const __m256 f = _mm256_mul_ps(o, steps);
            const __m256i i = _mm256_cvttps_epi32(f);
            __m256 t0, t1;
            gatherPairs(table, i, t0, t1);
            const __m256 base = lerp(t0, t1, _mm256_sub_ps(f, _mm256_cvtepi32_ps(i)));
            o = _mm256_add_ps(o, _mm256_mul_ps(amount, _mm256_sub_ps(base, o)));
        }
        storeBlock(q, {out[0], out[1], out[2], one});
    }
    return x;
}
#endif

// `toSRGB` false: LibRaw delivered sRGB already, so only exposure and boost apply.
ColourPass colourPass(const Mat3& cameraToSRGB, bool toSRGB, float gain, float boost) {
    ColourPass pass{{}, gain, boost};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) pass.m[i][j] = toSRGB ? float(cameraToSRGB[i][j]) : (i == j ? 1.0f : 0.0f);
    return pass;
}

// Unpacks the file's sensor data (on every core where the format allows) and reads it
// out with the white balance; errors name the file.
Expected<SensorReadout, Error> unpackAndRead(imageio::RawSource& file, const std::array<float, 3>& multipliers,
                                             bool halfSize, bool asShot, std::stop_token stop) {
    auto unpacked = unpackSensor(file, stop);
    if (!unpacked) return unexpected(unpacked.error());
    if (stop.stop_requested()) return unexpected(makeError(ErrorCode::fileReadFailed, "cancelled", ECANCELED));
    auto readout = readSensor(file.libraw(), multipliers, halfSize, asShot, *unpacked);
    if (!readout) {
        Error e = readout.error();
        e.message = escapedText(file.path().string()) + ": " + e.message;
        return unexpected(std::move(e));
    }
    return readout;
}

// A decode whose file another program cut short under it read the rows it lost as
// zeros (SensorReadout::intact): what it made of them is not the file's picture.
Error cutShortWhileRead(const imageio::RawSource& file) {
    return makeError(ErrorCode::fileReadCorruptFile,
                     escapedText(file.path().string()) +
                         ": the raw data ends early (the file was cut short while it was read)");
}

// Runs `body` so that `stop` ends it: LibRaw's unpacking at its next check, and every
// parallel sweep inside after the bands already running (the stages after it start
// none at all). A stopped run yields the cancellation error, never a partial result.
template <class T, class Body>
Expected<T, Error> runStoppable(imageio::RawSource& source, std::stop_token stop, const Body& body) {
    auto cancelled = [&] {
        return unexpected(makeError(ErrorCode::fileReadFailed,
                                    escapedText(source.path().string()) + ": decoding cancelled", ECANCELED));
    };
    if (stop.stop_requested()) return cancelled();
    image::CancellableWork work;
    std::optional<Expected<T, Error>> result;
    {
        std::stop_callback onStop(stop, [&source, &work] {
            source.libraw().setCancelFlag();
            work.cancel();
        });
        work.run([&] { result = body(); });
    }
    if (stop.stop_requested() || !result) return cancelled();
    return std::move(*result);
}

// The thread pool's first use in a process (its allocator loaded, its threads made)
// takes several milliseconds: begun as a file is opened, it runs alongside LibRaw's
// reading of the header instead of after it.
void startThreadPool() {
    static const std::future<void> started = [] {
        try {
            return std::async(std::launch::async,
                              [] { image::forEachItem(tbb::this_task_arena::max_concurrency(), [](int) {}); });
        } catch (const std::system_error&) {
            return std::future<void>(); // no thread to spare: the first decode starts it
        }
    }();
    (void)started;
}

} // namespace

struct RawFilter::LensLookup {
    std::string make, model, lensName;
    std::once_flag once;
    std::optional<LensProfile> profile;
};

RawFilter::RawFilter() = default;
RawFilter::RawFilter(RawFilter&&) noexcept = default;
RawFilter& RawFilter::operator=(RawFilter&&) noexcept = default;
RawFilter::~RawFilter() = default;

Expected<RawFilter, Error> RawFilter::create(const std::filesystem::path& path) {
    startThreadPool();
    auto source = imageio::RawSource::open(path);
    if (!source) return unexpected(source.error());
    RawFilter f;
    f.source_ = std::make_unique<imageio::RawSource>(std::move(*source));
    const libraw_data_t& d = f.source_->libraw().imgdata;

    RawMetadata& m = f.metadata_;
    m.make = d.idata.make;
    m.model = d.idata.model;
    m.lensModel = d.lens.Lens;
    m.iso = d.other.iso_speed;
    m.exposureTime = d.other.shutter;
    m.aperture = d.other.aperture;
    m.focalLength = d.other.focal_len;
    m.orientation = f.source_->orientation();
    m.mosaic = d.idata.filters != 0;
    // Real sensors have pixel aspects near 1 (1.5 at most); anything far off is damage.
    const double aspect = d.sizes.pixel_aspect;
    f.pixelAspect_ = std::isfinite(aspect) && aspect >= 0.25 && aspect <= 4 ? aspect : 1.0;
    m.width = d.sizes.width;
    m.height = d.sizes.height;
    if (f.pixelAspect_ > 1.001) m.width = int(m.width * f.pixelAspect_ + 0.5);
    if (f.pixelAspect_ < 0.999) m.height = int(m.height / f.pixelAspect_ + 0.5);
    if (auto ok = imageio::checkPixelCount(m.width, m.height, escapedText(path.string())); !ok)
        return unexpected(ok.error());

    f.xyzToCamera_ = cameraMatrixFrom(d.color);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) f.cameraToSRGB_[i][j] = d.color.rgb_cam[i][j];
    if (positive3(d.color.cam_mul))
        f.asShotMultipliers_ = normalizedMultipliers(d.color.cam_mul[0], d.color.cam_mul[1], d.color.cam_mul[2]);
    else if (positive3(d.color.pre_mul))
        f.asShotMultipliers_ = normalizedMultipliers(d.color.pre_mul[0], d.color.pre_mul[1], d.color.pre_mul[2]);
    // The as-shot neutral as a temperature and tint.
    Vec3 neutral{1.0 / f.asShotMultipliers_[0], 1.0 / f.asShotMultipliers_[1], 1.0 / f.asShotMultipliers_[2]};
    if (auto cameraToXYZ = inverse(f.xyzToCamera_)) {
        Vec3 xyz = mul(*cameraToXYZ, neutral);
        double sum = xyz[0] + xyz[1] + xyz[2];
        if (sum > 0 && xyz[1] > 0) f.white_ = temperatureFromChromaticity({xyz[0] / sum, xyz[1] / sum});
    }
    if (d.idata.dng_version != 0) {
        float b = d.color.dng_levels.baseline_exposure;
        if (std::isfinite(b) && std::fabs(b) <= 4) f.baselineExposure_ = b;
    }

    DetailDefaults defaults = cameraDetailDefaults(m.iso, m.mosaic);
    f.luminanceNR_ = defaults.luminanceNoiseReduction;
    f.colorNR_ = defaults.colorNoiseReduction;
    f.sharpness_ = defaults.sharpness;

    f.lens_ = std::make_unique<LensLookup>();
    f.lens_->make = m.make;
    f.lens_->model = m.model;
    f.lens_->lensName = m.lensModel.empty() ? std::string(d.lens.makernotes.Lens) : m.lensModel;
    if (!m.make.empty() && !m.model.empty()) preloadLensDatabase();
    return f;
}

const std::optional<LensProfile>& RawFilter::lens() const {
    static const std::optional<LensProfile> none;
    if (!lens_) return none;
    std::call_once(lens_->once,
                   [this] { lens_->profile = findLensProfile(lens_->make, lens_->model, lens_->lensName); });
    return lens_->profile;
}

bool RawFilter::isLensCorrectionSupported() const { return lens().has_value(); }

bool RawFilter::lensAnswerWaits() const {
    return lensCorrection_ && lens_ && findingLensProfileWaits(lens_->make, lens_->model);
}

void RawFilter::setNeutralTemperature(float kelvin) {
    white_.temperature = kelvin;
    asShot_ = false;
}

void RawFilter::setNeutralTint(float tint) {
    white_.tint = tint;
    asShot_ = false;
}

std::array<float, 3> RawFilter::whiteBalanceMultipliers() const {
    if (asShot_) return asShotMultipliers_;
    Vec3 camera = mul(xyzToCamera_, xyzOf(chromaticityFromTemperature(white_)));
    if (!(camera[0] > 0 && camera[1] > 0 && camera[2] > 0)) return asShotMultipliers_;
    return normalizedMultipliers(1 / camera[0], 1 / camera[1], 1 / camera[2]);
}

Expected<image::PixelBuffer, Error> RawFilter::outputImage(std::stop_token stop) {
    if (!source_) return unexpected(makeError(ErrorCode::fileReadFailed, "the RAW file was handed on"));
    return runStoppable<image::PixelBuffer>(*source_, stop, [&] { return process(stop, true); });
}

Expected<RawFilter::Unsharpened, Error> RawFilter::outputBeforeSharpening(std::stop_token stop) {
    if (!source_) return unexpected(makeError(ErrorCode::fileReadFailed, "the RAW file was handed on"));
    auto image = runStoppable<image::PixelBuffer>(*source_, stop, [&] { return process(stop, false); });
    if (!image) return unexpected(image.error());
    return Unsharpened{std::move(*image), sharpness_, halfSize_ ? 0.5f : 1.0f, metadata_.orientation};
}

struct RawRows::State {
    std::unique_ptr<imageio::RawSource> source; // keeps LibRaw's unpacked mosaic, when `bands` reads that
    std::optional<DetailBands> bands;
};

RawRows::RawRows(std::unique_ptr<State> state) : s_(std::move(state)) {}
RawRows::~RawRows() = default;
int RawRows::width() const { return s_->bands->width(); }
int RawRows::height() const { return s_->bands->height(); }
void RawRows::rows(int y0, int y1, float* out, std::ptrdiff_t stride) const { s_->bands->render(y0, y1, out, stride); }
void RawRows::releaseWorkingMemory() const { s_->bands->releaseWorkingMemory(); }

bool RawFilter::canMakeRowsOnDemand() const {
    return source_ && !halfSize_ && std::fabs(pixelAspect_ - 1) < 0.001 && metadata_.orientation == 1 &&
           isBayerMosaic(source_->libraw());
}

struct RawFilter::KeptReadout {
    SensorReadout readout;
    std::array<float, 3> multipliers;
    bool asShot;
};

Expected<std::shared_ptr<const RawRows>, Error> RawFilter::outputRows(std::stop_token stop) {
    if (!canMakeRowsOnDemand())
        return unexpected(makeError(ErrorCode::fileReadFailed, "the RAW file cannot be decoded in bands"));
    imageio::RawSource& file = *source_;
    auto made = runStoppable<std::shared_ptr<const RawRows>>(
        file, stop, [&]() -> Expected<std::shared_ptr<const RawRows>, Error> {
            auto readout = unpackAndRead(file, whiteBalanceMultipliers(), false, asShot_, stop);
            if (!readout) return unexpected(readout.error());
            // Whether the lens is corrected is asked only now, so that a process's first
            // decode unpacks while lensfun's database loads. Where the answer would still
            // wait, the bands are readied meanwhile (their first sweep reads the whole
            // picture) and dropped if the lens turns out corrected after all.
            auto handOnWhole = [&] {
                kept_.reset(new KeptReadout{std::move(*readout), whiteBalanceMultipliers(), asShot_});
                return std::shared_ptr<const RawRows>();
            };
            const bool answerLate = lensAnswerWaits();
            if (readout->kind != SensorReadout::Kind::bayer || (!answerLate && isLensCorrectionEnabled()))
                return handOnWhole();
            const BayerRows mosaic = readout->mosaic;
            if (mosaic.width <= 0 || mosaic.height <= 0)
                return unexpected(makeError(ErrorCode::fileReadCorruptFile, "the RAW image is empty"));
            const ColourPass pass = colourPass(cameraToSRGB_, true, std::exp2(exposure_ + baselineExposure_), boost_);
            const int width = mosaic.width;
            auto state = std::make_unique<RawRows::State>();
            // Every band demosaicks in its thread's part of one block on huge pages, faulted
            // in once from every core: in memory of its own, each thread's rows would be
            // faulted in 4 KiB at a time.
            auto scratch = std::make_shared<const DemosaicScratch>(width);
            state->bands.emplace(
                mosaic.width, mosaic.height,
                [mosaic, scratch](int y0, int y1, const RgbRowSink& sink) {
                    demosaicFullSizeRows(mosaic, y0, y1, sink, scratch.get());
                },
                DetailAmounts{luminanceNR_, colorNR_, sharpness_, 1.0f},
                [pass, width](int, float* p) { pass(p, width); });
            if (answerLate && isLensCorrectionEnabled()) return handOnWhole();
            return std::shared_ptr<const RawRows>(new RawRows(std::move(state)));
        });
    if (!made || !*made) return made;
    // The rows read LibRaw's buffers from now on: the file goes with them.
    std::const_pointer_cast<RawRows>(*made)->s_->source = std::move(source_);
    return made;
}

Expected<image::PixelBuffer, Error> RawFilter::process(std::stop_token stop, bool finish) {
    const bool squarePixels = std::fabs(pixelAspect_ - 1) < 0.001;
    // Whether the lens is corrected is known once lensfun's database is in (the first
    // decode of a process loads it meanwhile). A mosaic's decode asks only where the
    // answer first matters, after noise reduction has read and smoothed the whole
    // picture, and where it would still wait there, only after noise reduction's last
    // sweep.
    const bool mosaic = isBayerMosaic(source_->libraw()) && squarePixels;
    const float pixelScale = halfSize_ ? 0.5f : 1.0f;
    const float sharpness = finish ? sharpness_ : 0.0f;
    const DetailAmounts amounts{luminanceNR_, colorNR_, sharpness, pixelScale};
    auto upright = [&](image::PixelBuffer picture) {
        if (!finish) return picture;
        return imageio::applyOrientation(std::move(picture), metadata_.orientation);
    };
    // A mosaic goes from the sensor data to the output buffer in a few sweeps, the
    // first of which already keeps noise reduction's rows in that buffer. Fresh memory
    // costs a page fault per page touched first, so the buffer and the sweeps' other
    // working memory are made on other threads while the file is unpacked and read (noise
    // reduction's and sharpening's while demosaicking runs too, as they come later).
    std::future<image::PixelBuffer> early;
    std::future<DemosaicScratch> earlyDemosaic;
    std::future<DetailScratch> earlyDetail;
    // Set when this decode returns: an output buffer still being made is given up.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    struct Abandon {
        std::atomic<bool>& flag;
        ~Abandon() { flag = true; }
    } abandonOnReturn{*abandoned};
    const auto& sizes = source_->libraw().imgdata.sizes;
    const int outWidth = halfSize_ ? sizes.width / 2 : sizes.width;
    const int outHeight = halfSize_ ? sizes.height / 2 : sizes.height;
    if (mosaic && outWidth > 0 && outHeight > 0) {
        try {
            // A decode that ends before it wants the buffer (stopped, or failed) does
            // not wait for a whole one.
            early = std::async(std::launch::async, [outWidth, outHeight, abandoned] {
                return image::makeFreshPixels(outWidth, outHeight, abandoned.get());
            });
            if (!halfSize_)
                earlyDemosaic = std::async(
                    std::launch::async, [outWidth, abandoned] { return DemosaicScratch(outWidth, abandoned.get()); });
            earlyDetail = std::async(std::launch::async, [outWidth, outHeight, amounts, abandoned] {
                return DetailScratch(outWidth, outHeight, amounts, abandoned.get());
            });
        } catch (const std::system_error&) {
            // No thread to spare: memory is made when it is needed.
        }
    }
    std::unique_ptr<KeptReadout> kept = std::move(kept_);
    auto readout = kept && !halfSize_ && kept->multipliers == whiteBalanceMultipliers() && kept->asShot == asShot_
                       ? Expected<SensorReadout, Error>(std::move(kept->readout))
                       : unpackAndRead(*source_, whiteBalanceMultipliers(), halfSize_, asShot_, stop);
    if (!readout) return unexpected(readout.error());
    const bool bayer = readout->kind == SensorReadout::Kind::bayer;
    // A mosaic's demosaicked size (half size drops a last odd row or column).
    const int bayerWidth = halfSize_ ? readout->mosaic.width / 2 : readout->mosaic.width;
    const int bayerHeight = halfSize_ ? readout->mosaic.height / 2 : readout->mosaic.height;
    if (bayer ? bayerWidth <= 0 || bayerHeight <= 0 : readout->rgb.isEmpty())
        return unexpected(makeError(ErrorCode::fileReadCorruptFile, "the RAW image is empty"));

    // Camera → sRGB (unless LibRaw already delivered sRGB), exposure, boost: one pass.
    image::PixelBuffer image;
    const bool toSRGB = readout->kind != SensorReadout::Kind::linearSRGB;
    const ColourPass pass = colourPass(cameraToSRGB_, toSRGB, std::exp2(exposure_ + baselineExposure_), boost_);
    auto colourRow = [&](int, float* p) { pass(p, image.width); };

    if (bayer && mosaic) {
        // Demosaicking, noise reduction, the colour pass and sharpening share their
        // sweeps; the colour pass rides along with noise reduction's last one. Lens
        // correction has to come between noise reduction and sharpening: where it
        // applies, the shared sweeps end after noise reduction.
        const BayerRows& mosaic = readout->mosaic;
        const int w = bayerWidth, h = bayerHeight;
        // Asked for once, before noise reduction's first sweep. A stop while the
        // buffer is still being made ends the decode there (the sweeps need a whole
        // buffer, so there is no other way out of them).
        struct Stopped {};
        auto output = [&]() -> image::PixelBuffer& {
            if (early.valid()) {
                while (early.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
                    if (stop.stop_requested()) throw Stopped{};
                image = early.get();
            }
            if (stop.stop_requested()) throw Stopped{};
            if (image.width != w || image.height != h) image = image::makeFreshPixels(w, h);
            return image;
        };
        DemosaicScratch demosaicScratch = earlyDemosaic.valid() ? earlyDemosaic.get() : DemosaicScratch();
        DetailScratch detailScratch;
        auto source = [&](const RgbRowSink& sink) {
            if (halfSize_)
                demosaicHalfSize(mosaic, sink);
            else
                demosaicFullSize(mosaic, sink, &demosaicScratch);
        };
        // A process's first decode can get here before the database is in. Rather than
        // wait for it, the shared sweeps then end after noise reduction, as for a
        // corrected lens, and the question is asked once they are done: the same pixels
        // either way, as sharpening and the colour pass on their own give what they
        // give within the sweeps.
        bool sweepsEndEarly = false;
        try {
            reduceNoiseAndSharpen(
                w, h, source, output, amounts, colourRow,
                [&] {
                    if (earlyDetail.valid()) detailScratch = earlyDetail.get();
                    return &detailScratch;
                },
                [&] { return sweepsEndEarly = lensAnswerWaits() || isLensCorrectionEnabled(); });
        } catch (const Stopped&) { return unexpected(makeError(ErrorCode::fileReadFailed, "cancelled", ECANCELED)); }
        // What the sweeps did not take goes back before lens correction and orientation
        // make memory of their own.
        demosaicScratch = DemosaicScratch();
        detailScratch = DetailScratch();
        if (!readout->intact()) return unexpected(cutShortWhileRead(*source_));
        if (sweepsEndEarly) correctLensAndSharpen(image, colourRow, sharpness);
        return upright(std::move(image));
    }

    if (bayer) {
        image = halfSize_ ? demosaicHalfSize(readout->mosaic) : demosaicFullSize(readout->mosaic);
        if (!readout->intact()) return unexpected(cutShortWhileRead(*source_));
    } else
        image = std::move(readout->rgb);
    // LibRaw's own processing has stretched non-square pixels already.
    if (readout->kind != SensorReadout::Kind::linearSRGB) image = stretchPixelAspect(std::move(image), pixelAspect_);
    if (isLensCorrectionEnabled()) {
        reduceNoise(image, luminanceNR_, colorNR_, pixelScale);
        correctLensAndSharpen(image, colourRow, sharpness);
    } else {
        reduceNoiseAndSharpen(
            image.width, image.height, rowsOf(image), [&]() -> image::PixelBuffer& { return image; }, amounts,
            colourRow);
    }
    return upright(std::move(image));
}

void RawFilter::correctLensAndSharpen(image::PixelBuffer& image, const std::function<void(int, float*)>& colourRow,
                                      float sharpness) {
    if (isLensCorrectionEnabled())
        applyLensCorrection(image, *lens(), float(metadata_.focalLength), float(metadata_.aperture));
    // The colour pass rides along with sharpening's first sweep.
    sharpen(image, sharpness, halfSize_ ? 0.5f : 1.0f, [&](int y) { colourRow(y, image.row(y)); });
}

image::PixelBuffer stretchPixelAspect(image::PixelBuffer image, double aspect) {
    if (!(aspect > 0) || std::fabs(aspect - 1) < 0.001 || image.isEmpty()) return image;
    const bool wider = aspect > 1;
    const int w = wider ? int(image.width * aspect + 0.5) : image.width;
    const int h = wider ? image.height : int(image.height / aspect + 0.5);
    image::PixelBuffer out(w, h);
    image::forEachRow(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float* o = out.at(x, y);
            // Position in the source along the stretched axis.
            double s = (wider ? x : y) / (wider ? aspect : 1.0 / aspect);
            int i = int(s);
            float f = float(s - i);
            int limit = (wider ? image.width : image.height) - 1;
            int i0 = std::min(i, limit), i1 = std::min(i + 1, limit);
            const float* a = wider ? image.at(i0, y) : image.at(x, i0);
            const float* b = wider ? image.at(i1, y) : image.at(x, i1);
            for (int c = 0; c < 4; ++c) o[c] = a[c] * (1 - f) + b[c] * f;
        }
    });
    return out;
}

} // namespace vesk::raw
