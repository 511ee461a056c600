#pragma once
// Conversion from an embedded ICC profile's colour encoding to the pipeline's working
// space (linear light, sRGB primaries, D65), through lcms2. RGB and grey profiles are
// accepted. Float transforms: matrix-shaper profiles convert unbounded, without clipping.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Platform/Image/Image.h"

namespace vesk::image {

class IccTransform {
public:
    // Nothing when the bytes are not a usable RGB or grey input profile.
    static std::optional<IccTransform> fromProfile(std::span<const std::uint8_t> icc);

    bool isGrey() const;
    // In place: values in the profile's encoding (straight alpha, as decoders produce
    // them) become linear sRGB. For grey profiles the red channel is the input.
    void apply(PixelBuffer& buffer) const;
    // The same as an image stage (on the unpremultiplied colour).
    Image apply(const Image& image) const;

    struct State;

private:
    std::shared_ptr<const State> state_;
};

} // namespace vesk::image
