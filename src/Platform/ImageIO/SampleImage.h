#pragma once
// Decoded samples as a file stores them, before colour conversion: the common output
// of the JPEG, PNG, TIFF and HEIF readers. `toLinearSRGB` (ColorConversion.h) turns it
// into the float RGBA buffer of the image pipeline, so every format converts colour
// the same way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::imageio {

enum class SampleType { u8, u16, f32 };
enum class ColorModel { grey, rgb, cmyk };

struct SampleImage {
    int width = 0;
    int height = 0;
    ColorModel model = ColorModel::rgb;
    SampleType type = SampleType::u8;
    bool hasAlpha = false;           // one alpha sample follows the colour samples of a pixel
    bool premultiplied = false;      // the colour samples are multiplied by alpha
    bool inverted = false;           // samples count down from white (APP14-marked CMYK JPEG, MinIsWhite grey)
    bool linearWhenUntagged = false; // without a usable profile the values are linear (float TIFF), else sRGB
    std::string icc;                 // the embedded ICC profile, empty when there is none
    int orientation = 1;             // the EXIF orientation the file states; readers do not apply it
    std::vector<std::uint8_t> data;  // rows packed top row first, samples in native byte order

    int colorChannels() const { return model == ColorModel::grey ? 1 : model == ColorModel::rgb ? 3 : 4; }
    int channels() const { return colorChannels() + (hasAlpha ? 1 : 0); }
    std::size_t bytesPerSample() const { return type == SampleType::u8 ? 1 : type == SampleType::u16 ? 2 : 4; }
    std::size_t rowBytes() const { return std::size_t(width) * std::size_t(channels()) * bytesPerSample(); }
    std::uint8_t* row(int y) { return data.data() + std::size_t(y) * rowBytes(); }
    const std::uint8_t* row(int y) const { return data.data() + std::size_t(y) * rowBytes(); }
    // Sizes `data` for width × height (callers check the pixel cap first).
    void allocate() { data.assign(rowBytes() * std::size_t(height), 0); }
};

// Takes the rows of an image one at a time, top row first: `header` describes the
// samples (its data stays empty), `row` holds header.rowBytes() bytes of row y.
using SampleRowSink = std::function<void(const SampleImage& header, int y, const std::uint8_t* row)>;

} // namespace vesk::imageio
