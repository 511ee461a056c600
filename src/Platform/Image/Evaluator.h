#pragma once
// Internal to the render context: evaluation of one stage of a render, tile by tile.
//
// A stage computes one node (its root) over tiles. Nodes computed by earlier stages
// (materialised intermediates, cache hits) are its leaves, read from their buffers.
// Inside a stage the graph is cut into groups:
// - a point node whose only consumer is another point node is inlined into that
//   consumer's group; each group of point nodes is compiled once per stage into a flat
//   program over row registers, run row by row over a tile (one pass, no per-pixel
//   dispatch, rows stay in the first-level cache). Each node updates the row of its
//   deepest input in place, so chains of any length need a constant number of rows,
//   and an sRGB decode directly followed by an encode of the same row cancels;
// - a general node is a group of its own, filled by its render();
// - a leaf is a view onto its buffer.
// Per tile, the needed region of every node is inferred from the tile (bounding boxes of
// what consumers ask for), groups run producers first, and a group's buffer is freed
// once its last consumer has run. A general node that renders over an input
// (Node::inPlaceInput) that it reads last of all, over the same region, gets that input
// written into its own output memory, so a chain of such nodes updates one buffer per tile.
// A branch of point nodes that only a general node reads sparsely (Node::sparseInput)
// is computed when that node asks, over the row spans it names. An input that only
// reads apart reach (Node::detachedInput) has a plan of its own, run over what its
// reader asks for, so what it shares with the reader's other inputs is not computed over
// the box around both.

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "Platform/Image/Node.h"

namespace vesk::image::detail {

// The nodes reachable from a root in an order where every node comes before its
// inputs (consumers first), with input indices and consumer counts.
struct Graph {
    std::vector<const Node*> order;
    std::unordered_map<const Node*, int> index;
    std::vector<std::vector<int>> inputs; // per node (by index), index of each input
    std::vector<int> consumers;           // number of input edges that point at the node
};

// `stopAt(node)` true: the node is a leaf; its inputs are not visited.
template <typename StopAt> Graph collectGraph(const Node* root, StopAt stopAt);

// Needed regions by node: `root` for the root, and for every other node the bounding box
// of what its consumers ask for. Leaves do not propagate.
std::vector<IRect> inferNeeds(const Graph& g, const std::vector<char>& isLeaf, const IRect& root);

class StagePlan {
public:
    // `leaves`: views of nodes already computed (each covering at least the region this
    // stage will need of it).
    // `detach`: whether inputs that nodes read apart (Node::detachedInput) get plans of
    // their own.
    StagePlan(const Node* root, const std::unordered_map<const Node*, TileView>& leaves, bool detach = true);
    ~StagePlan();

    // Computes the root over `tile` into `out` (out.rect == tile). When the root renders
    // over its input, that input is computed into `out` first: `out` must be memory
    // nothing else reads during the call. `sourceMade`: `out` holds the source's pixels
    // over the tile already, as makeSourcesInto made them there.
    void evaluate(const IRect& tile, const TileSpan& out, bool sourceMade = false) const;
    // True when the root is computed row by row (a point program or a copied leaf): it
    // then touches `out` only through `out.at(tile.x0, y)` for the tile's rows, so `out`
    // may be a window with rows in any order (a negative stride) onto a caller's buffer.
    bool rootWritesRows() const;
    // True when the stage may write each of `tiles` over the memory of `leaf`, a whole
    // intermediate that nothing reads after it: each tile reads that leaf only where it
    // writes, before it writes there. Either the root is a point program whose one read
    // of the leaf is its first row (every operation updates that row in place), or the
    // root is a general node that renders over that input (Node::inPlaceInput) and asks
    // for exactly each tile of it.
    bool writesOver(const Node* leaf, std::span<const IRect> tiles) const;
    // The part of `leaf` that computing `tile` reads (empty: none), or nothing when the
    // plan cannot bound it (inputs computed apart read where their readers ask).
    std::optional<IRect> readOf(const Node* leaf, const IRect& tile) const;
    // Node::makeAhead on every source of the stage (a general node without inputs, not a
    // leaf) over the part of it that computing `tile` reads; nothing where the plan cannot
    // bound its reads (as readOf).
    void makeSourcesAhead(const IRect& tile) const;
    // For a render in strips: where the root is a program whose rows start from a source
    // made in bands (Node::makeInto) that nothing else reads, over exactly `strip`, has
    // that source make the strip straight into `out` (covering `strip`), the stage's other
    // sources made ahead as makeSourcesAhead makes them, and returns true: each tile of
    // the strip is then evaluated with `sourceMade`. Otherwise it is makeSourcesAhead
    // over the strip, and false.
    bool makeSourcesInto(const IRect& strip, const TileSpan& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- implementation of the template ----

template <typename StopAt> Graph collectGraph(const Node* root, StopAt stopAt) {
    Graph g;
    // Discover nodes (iterative: graphs can be thousands of nodes deep).
    std::vector<const Node*> nodes;
    std::vector<const Node*> stack{root};
    g.index.emplace(root, 0);
    nodes.push_back(root);
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n != root && stopAt(n)) continue;
        for (const NodePtr& in : n->inputs()) {
            if (g.index.emplace(in.get(), int(nodes.size())).second) {
                nodes.push_back(in.get());
                stack.push_back(in.get());
            }
        }
    }
    // Count consumer edges, then order consumers first (Kahn's algorithm from the root).
    std::vector<int> pending(nodes.size(), 0);
    for (const Node* n : nodes) {
        if (n != root && stopAt(n)) continue;
        for (const NodePtr& in : n->inputs()) ++pending[std::size_t(g.index[in.get()])];
    }
    g.consumers = pending;
    std::vector<int> newIndex(nodes.size(), -1);
    std::vector<const Node*> ready{root};
    while (!ready.empty()) {
        const Node* n = ready.back();
        ready.pop_back();
        newIndex[std::size_t(g.index[n])] = int(g.order.size());
        g.order.push_back(n);
        if (n != root && stopAt(n)) continue;
        for (const NodePtr& in : n->inputs())
            if (--pending[std::size_t(g.index[in.get()])] == 0) ready.push_back(in.get());
    }
    std::vector<int> consumers(g.order.size());
    for (std::size_t old = 0; old < nodes.size(); ++old) consumers[std::size_t(newIndex[old])] = g.consumers[old];
    g.consumers = std::move(consumers);
    g.index.clear();
    for (std::size_t i = 0; i < g.order.size(); ++i) g.index.emplace(g.order[i], int(i));
    g.inputs.resize(g.order.size());
    for (std::size_t i = 0; i < g.order.size(); ++i) {
        const Node* n = g.order[i];
        if (n != root && stopAt(n)) continue;
        for (const NodePtr& in : n->inputs()) g.inputs[i].push_back(g.index[in.get()]);
    }
    return g;
}

} // namespace vesk::image::detail
