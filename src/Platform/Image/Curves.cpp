#include "Platform/Image/Curves.h"

#include <algorithm>

namespace vesk::image {

namespace {

inline float lookup(const CurveTable& t, int channel, float v) {
    const int n = t.size();
    float x = (v - t.domainMin) / (t.domainMax - t.domainMin) * float(n - 1);
    x = x > 0 ? (x < float(n - 1) ? x : float(n - 1)) : 0.0f; // NaN -> 0
    const int i = std::min(int(x), n - 2);
    const float f = x - float(i);
    const float a = t.rgb[std::size_t(3 * i + channel)], b = t.rgb[std::size_t(3 * (i + 1) + channel)];
    return a + (b - a) * f;
}

void curveRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const CurveTable& t = *static_cast<const CurveTable*>(p);
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        if (a == 1.0f) {
            for (int c = 0; c < 3; ++c) d[i + c] = lookup(t, c, s[i + c]);
        } else {
            const float inv = a > 0 ? 1 / a : 0;
            for (int c = 0; c < 3; ++c) d[i + c] = lookup(t, c, s[i + c] * inv) * a;
        }
        d[i + 3] = a;
    }
}

} // namespace

Image curves(const Image& image, const CurveTable& table, Encoding encoding) {
    if (!table.isValid() || image.isEmpty()) return image;
    Hasher h = nodeHasher("curves", std::span(&image.node(), 1));
    h.add(std::span<const float>(table.rgb)).add(table.domainMin).add(table.domainMax).add(encoding == Encoding::srgb);
    const std::vector<NodePtr> inputs{image.node()};
    if (encoding == Encoding::srgb)
        return Image(std::make_shared<PointNode<CurveTable>>("curves", inputs, image.extent(), h.finish(), table,
                                                             std::initializer_list<PointFn>{srgbEncodeRow, curveRow,
                                                                                            srgbDecodeRow}));
    return Image(std::make_shared<PointNode<CurveTable>>("curves", inputs, image.extent(), h.finish(), table,
                                                         std::initializer_list<PointFn>{curveRow}));
}

} // namespace vesk::image
