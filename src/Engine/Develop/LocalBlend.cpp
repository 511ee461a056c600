#include "Engine/Develop/LocalBlend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/Kernels/MaskCoverage.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Simd.h"

namespace vesk::EditEngine {

namespace {

// The graph's blend with a mask, over n pixels: o = b + (a - b) × clamp(k). Pixels
// whose weight is 0 keep b. `o` may be `b` itself (each pixel is read before it is
// written); otherwise it already holds b.
#if VESK_SIMD_AVX2
// Eight pixels at a time, each lane exactly the scalar arithmetic below; a block that
// selects nothing is left as it is.
VESK_AVX2 int blendBlocks(float* o, const float* b, const float* a, const float* k, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    // The weights of pixels 2q and 2q + 1, each in the four lanes of its pixel.
    const __m256i spread[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                               _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 kv = _mm256_loadu_ps(k + i);
        const __m256 w8 = image::detail::clampLanes(kv, zero, one);
        const int selected = _mm256_movemask_ps(_mm256_cmp_ps(w8, zero, _CMP_GT_OQ));
        if (selected == 0) continue;
        for (int q = 0; q < 4; ++q) {
            const __m256 w = _mm256_permutevar8x32_ps(w8, spread[q]);
            const std::ptrdiff_t p = 4 * std::ptrdiff_t(i + 2 * q);
            const __m256 bv = _mm256_loadu_ps(b + p), av = _mm256_loadu_ps(a + p);
            const __m256 blended = image::detail::lerp(bv, av, w);
            // Mostly every pixel of the block is selected.
            _mm256_storeu_ps(
                o + p, selected == 0xff ? blended : _mm256_blendv_ps(bv, blended, _mm256_cmp_ps(w, zero, _CMP_GT_OQ)));
        }
    }
    return i;
}
#endif

void blendRun(float* o, const float* b, const float* a, const float* k, int n) {
    int i = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) i = blendBlocks(o, b, a, k, n);
#endif
    for (; i < n; ++i) {
        const float w = std::clamp(k[i], 0.0f, 1.0f);
        if (!(w > 0)) continue;
        for (int c = 0; c < 4; ++c) o[4 * i + c] = b[4 * i + c] + (a[4 * i + c] - b[4 * i + c]) * w;
    }
}

// The columns of a row whose weights blendRun may read the adjusted pixels of: every
// block of sixteen (counted from the row's start, so each holds whole blocks of eight as
// blendBlocks steps) holding a weight other than +0. Runs a short gap apart share a span:
// computing a few pixels more costs less than another span.
void addSelectedBlocks(const float* k, int n, int x0, int y, std::vector<image::RowSpan>& spans) {
    constexpr int kBlock = 16, kJoinGap = 16;
    thread_local ScratchVector<std::uint8_t> scratch;
    const auto room = scratch.lease(std::size_t(n / kBlock + 1));
    std::uint8_t *const flags = room.data(), *const end = flags + (n + kBlock - 1) / kBlock;
    nonZeroBlocks(k, n, flags);
    const std::size_t first = spans.size();
    for (std::uint8_t* b = std::find(flags, end, 1); b != end; b = std::find(b, end, 1)) {
        std::uint8_t* const e = std::find(b, end, 0); // the run of selected blocks from b
        const int from = x0 + kBlock * int(b - flags), to = x0 + std::min(n, kBlock * int(e - flags));
        if (spans.size() > first && from - spans.back().x1 <= kJoinGap)
            spans.back().x1 = to;
        else
            spans.push_back({y, from, to});
        b = e;
    }
}

// Inputs: 0 the running image, 1 the adjusted image, then the mask image or the mask
// kernel's rasters.
class LocalBlendNode final : public image::Node {
public:
    LocalBlendNode(std::vector<image::NodePtr> inputs, const image::Rect& extent, const image::Digest& digest,
                   const image::IRect& support, std::shared_ptr<const LocalMaskKernel> kernel,
                   std::optional<RangeMaskProcessor::RowRefiner> refine)
        : Node("blendInside", image::NodeRole::General, std::move(inputs), extent, digest), support_(support),
          kernel_(std::move(kernel)), refine_(std::move(refine)) {}

