#include "Platform/Image/ColorCube.h"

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

void cubeRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const ColorCube& cube = *static_cast<const ColorCube*>(p);
    const float* s = src[0];
    for (int i = 0; i < 4 * n; i += 4) {
        const float a = s[i + 3];
        float o[3];
        if (a == 1.0f) {
            cube.lookup(s[i], s[i + 1], s[i + 2], o);
            d[i] = o[0], d[i + 1] = o[1], d[i + 2] = o[2];
        } else {
            const float inv = a > 0 ? 1 / a : 0;
            cube.lookup(s[i] * inv, s[i + 1] * inv, s[i + 2] * inv, o);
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
