#include "Platform/Image/ColorCube.h"

#include <cstring>

namespace vesk::image {

std::optional<ColorCube> ColorCube::make(int size, std::vector<float> rgba) {
    if (size < 2 || size > 512) return std::nullopt;
    const std::size_t n = std::size_t(size);
    if (rgba.size() != n * n * n * 4) return std::nullopt;
    ColorCube cube;
    cube.size_ = size;
    Hasher h("colorCubeData");
    h.add(size).add(std::span<const float>(rgba));
    cube.digest_ = h.finish();
    cube.data_ = std::make_shared<const std::vector<float>>(std::move(rgba));
    return cube;
}

namespace {

// Four lanes of one cube entry (red, green, blue, alpha): each lane computes exactly
// what the scalar lookup computes for its channel, so the results are the same bits.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The cube's constants, read once per row instead of once per pixel.
struct CubeWalk {
    const float* data;
    std::size_t sg, sb;
    int last; // size - 2: the highest lower corner
    float top;

    explicit CubeWalk(const ColorCube& cube)
        : data(cube.data().data()), sg(std::size_t(cube.size()) * 4), sb(sg * std::size_t(cube.size())),
          last(cube.size() - 2), top(float(cube.size() - 1)) {}

    // As ColorCube::lookup.
    Lanes lookup(float r, float g, float b) const {
        const float in[3] = {r, g, b};
        int i[3];
        float f[3];
        for (int k = 0; k < 3; ++k) {
            const float x = (in[k] > 0 ? (in[k] < 1 ? in[k] : 1.0f) : 0.0f) * top; // NaN -> 0
            i[k] = int(x) < last ? int(x) : last;
            f[k] = x - float(i[k]);
        }
        const float* p = data + std::size_t(i[0]) * 4 + std::size_t(i[1]) * sg + std::size_t(i[2]) * sb;
        const float* q = p + sb;
        const Lanes p0 = loadLanes(p), p1 = loadLanes(p + 4), p2 = loadLanes(p + sg), p3 = loadLanes(p + sg + 4);
        const Lanes q0 = loadLanes(q), q1 = loadLanes(q + 4), q2 = loadLanes(q + sg), q3 = loadLanes(q + sg + 4);
        const Lanes c00 = p0 + (p1 - p0) * f[0];
        const Lanes c10 = p2 + (p3 - p2) * f[0];
        const Lanes c01 = q0 + (q1 - q0) * f[0];
        const Lanes c11 = q2 + (q3 - q2) * f[0];
        const Lanes c0 = c00 + (c10 - c00) * f[1], c1 = c01 + (c11 - c01) * f[1];
        return c0 + (c1 - c0) * f[2];
    }
};

void cubeRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const CubeWalk cube(*static_cast<const ColorCube*>(p));
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        if (a == 1.0f) {
            const Lanes o = cube.lookup(s[i], s[i + 1], s[i + 2]);
            d[i] = o[0], d[i + 1] = o[1], d[i + 2] = o[2];
        } else {
            const float inv = a > 0 ? 1 / a : 0;
            const Lanes o = cube.lookup(s[i] * inv, s[i + 1] * inv, s[i + 2] * inv);
            d[i] = o[0] * a, d[i + 1] = o[1] * a, d[i + 2] = o[2] * a;
        }
        d[i + 3] = a;
    }
}

} // namespace

Image colorCube(const Image& image, const ColorCube& cube, Encoding encoding) {
    if (image.isEmpty()) return image;
    Hasher h = nodeHasher("colorCube", std::span(&image.node(), 1));
    h.add(cube.digest()).add(encoding == Encoding::srgb);
    const std::vector<NodePtr> inputs{image.node()};
    if (encoding == Encoding::srgb)
        return Image(std::make_shared<PointNode<ColorCube>>("colorCube", inputs, image.extent(), h.finish(), cube,
                                                            std::initializer_list<PointFn>{srgbEncodeRow, cubeRow,
                                                                                           srgbDecodeRow}));
    return Image(std::make_shared<PointNode<ColorCube>>("colorCube", inputs, image.extent(), h.finish(), cube,
                                                        std::initializer_list<PointFn>{cubeRow}));
}

} // namespace vesk::image
