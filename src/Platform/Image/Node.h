#pragma once
// A node of the lazy image graph. A node answers three questions: its extent (fixed at
// construction from its inputs), the input region it needs for an output region, and
// how to fill an output region. Nodes are immutable and shared between graphs and
// threads; they never start threads or tasks (the render context schedules).
//
// Two roles:
// - Point nodes compute each output pixel from the same pixel of their inputs (or from
//   its position alone, for sources and generators). They only provide row functions;
//   the evaluator fuses chains and trees of them into one pass over a tile.
// - General nodes (neighbourhood filters, resampling, warps) fill a whole region from
//   input regions they ask for through `inputRegion`. One that only updates one input
//   where it reads it may render over that input's pixels (see inPlaceInput).
//
// Pixels outside a node's extent are transparent black; the evaluator asks a node only
// for pixels inside its bounds and supplies the zeros itself. Every node must compute a
// pixel the same way whatever region it is asked for, so that tiling never shows.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Image/Digest.h"
#include "Platform/Image/Extent.h"
#include "Platform/Image/Tile.h"

namespace vesk::image {

class Node;
using NodePtr = std::shared_ptr<const Node>;

// A row function of a point node: writes n pixels (RGBA, premultiplied) into `dst` for
// the pixel columns x0 ... x0+n-1 of row y. `src[k]` holds the same columns of input k.
// The evaluator updates rows in place: for a node with one input, `dst` is `src[0]`;
// for a node with several, `dst` is one of the src rows (src[0], unless another
// input's fused chain is deeper, then that input's row). So an implementation reads
// every input of a pixel before it writes that pixel, and never assumes dst holds src[0].
using PointFn = void (*)(const void* params, float* dst, const float* const* src, int n, int x0, int y);

struct PointOp {
    PointFn fn = nullptr; // nullptr: no change (the node only limits the extent)
    const void* params = nullptr;
};

enum class NodeRole {
    Point,   // per-pixel: provides pointOps()
    General, // neighbourhood / geometry: provides inputRegion() and render()
    Cache,   // marks its input as the intermediate to keep; behaves as the identity
};

// Columns [x0, x1) of row y.
struct RowSpan {
    int y = 0, x0 = 0, x1 = 0;
};
// Computes a general node's sparse input over the given row spans and returns its view,
// whose pixels are defined on those spans only (see Node::sparseInput).
using SparseFill = std::function<TileView(std::span<const RowSpan>)>;

// The tile shape a general node computes best when the render context gives it a stage
// of its own: running sums along rows want whole rows, along columns whole columns.
enum class Tiling { square, rows, columns };

class Node {
public:
    // Releases the inputs without recursing once per node, so that destroying a chain of
    // any length (a spot list, thousands of dabs) needs constant stack.
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& kind() const { return kind_; }
    NodeRole role() const { return role_; }
    const Rect& extent() const { return extent_; }
    const IRect& bounds() const { return bounds_; } // pixelBounds(extent())
    const std::vector<NodePtr>& inputs() const { return inputs_; }
    const Digest& digest() const { return digest_; }

    // Point nodes: the operations applied, in order, to the running row. A node with
    // several operations has at most one input (src[0] is then the running row for each).
    virtual std::span<const PointOp> pointOps() const { return {}; }

