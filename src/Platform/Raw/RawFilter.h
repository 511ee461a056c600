#pragma once
// The RAW filter: created for a file, it reports the camera's defaults, takes
// settings, and decodes the sensor data into a float RGBA buffer (linear light, sRGB
// primaries, upright).
//
// Processing (docs/filters-raw.md): LibRaw unpacks; black and white levels and the
// white balance scale the sensor values (SensorData.h); our own demosaicking at full
// size, or 2×2 superpixels at half size (Demosaic.h); pixel-aspect stretch;
// noise reduction; lens correction (lensfun, when supported and enabled); camera →
// linear sRGB matrix; exposure 2^(exposure + DNG baseline exposure); the boost curve
// (BaseToneCurve.h); sharpening; the file's orientation, applied exactly once.
//
// White balance: "as shot" (the camera's multipliers) until a neutral temperature or
// tint is set; then the white point is the chromaticity of that temperature and tint
// (TemperatureTint.h) taken through the camera's XYZ → camera matrix. The as-shot
// values are reported as a temperature and tint the same way, so setting the reported
// values changes nothing.
//
// One RawFilter owns one LibRaw object; use it from one thread at a time. Different
// RawFilters may decode in parallel.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/Raw/CameraDefaults.h"
#include "Platform/ImageIO/ColorMath.h"
#include "Platform/Raw/LensProfileCorrection.h"
#include "Platform/Raw/TemperatureTint.h"

namespace vesk::raw {
// The colour arithmetic is shared with the profile conversions of the image readers.
using imageio::identity3;
using imageio::inverse;
using imageio::Mat3;
using imageio::mul;
using imageio::srgbFromXYZ;
using imageio::Vec3;
using imageio::xyzFromSRGB;
} // namespace vesk::raw

namespace vesk::raw {

// What the filter knows about the shot, from LibRaw's reading of the file.
struct RawMetadata {
    std::string make;      // LibRaw's normalised maker ("Canon")
    std::string model;     // LibRaw's normalised model ("EOS 550D")
    std::string lensModel; // the lens name as the file gives it, untrimmed; may be empty
    double iso = 0;        // 0 when unknown, likewise below
    double exposureTime = 0;
    double aperture = 0;
    double focalLength = 0;
    int orientation = 1; // EXIF orientation the output has been turned by
    int width = 0;       // full-size output before orientation
    int height = 0;
    bool mosaic = true; // a colour filter array that our demosaicking reads
};

// The picture a RawFilter decodes, made band by band as it is asked for, from the
// sensor data kept as LibRaw unpacked it (no full-size float image is ever held). Any
// band's pixels are those of the whole-image decode.
class RawRows {
public:
    ~RawRows();
    RawRows(const RawRows&) = delete;
    RawRows& operator=(const RawRows&) = delete;

