// Crop, affine transform and clamp-to-extent: the geometry of Image.

#include <algorithm>
#include <cstring>

#include "Platform/Image/Image.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Sampling.h"

namespace vesk::image {

namespace {

// Carries no data: the crop's rectangle lives in the node's extent and key, and its point program
// has no functions.
struct CropParams {};

// ---- affine transform ----

class AffineNode final : public Node {
public:
    AffineNode(const NodePtr& input, const Affine& t, const Affine& inverse)
        : Node("affine", NodeRole::General, {input}, t.apply(input->extent()), digestOf(input, t)), t_(t),
          inv_(inverse) {
        // Whole-pixel permutations (translations by whole pixels, quarter turns, mirrors)
        // copy pixels exactly instead of interpolating.
        auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
        // Maps the centre of pixel 0 back to the source. An exact map must land on a source pixel
        // centre. A translation by 3 sends 0.5 to -2.5, and -2.5 - 0.5 is whole, so the copy is
        // exact. A translation by 0.5 gives 0, and -0.5 is not whole, so the node interpolates.
        double sx, sy;
        inv_.apply(0.5, 0.5, sx, sy);
        exact_ = unit(inv_.a) && unit(inv_.b) && unit(inv_.c) && unit(inv_.d) && std::abs(inv_.determinant()) == 1 &&
                 sx - 0.5 == std::floor(sx - 0.5) && sy - 0.5 == std::floor(sy - 0.5);
    }

    const Affine& transform() const { return t_; }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        const Rect src = inv_.apply(out.toRect());
        // Bilinear taps reach half a pixel beyond the mapped rectangle.
        const IRect need = exact_ ? coveringPixels(src.insetBy(0.25, 0.25)) : coveringPixels(src).outset(1, 1);
        // Clipped to the input's bounds, so the view handed to render may be smaller than the
        // mapped rectangle, or empty.
        return need.intersected(inputs()[0]->bounds());
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const TileView& v = in[0];
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            double sx, sy;
            inv_.apply(region.x0 + 0.5, y + 0.5, sx, sy);
            // The running sx and sy are used only on the exact path, where the steps inv_.a and
            // inv_.b are 0 or ±1 and adding them up stays exact.
            for (int x = region.x0; x < region.x1; ++x, d += 4, sx += inv_.a, sy += inv_.b) {
                if (exact_) {
                    const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
                    // Pixels that map outside the input's view come out as transparent zeros.
                    if (v.rect.contains(ix, iy))
                        std::memcpy(d, v.at(ix, iy), 4 * sizeof(float));
                    else
                        d[0] = d[1] = d[2] = d[3] = 0.0f;
                } else {
                    // Recompute from the pixel position rather than accumulating, so a
                    // pixel's value never depends on where its row segment starts.
                    double px, py;
                    inv_.apply(x + 0.5, y + 0.5, px, py);
                    detail::bilinearSample(v, px, py, d);
                }
            }
        }
    }

private:
    static Digest digestOf(const NodePtr& input, const Affine& t) {
        return nodeKey("affine", input, t.a, t.b, t.c, t.d, t.tx, t.ty);
    }
    Affine t_, inv_;
    bool exact_ = false;
};

// ---- clamp to extent ----

class ClampNode final : public Node {
public:
    explicit ClampNode(const NodePtr& input)
        : Node("clampToExtent", NodeRole::General, {input}, Rect::infinite(), nodeKey("clampToExtent", input)) {}

    // Reports the clamped input, which lets clampedToExtent return an already clamped image
    // unchanged.
    NodePtr clampedSource() const override { return inputs()[0]; }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        const IRect& b = inputs()[0]->bounds();
        // Each edge is clamped into the bounds, so the request is never empty. With bounds [0,
        // 100) and a region [120, 130), it asks for column [99, 100), the edge column that the
        // clamp repeats.
        return {std::clamp(out.x0, b.x0, b.x1 - 1), std::clamp(out.y0, b.y0, b.y1 - 1),
                std::clamp(out.x1 - 1, b.x0, b.x1 - 1) + 1, std::clamp(out.y1 - 1, b.y0, b.y1 - 1) + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const IRect& b = inputs()[0]->bounds();
        for (int y = region.y0; y < region.y1; ++y)
            copyRowEdgeExtended(in[0], std::clamp(y, b.y0, b.y1 - 1), b.x0, b.x1, region.x0, region.x1,
                                out.at(region.x0, y));
    }
};

} // namespace

Image Image::cropped(const Rect& r) const {
    // A crop that contains the whole extent changes nothing and makes no node.
    if (isEmpty() || r.contains(extent())) return *this;
    const Rect e = extent().intersected(r);
    if (e.isNull()) return Image();
    // The crop's parameter is its extent, which the node carries rather than its params.
    return Image(std::make_shared<PointNode<CropParams>>("crop", std::vector<NodePtr>{node_}, e,
                                                         nodeKey("crop", node_, e.x, e.y, e.width, e.height),
                                                         CropParams{}, std::initializer_list<PointFn>{}));
}

Image Image::transformed(const Affine& t) const {
    if (t.isIdentity() || isEmpty()) return *this;
    // A transform that is not finite or cannot be inverted gives the empty image.
    if (!t.isFinite() || !t.inverted()) return Image();
    // A transform of a transform is one resampling, not two.
    NodePtr input = node_;
    Affine total = t;
    // Merges with an inner transform into one composite map over the inner input. Translating by 2
    // and then by -2 gives the identity, so the inner input is returned as it is.
    if (const auto* inner = dynamic_cast<const AffineNode*>(node_.get())) {
        total = inner->transform().then(t);
        input = inner->inputs()[0];
        if (total.isIdentity()) return Image(input);
    }
    // The inverse is taken again from the composite, whose inversion can fail even when t's did
    // not.
    const auto inverse = total.inverted();
    if (!inverse) return Image();
    return Image(std::make_shared<AffineNode>(input, total, *inverse));
}

Image Image::clampedToExtent() const {
    if (isEmpty() || isInfinite() || node_->bounds().isEmpty()) return *this;
    // A node that already reports a clamped source is returned as it is, without wrapping it in a
    // second clamp.
    if (node_->clampedSource()) return *this;
    return Image(std::make_shared<ClampNode>(node_));
}

} // namespace vesk::image
