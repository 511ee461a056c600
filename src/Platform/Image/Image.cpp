#include "Platform/Image/Image.h"
#include "Platform/Image/NodeKey.h"

#include <cstdint>
#include <new>
#include <vector>

#include "Platform/Image/Simd.h"

namespace vesk::image {

Hasher nodeHasher(std::string_view kind, std::span<const NodePtr> inputs) {
    Hasher h(kind);
    h.addU64(inputs.size());
    for (const NodePtr& in : inputs) h.add(in->digest());
    return h;
}

NodePtr plainPointNode(std::string kind, std::vector<NodePtr> inputs, const Rect& extent, PointFn fn) {
    const Digest digest = nodeKey(kind, inputs);
    return std::make_shared<PointNode<char>>(std::move(kind), std::move(inputs), extent, digest, 0,
                                             std::initializer_list<PointFn>{fn});
}

Node::~Node() {
    // Inputs that this is the last owner of are collected on a list owned by the
    // outermost destructor on this thread and released there one after another; the
    // destructors they run in turn only add to that list.
    thread_local std::vector<NodePtr>* pending = nullptr;
    if (pending) {
        for (NodePtr& in : inputs_) {
            if (!in) continue;
            try {
                pending->push_back(std::move(in));
            } catch (const std::bad_alloc&) {
                in.reset(); // no room on the list: release it here, recursing after all
            }
        }
        return;
    }
    std::vector<NodePtr> list = std::move(inputs_);
    pending = &list;
    while (!list.empty()) {
        NodePtr next = std::move(list.back());
        list.pop_back();
        next.reset();
    }
    pending = nullptr;
}

namespace {

struct NoParams {};

NodePtr emptyNode() {
    static const NodePtr node =
        std::make_shared<PointNode<NoParams>>("empty", std::vector<NodePtr>{}, Rect::null(), Hasher("empty").finish(),
                                              NoParams{}, std::initializer_list<PointFn>{});
    return node;
}

struct SourceParams {
    SharedPixelBuffer buffer;
    bool premultiply = false;
};

#if VESK_SIMD_AVX2
// Two pixels a vector: colour times alpha, alpha kept. Returns the pixels done.
VESK_AVX2 int premultiplyPairs(float* d, const float* s, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m256 v = _mm256_loadu_ps(s + 4 * i);
        _mm256_storeu_ps(d + 4 * i, _mm256_blend_ps(_mm256_mul_ps(v, _mm256_shuffle_ps(v, v, 0xff)), v, 0x88));
    }
    return i;
}
#endif

// Buffer rows are top first: plane row y is buffer row (height - 1 - y).
void sourceRow(const void* p, float* dst, const float* const*, int n, int x0, int y) {
    const auto& sp = *static_cast<const SourceParams*>(p);
    const float* s = sp.buffer->at(x0, sp.buffer->height - 1 - y);
    // Tiles run up the plane, so the next row asked for is most likely the one above,
    // the buffer row before this one: fetch it while the chain works on this one (the
    // hardware prefetchers stop at every page, and a tile's row spans only one or two).
    if (y + 1 < sp.buffer->height) {
        const char* next = reinterpret_cast<const char*>(sp.buffer->at(x0, sp.buffer->height - 2 - y));
        for (std::size_t b = 0; b < std::size_t(n) * 4 * sizeof(float); b += 64) __builtin_prefetch(next + b);
    }
    if (!sp.premultiply) {
        std::memcpy(dst, s, std::size_t(n) * 4 * sizeof(float));
        return;
    }
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = premultiplyPairs(dst, s, n);
#endif
    for (; i < n; ++i) {
        const float a = s[4 * i + 3];
        for (int c = 0; c < 3; ++c) dst[4 * i + c] = s[4 * i + c] * a;
        dst[4 * i + 3] = a;
    }
}

void grey8Row(const void* p, float* dst, const float* const*, int n, int x0, int y) {
    const auto& bm = **static_cast<const std::shared_ptr<const Grey8Bitmap>*>(p);
    const std::uint8_t* s = bm.pixels.data() + std::size_t(bm.height - 1 - y) * std::size_t(bm.width) + std::size_t(x0);
    for (int i = 0; i < n; ++i) {
        const float v = float(s[i]) * (1.0f / 255.0f);
        dst[4 * i + 0] = dst[4 * i + 1] = dst[4 * i + 2] = v;
        dst[4 * i + 3] = 1.0f;
    }
}

void constantRow(const void* p, float* dst, const float* const*, int n, int, int) {
    const float* c = static_cast<const std::array<float, 4>*>(p)->data();
    for (int i = 0; i < n; ++i) std::memcpy(dst + 4 * i, c, 4 * sizeof(float));
}

// The hasher of a source of `kind` over pixels held at `pixels`: keyed by the caller's
// identity for the pixels when it gives one, otherwise by where they are held.
Hasher sourceHasher(std::string_view kind, const void* pixels, const std::string& identity) {
    Hasher h(kind);
    if (identity.empty())
        h.addU64(reinterpret_cast<std::uintptr_t>(pixels));
    else
        h.add(identity);
    return h;
}

} // namespace

Image::Image() : node_(emptyNode()) {}

Image::Image(NodePtr node) : node_(node ? std::move(node) : emptyNode()) {}

Image Image::fromBuffer(SharedPixelBuffer buffer, AlphaMode alpha, std::string identity) {
    if (!buffer || buffer->isEmpty() || buffer->pixels.size() < buffer->rowFloats() * std::size_t(buffer->height))
        return Image();
    Hasher h = sourceHasher("source", buffer.get(), identity);
    h.add(buffer->width).add(buffer->height).add(alpha == AlphaMode::Straight);
    const Rect extent(0, 0, buffer->width, buffer->height);
    SourceParams params{std::move(buffer), alpha == AlphaMode::Straight};
    return Image(std::make_shared<PointNode<SourceParams>>("source", std::vector<NodePtr>{}, extent, h.finish(),
                                                           std::move(params),
                                                           std::initializer_list<PointFn>{sourceRow}));
}

Image Image::fromGrey8(std::shared_ptr<const Grey8Bitmap> bitmap, std::string identity) {
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->pixels.size() < std::size_t(bitmap->width) * std::size_t(bitmap->height))
        return Image();
    Hasher h = sourceHasher("grey8", bitmap.get(), identity);
    h.add(bitmap->width).add(bitmap->height);
    const Rect extent(0, 0, bitmap->width, bitmap->height);
    return Image(std::make_shared<PointNode<std::shared_ptr<const Grey8Bitmap>>>(
        "grey8", std::vector<NodePtr>{}, extent, h.finish(), std::move(bitmap),
        std::initializer_list<PointFn>{grey8Row}));
}

Image Image::constant(const Rgba& c) {
    const std::array<float, 4> premul{c.r * c.a, c.g * c.a, c.b * c.a, c.a};
    return Image(pointNode("constant", {}, Rect::infinite(), premul, {constantRow}));
}

} // namespace vesk::image
