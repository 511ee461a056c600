/*
 * Converts pixels from an embedded RGB or grey ICC profile's encoding into linear light with sRGB
 * primaries through a float lcms2 transform. fromProfile builds a State holding the transform, the
 * grey flag and a digest of the profile bytes, shared by every copy and every image stage made
 * from it. Buffers are converted row by row in place. As an image stage, iccRow unpremultiplies
 * each row, converts it, then premultiplies it again.
 */
#include "Platform/Image/IccTransform.h"
#include "Platform/Image/NodeKey.h"

#include <algorithm>
#include <vector>

#include <lcms2.h>

#include "Platform/Foundation/ScratchVector.h"

namespace vesk::image {

struct IccTransform::State {
    cmsHTRANSFORM transform = nullptr;
    bool grey = false;
    Digest digest;
    ~State() {
        if (transform) cmsDeleteTransform(transform);
    }
    // Converts n straight-alpha pixels (colour only; alpha untouched).
    void convert(const float* in, float* out, int n) const {
        const std::size_t k = std::size_t(n);
        thread_local ScratchVector<float> scratch;
        // One per-thread lease holds the packed input (1 or 3 floats a pixel) and then the 3-float
        // output: 100 RGB pixels take 600 floats, and grey ones take 400.
        const auto room = scratch.lease(k * (grey ? 1 : 3) + k * 3);
        float* const src = room.data();
        float* const dst = src + k * (grey ? 1 : 3);
        for (std::size_t i = 0; i < k; ++i) {
            // Grey input takes only the red channel.
            if (grey)
                src[i] = in[4 * i];
            else
                std::copy(in + 4 * i, in + 4 * i + 3, src + 3 * i);
        }
        // The output is always three floats a pixel, grey input included.
        cmsDoTransform(transform, src, dst, cmsUInt32Number(n));
        for (std::size_t i = 0; i < k; ++i) {
            // All input was packed before the transform, so out may be the same memory as in, as
            // it is for the in-place buffer apply.
            std::copy(dst + 3 * i, dst + 3 * i + 3, out + 4 * i);
            out[4 * i + 3] = in[4 * i + 3];
        }
    }
};

namespace {

cmsHPROFILE linearSrgbProfile() {
    // The D65 white point, the sRGB red, green and blue primaries, and a gamma-1 curve make a
    // linear-light sRGB profile.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(linear);
    return p;
}

void iccRow(const void* p, float* d, const float* const* src, int n, int, int) {
    // The node's parameters are a shared_ptr to the State, so the stage keeps the transform alive.
    const auto& state = **static_cast<const std::shared_ptr<const IccTransform::State>*>(p);
    thread_local ScratchVector<float> straightScratch;
    const auto straightRoom = straightScratch.lease(std::size_t(n) * 4);
    float* const straight = straightRoom.data();
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        // Alpha 0 gives colour 0 instead of a division by zero. With a = 0.5, red 0.2 becomes 0.4.
        const float a = s[i + 3], inv = a > 0 ? 1 / a : 0;
        for (int c = 0; c < 3; ++c) straight[std::size_t(i + c)] = s[i + c] * inv;
        straight[std::size_t(i + 3)] = a;
    }
    state.convert(straight, d, n);
    // convert leaves alpha alone; take it from the copy, as dst need not hold src[0].
    for (int i = 0; i < 4 * n; i += 4) {
        d[i + 3] = straight[std::size_t(i + 3)];
        // Premultiplies again by the kept alpha.
        for (int c = 0; c < 3; ++c) d[i + c] *= d[i + 3];
    }
}

} // namespace

std::optional<IccTransform> IccTransform::fromProfile(std::span<const std::uint8_t> icc) {
    if (icc.empty()) return std::nullopt;
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!in) return std::nullopt;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in);
    // Only RGB and grey profiles pass; any other closes the opened profile and gives nothing.
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        cmsCloseProfile(in);
        return std::nullopt;
    }
    auto state = std::make_shared<State>();
    state->grey = space == cmsSigGrayData;
    cmsHPROFILE out = linearSrgbProfile();
    // No cache: one transform is used from many threads at once.
    state->transform = cmsCreateTransform(in, state->grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT, out, TYPE_RGB_FLT,
                                          INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    // Both profiles are closed once the transform exists; the transform does not need them.
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    // If creation fails, the State is released here, and its destructor skips the null transform.
    if (!state->transform) return std::nullopt;
    // Keyed on the profile bytes, so equal profiles give equal stage keys.
    Hasher h("icc");
    h.add(icc.data(), icc.size());
    state->digest = h.finish();
    IccTransform t;
    t.state_ = std::move(state);
    return t;
}

bool IccTransform::isGrey() const { return state_->grey; }

void IccTransform::apply(PixelBuffer& buffer) const {
    // Each row converts in place over the buffer's width.
    for (int y = 0; y < buffer.height; ++y) state_->convert(buffer.row(y), buffer.row(y), buffer.width);
}

Image IccTransform::apply(const Image& image) const {
    // An empty image passes through unchanged.
    if (image.isEmpty()) return image;
    // Has the image as its only input and keeps its extent. The key combines the input node with
    // the profile digest.
    return Image(std::make_shared<PointNode<std::shared_ptr<const State>>>(
        "icc", std::vector<NodePtr>{image.node()}, image.extent(), nodeKey("icc", image.node(), state_->digest), state_,
        std::initializer_list<PointFn>{iccRow}));
}

} // namespace vesk::image