    int width() const;
    int height() const;
    // RGBA rows y0 ... y1 − 1 (top first, clipped to the picture) into `out`, whose rows
    // are `stride` floats apart (negative: each row before the last). From any thread;
    // calls may run at once.
    void rows(int y0, int y1, float* out, std::ptrdiff_t stride) const;
    // Gives back the working memory kept from one band to the next.
    void releaseWorkingMemory() const;

private:
    friend class RawFilter;
    struct State;
    explicit RawRows(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

class RawFilter {
public:
    // Opens and identifies the file; fails when LibRaw does not take it as RAW.
    static Expected<RawFilter, Error> create(const std::filesystem::path& path);

    RawFilter(RawFilter&&) noexcept;
    RawFilter& operator=(RawFilter&&) noexcept;
    ~RawFilter();

    const RawMetadata& metadata() const { return metadata_; }

    // Exposure in stops (default 0) and boost amount (default 1: the full base curve).
    float exposure() const { return exposure_; }
    void setExposure(float ev) { exposure_ = ev; }
    float boostAmount() const { return boost_; }
    void setBoostAmount(float amount) { boost_ = amount; }

    // The white point; as shot until set.
    float neutralTemperature() const { return float(white_.temperature); }
    float neutralTint() const { return float(white_.tint); }
    void setNeutralTemperature(float kelvin);
    void setNeutralTint(float tint);
    bool isWhiteBalanceAsShot() const { return asShot_; }

    // Detail amounts; the defaults are the camera's (CameraDefaults.h).
    float luminanceNoiseReductionAmount() const { return luminanceNR_; }
    void setLuminanceNoiseReductionAmount(float amount) { luminanceNR_ = amount; }
    float colorNoiseReductionAmount() const { return colorNR_; }
    void setColorNoiseReductionAmount(float amount) { colorNR_ = amount; }
    float sharpnessAmount() const { return sharpness_; }
    void setSharpnessAmount(float amount) { sharpness_ = amount; }

    // True when lensfun knows this camera and lens (the first answer may wait for its
    // database to load). Correction is on by default where supported; switching it on
    // where unsupported changes nothing, and it then reads as off.
    bool isLensCorrectionSupported() const;
    bool isLensCorrectionEnabled() const { return lensCorrection_ && isLensCorrectionSupported(); }
    void setLensCorrectionEnabled(bool enabled) { lensCorrection_ = enabled; }

    // Half size: 2×2 superpixels, half the width and height, much faster.
    bool isHalfSize() const { return halfSize_; }
    void setHalfSize(bool half) { halfSize_ = half; }

    // The per-colour (red, green, blue) multipliers the current white point gives,
    // normalised so the smallest is 1.
    std::array<float, 3> whiteBalanceMultipliers() const;

    // Decodes with the current settings. Errors: fileReadCorruptFile for data LibRaw
    // cannot unpack or process; fileReadFailed with ECANCELED once `stop` is requested.
    // A stop ends LibRaw's unpacking at its next check and our own sweeps after the
    // bands already running; no partial image is ever returned.
    Expected<image::PixelBuffer, Error> outputImage(std::stop_token stop = {});

    // The decode before its last two steps, sharpening and the file's orientation, which
    // a render graph takes on as nodes of its own (DetailFilters.h's sharpened, then the
    // orientation): so a later change of the sharpness alone starts from this picture.
    struct Unsharpened {
        image::PixelBuffer image; // as stored: not sharpened, not turned upright
        float sharpness = 0;      // the amount and pixel scale sharpening then takes
        float pixelScale = 1;
        int orientation = 1; // the EXIF orientation to turn it by after sharpening
    };
    // Errors and stops as outputImage's.
    Expected<Unsharpened, Error> outputBeforeSharpening(std::stop_token stop = {});

    // Whether outputRows may serve the current settings: a full-size decode of a 2×2
    // mosaic with square pixels, upright as stored (the other cases need the whole image
    // at some step). Lens correction needs it too, but whether it applies may wait for
    // lensfun's database in a process's first decode: outputRows asks that itself, once
    // the file is unpacked.
    bool canMakeRowsOnDemand() const;
    // Unpacks and readies the picture outputImage would give, to be made in bands on
    // demand. The file goes with the result: the filter decodes nothing afterwards.
    // Null when the file's data or its lens correction turn out not to take that route:
    // outputImage then decodes it, from what was unpacked here. Errors as outputImage's.
    Expected<std::shared_ptr<const RawRows>, Error> outputRows(std::stop_token stop = {});

private:
    RawFilter();
    // `finish` false: neither sharpened nor turned upright.
    Expected<image::PixelBuffer, Error> process(std::stop_token stop, bool finish);
    // On a noise-reduced image in sensor colours: lens correction where it is enabled,
    // then the colour pass `colourRow` and sharpening by `sharpness`.
    void correctLensAndSharpen(image::PixelBuffer& image, const std::function<void(int, float*)>& colourRow,
                               float sharpness);
    std::unique_ptr<imageio::RawSource> source_;
    RawMetadata metadata_;
    Mat3 xyzToCamera_ = identity3();
    Mat3 cameraToSRGB_ = identity3();
    std::array<float, 3> asShotMultipliers_{1, 1, 1};
    TemperatureTint white_;
    bool asShot_ = true;
    float exposure_ = 0, boost_ = 1, baselineExposure_ = 0;
    float luminanceNR_ = 0, colorNR_ = 0, sharpness_ = 0;
    bool lensCorrection_ = true, halfSize_ = false;
    double pixelAspect_ = 1;
    // What outputRows unpacked before it found the picture wanted whole: the next
    // decode takes it instead of unpacking the file again.
    struct KeptReadout;
    std::unique_ptr<KeptReadout> kept_;
    // Looked up on first need, from any thread (a decode asks from its worker threads).
    struct LensLookup;
    std::unique_ptr<LensLookup> lens_;
    const std::optional<LensProfile>& lens() const;
    // Whether isLensCorrectionEnabled would wait for lensfun's database still loading.
    bool lensAnswerWaits() const;
};

// Stretches non-square pixels the way LibRaw does: aspect > 1 widens the image to
// round(width × aspect), aspect < 1 heightens it to round(height / aspect), by linear
// interpolation.
image::PixelBuffer stretchPixelAspect(image::PixelBuffer image, double aspect);

} // namespace vesk::raw
