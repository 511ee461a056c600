#include "Platform/Vision/WorkingCopy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Image/Color.h"

namespace vesk::vision {

namespace {

// The picture `image` shrinks, when it is a whole picture scaled down (the crop of a
// resampling of its clamped source, as the image graph builds a scale); else `image`.
// The copy is drawn from the source itself: rendering the shrink first would compute
// that whole intermediate (16 MP for a large photo) only to average it away again.
image::Image shrunkSource(const image::Image& image) {
    const image::NodePtr& crop = image.node();
    if (!crop || crop->kind() != "crop" || crop->inputs().size() != 1) return image;
    const image::NodePtr& resample = crop->inputs()[0];
    if ((resample->kind() != "lanczos" && resample->kind() != "areaScale") || resample->inputs().size() != 1)
        return image;
    const image::NodePtr& clamp = resample->inputs()[0];
    if (clamp->kind() != "clampToExtent" || clamp->inputs().size() != 1) return image;
    const image::Image source(clamp->inputs()[0]);
    const image::Rect& from = source.extent();
    const image::Rect& to = image.extent();
    if (!from.isFinite() || !to.isFinite()) return image;
    const double sx = to.width / from.width, sy = to.height / from.height;
    if (!(sx < 1) || !(sy < 1)) return image;
    // The crop keeps the whole scaled picture: scaled about the origin, nothing cut.
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b)); };
    if (!near(to.x, from.x * sx) || !near(to.y, from.y * sy)) return image;
    return source;
}

} // namespace

std::optional<BgrPixels> renderWorkingCopy(const image::Image& picture, int maxEdge, image::RenderContext& context) {
    const image::IRect shown = image::RenderContext::wholeRegion(picture);
    if (shown.isEmpty() || maxEdge < 1) return std::nullopt;
    const double shrink = std::min(1.0, double(maxEdge) / double(std::max(shown.width(), shown.height())));
    const int w = std::clamp(int(std::lround(shown.width() * shrink)), 1, shown.width());
    const int h = std::clamp(int(std::lround(shown.height() * shrink)), 1, shown.height());

    const image::Image image = shrunkSource(picture);
    const image::IRect region = image::RenderContext::wholeRegion(image);
    if (region.isEmpty()) return std::nullopt;
    const int W = region.width(), H = region.height();

    // Each source pixel falls into exactly one copy pixel: a box average. Strips arrive top
    // first, so a copy row is complete once a source row of the next one arrives: one row
    // of sums is all that is held.
    std::vector<int> column(static_cast<std::size_t>(W));
    std::vector<int> perColumn(static_cast<std::size_t>(w), 0), perRow(static_cast<std::size_t>(h), 0);
    for (int x = 0; x < W; ++x) {
        column[std::size_t(x)] = int(std::int64_t(x) * w / W);
        ++perColumn[std::size_t(column[std::size_t(x)])];
    }
    for (int y = 0; y < H; ++y) ++perRow[std::size_t(std::int64_t(y) * h / H)];
    std::vector<float> sums(std::size_t(w) * 3, 0.0f);
    BgrPixels bgr;
    bgr.width = w;
    bgr.height = h;
    bgr.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
    int summing = 0; // the copy row `sums` holds

    // The averages of copy row `summing` into the copy, and the sums emptied for the next.
    auto finishRow = [&] {
        std::uint8_t* row = bgr.pixels.data() + std::size_t(summing) * std::size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            const float n = float(perColumn[std::size_t(x)]) * float(perRow[std::size_t(summing)]);
            for (int c = 0; c < 3; ++c) {
                const float linear = std::clamp(sums[std::size_t(3 * x + c)] / n, 0.0f, 1.0f);
                row[3 * x + (2 - c)] = std::uint8_t(std::lround(image::srgbEncodeFast(linear) * 255.0f));
            }
        }
        std::fill(sums.begin(), sums.end(), 0.0f);
        ++summing;
    };

    const int stripRows = std::max(1, std::min(H, 64));
    auto rendered = context.renderStrips(
        image, region, stripRows,
        [&](int firstRow, const image::PixelBuffer& strip) {
            for (int r = 0; r < strip.height; ++r) {
                const int y = firstRow + r;
                while (summing < int(std::int64_t(y) * h / H)) finishRow();
                const float* px = strip.row(r);
                for (int x = 0; x < W; ++x, px += 4) {
                    float* o = sums.data() + std::size_t(column[std::size_t(x)]) * 3;
                    o[0] += px[0];
                    o[1] += px[1];
                    o[2] += px[2];
                }
            }
            return true;
        },
        image::AlphaMode::Premultiplied);
    if (!rendered) return std::nullopt;
    while (summing < h) finishRow();
    return bgr;
}

image::Image greyImage(GreyMask mask) {
    return image::Image::fromGrey8(std::make_shared<const image::Grey8Bitmap>(std::move(mask)));
}

} // namespace vesk::vision