    // General nodes: the region of input `i` needed to fill `out` (already within bounds()).
    virtual IRect inputRegion(std::size_t i, const IRect& out) const {
        (void)i;
        return out;
    }
    // General nodes: the tiles this node prefers when computed whole (see Tiling).
    virtual Tiling preferredTiling() const { return Tiling::square; }
    // Sources made on demand in bands of whole rows (Tiling::rows): makes the rows of
    // `region` (within bounds()) ahead of the tiles that read them. A render in strips
    // calls it on the strip's own thread before the strip's tiles start, so that they find
    // their rows made instead of all but one of them waiting while that one makes them.
    // What render() gives never depends on whether it was called.
    virtual void makeAhead(const IRect& region) const { (void)region; }
    // Sources made on demand in bands of whole rows: makes `region` (whole rows within
    // bounds(), a strip of a render in strips) straight into `out` and returns true, where
    // that costs no more work than making its bands; else writes nothing and returns
    // false. The strip's tiles then take those pixels where they are instead of copying
    // them out of bands made ahead. `out` covers `region` (its rows may run either way)
    // and nothing reads it during the call. The pixels are those render() gives.
    virtual bool makeInto(const IRect& region, const TileSpan& out) const {
        (void)region, (void)out;
        return false;
    }
    // General nodes: how many input pixels each output pixel reads, where that is many (a
    // reduction). Such a node is computed whole, in tiles that many times smaller, so
    // that its reading is shared out among the threads even when its output is small.
    virtual int readsPerPixel() const { return 1; }
    // General nodes: fill `region` of `out` (region lies within bounds() and out.rect);
    // inputs[i] covers at least inputRegion(i, region), with zeros outside its extent.
    virtual void render(const IRect& region, std::span<const TileView> inputs, const TileSpan& out) const {
        (void)region, (void)inputs, (void)out;
    }
    // General nodes: the input whose pixels render() may find already in `out`, or -1.
    // A node that names input k promises that its render works when `out` is the very
    // memory of inputs[k] (same base, rect and stride): it reads every pixel of that
    // input it needs before it writes the pixel at the same place, and never reads a
    // pixel it has already written. It recognises the case by comparing addresses (and
    // then skips copying the input to the output). The evaluator hands over an input's
    // memory only when nobody reads it afterwards: the input is computed inside the same
    // stage (never a materialised intermediate or a cache entry), this node is its last
    // consumer (every other one has read it before), it covers exactly `region` and
    // `out.rect`, `region` is the whole of `out`, and every other input of this node
    // that is the same node asks for nothing.
    // Otherwise `out` is separate memory, as for any general node.
    virtual int inPlaceInput() const { return -1; }
    // General nodes: an input that render reads only at places it finds from its other
    // inputs (a local reads its adjusted branch only where its mask is not zero), or -1.
    // Such a node is rendered through renderSparse: inputs[k] of that input is empty
    // and `fill(spans)` gives it, computed at least over the spans asked for (within
    // inputRegion(k, region)); a node reads no pixel of it outside them. The evaluator
    // computes a branch of point stages that only this node reads over those spans alone.
    // `fill` is called at most once, before the node writes any pixel of `out`.
    virtual int sparseInput() const { return -1; }
    virtual void renderSparse(const IRect& region, std::span<const TileView> inputs, const TileSpan& out,
                              const SparseFill& fill) const {
        (void)region, (void)inputs, (void)out, (void)fill;
    }
    // General nodes: an input read some way off the region itself (a spot copies a patch
    // from elsewhere), or -1. The evaluator may compute that input on its own over
    // inputRegion(k, region) instead of widening what the producers it shares with the
    // other inputs compute to the box around both.
    virtual int detachedInput() const { return -1; }
    // The image this node extends beyond its bounds by repeating its edge pixels (a clamp
    // to extent), or null: stages that read such an image can read the source in place.
    virtual NodePtr clampedSource() const { return nullptr; }

protected:
    Node(std::string kind, NodeRole role, std::vector<NodePtr> inputs, const Rect& extent, const Digest& digest)
        : kind_(std::move(kind)), role_(role), inputs_(std::move(inputs)), extent_(extent),
          bounds_(pixelBounds(extent)), digest_(digest) {}

private:
    std::string kind_;
    NodeRole role_;
    std::vector<NodePtr> inputs_;
    Rect extent_;
    IRect bounds_;
    Digest digest_;
};

// A point node over shared parameters of type P.
template <typename P> class PointNode final : public Node {
public:
    PointNode(std::string kind, std::vector<NodePtr> inputs, const Rect& extent, const Digest& digest, P params,
              std::initializer_list<PointFn> fns)
        : Node(std::move(kind), NodeRole::Point, std::move(inputs), extent, digest), params_(std::move(params)) {
        for (PointFn f : fns) ops_.push_back({f, &params_});
    }
    std::span<const PointOp> pointOps() const override { return ops_; }
    const P& params() const { return params_; }

private:
    P params_;
    std::vector<PointOp> ops_;
};

// The digest of a node of `kind` over `inputs`; add parameters to the returned hasher.
Hasher nodeHasher(std::string_view kind, std::span<const NodePtr> inputs);

// A point node of `kind` without parameters that runs `fn` over `inputs` (nullptr: it
// passes its first input through), its digest that of the kind and the inputs.
NodePtr plainPointNode(std::string kind, std::vector<NodePtr> inputs, const Rect& extent, PointFn fn);

} // namespace vesk::image