    image::IRect inputRegion(std::size_t input, const image::IRect& out) const override {
        if (input > 0) return out.intersected(support_);
        // The kernel measures the running image (its content) where it renders.
        return kernel_ ? out.united(kernel_->contentRegion(out.intersected(support_))) : out;
    }

    // The blend reads each running pixel before it writes the same place, and the mask
    // kernel reads its neighbourhood before any row is written, so it may render over
    // the running image's own tile instead of copying it.
    int inPlaceInput() const override { return 0; }
    // The adjusted branch is read only where the mask is above 0 (a colour or luminance
    // range often selects a small part of its support).
    int sparseInput() const override { return 1; }

    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        renderSparse(region, in, out, [&](std::span<const image::RowSpan>) { return in[1]; });
    }

    void renderSparse(const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out,
                      const image::SparseFill& fill) const override {
        const image::IRect inside = region.intersected(support_);
        const std::size_t rowBytes = std::size_t(region.width()) * 4 * sizeof(float);
        const int n = std::max(inside.width(), 0);
        // Every value of the mask plane is written before it is read: by the kernel, or
        // row by row from the mask image.
        // Planes beyond a few tiles (a stage asked for a wide region) are not kept.
        thread_local ScratchVector<float> scratch(std::size_t(4) << 20);
        const auto room = scratch.lease(inside.isEmpty() ? 0 : std::size_t(inside.area()));
        float* coverage = inside.isEmpty() ? nullptr : room.data();
        image::TileView adjusted;
        if (!inside.isEmpty()) {
            if (kernel_) kernel_->render(inside, in[0], in.subspan(2), coverage, n);
            // The mask times the selectivity, as the graph's multiply of the two gives it.
            std::vector<image::RowSpan> spans;
            for (int y = inside.y0; y < inside.y1; ++y) {
                float* k = coverage + std::ptrdiff_t(y - inside.y0) * n;
                if (!kernel_) {
                    const float* m = in[2].at(inside.x0, y);
                    for (int i = 0; i < n; ++i) k[i] = m[4 * i];
                }
                if (refine_) (*refine_)(in[0].at(inside.x0, y), n, k);
                addSelectedBlocks(k, n, inside.x0, y, spans);
            }
            // No weight above 0: the blend keeps every running pixel.
            if (!spans.empty()) adjusted = fill(spans);
        }
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            const float* running = in[0].at(region.x0, y);
            if (d != running) std::memcpy(d, running, rowBytes);
            if (!adjusted.base || y < inside.y0 || y >= inside.y1) continue;
            blendRun(out.at(inside.x0, y), in[0].at(inside.x0, y), adjusted.at(inside.x0, y),
                     coverage + std::ptrdiff_t(y - inside.y0) * n, n);
        }
    }

private:
    image::IRect support_;
    std::shared_ptr<const LocalMaskKernel> kernel_;
    std::optional<RangeMaskProcessor::RowRefiner> refine_;
};

} // namespace

image::Image blendedInside(const image::Image& running, const image::Image& adjusted, const InsideMask& mask,
                           const image::Rect& support, const RangeMaskSpec& restriction,
                           std::optional<RangeMaskProcessor::RowRefiner> refine) {
    const image::Rect e = running.extent();
    const image::IRect s = support.isNull() ? image::IRect{} : image::pixelBounds(support.intersected(e));
    if (s.isEmpty() || e.isNull()) return running;
    std::vector<image::NodePtr> inputs = {running.node(), adjusted.node()};
    if (mask.image) inputs.push_back(mask.image->node());
    if (mask.kernel)
        for (const auto& r : mask.kernel->rasters)
            if (r) inputs.push_back(r->node());
    const image::Digest digest =
        image::nodeKey("blendInside", inputs, s, mask.kernel ? std::optional(mask.kernel->digest) : std::nullopt,
                       refine ? std::optional(restriction) : std::nullopt, e);
    return image::Image(
        std::make_shared<LocalBlendNode>(std::move(inputs), e, digest, s, mask.kernel, std::move(refine)));
}

} // namespace vesk::EditEngine
