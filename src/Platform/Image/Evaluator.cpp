#include "Platform/Image/Evaluator.h"

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Color.h"

namespace vesk::image::detail {

std::vector<IRect> inferNeeds(const Graph& g, const std::vector<char>& isLeaf, const IRect& root) {
    std::vector<IRect> needs(g.order.size());
    needs[0] = root;
    for (std::size_t i = 0; i < g.order.size(); ++i) {
        if (isLeaf[i] || needs[i].isEmpty()) continue;
        const Node* n = g.order[i];
        const IRect clip = needs[i].intersected(n->bounds());
        if (clip.isEmpty()) continue;
        const bool general = n->role() == NodeRole::General;
        for (std::size_t k = 0; k < g.inputs[i].size(); ++k) {
            const auto j = std::size_t(g.inputs[i][k]);
            needs[j] = needs[j].united(general ? n->inputRegion(k, clip) : clip);
        }
    }
    return needs;
}

namespace {

struct Instr {
    bool load = false;
    int dst = 0;
    int srcBegin = 0, srcCount = 0; // registers in Impl::srcRegs
    int node = 0;                   // apply: node index
    int group = 0;                  // load: group index
    int opBegin = 0, opCount = 0;   // apply: operations in Group::ops
};

enum class GroupKind { Leaf, General, Program };

struct Group {
    GroupKind kind = GroupKind::Program;
    int node = 0;
    std::vector<int> deps{}; // groups read (one entry per read)
    std::vector<Instr> program{};
    std::vector<int> srcRegs{};
    std::vector<PointOp> ops{};
    int registers = 1;
    // General groups whose node renders over one input (Node::inPlaceInput) that only
    // this group reads: that input's group, and the input's index.
    int inPlaceFrom = -1, inPlaceInput = -1;
    // General groups whose node reads an input sparsely (Node::sparseInput) that is a
    // point program only this group reads: that program's group, computed over the
    // spans the node asks for when it renders. `deferred` marks such a program.
    int sparseFrom = -1;
    bool deferred = false;
};

} // namespace

struct StagePlan::Impl {
    Graph g;
    std::vector<char> isLeaf;
    std::vector<TileView> leafViews; // by node index
    std::vector<int> groupOf;        // node index -> group, -1 when inlined
    std::vector<Group> groups;       // producers first; the root's group is last
    std::vector<int> primary;        // per node: the input kept in place (the deepest inlined one)
    std::vector<int> reads;          // per group: how many reads of it the other groups make
    // Inputs computed on their own (Node::detachedInput), by node index: each one's plan.
    std::unordered_map<int, std::unique_ptr<StagePlan>> detached;

    static void appendOps(Group& grp, Instr& ap, std::span<const PointOp> ops);
    int emit(Group& grp, int nodeIdx, int dst, std::vector<int>& freeRegs);
    // The general group a root program starts by loading into its output and that nothing
    // else reads, or -1. Where it computes exactly the tile, it renders straight into the
    // output and the program then runs over those rows in place, instead of the group
    // filling a buffer of its own that the program copies from.
    int feedsRootInPlace() const;
    // That group, where its node is a source (no inputs) that the root needs over exactly
    // `tile`, within the source's bounds: its pixels over the tile can then be made in the
    // output ahead of the program (makeSourcesInto). Else -1.
    int sourceFedInPlace(const IRect& tile, const std::vector<IRect>& needs) const;
    // Runs the program over `region`, or over `spans` alone (within `region`) when given.
    void runProgram(const Group& grp, const IRect& region, const TileSpan& target, const std::vector<TileView>& views,
                    std::span<const RowSpan> spans = {}) const;
};

StagePlan::StagePlan(const Node* root, const std::unordered_map<const Node*, TileView>& leaves, bool detach)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    const bool rootIsLeaf = leaves.count(root) != 0;
    m.g = collectGraph(root, [&](const Node* n) { return leaves.count(n) != 0; });
    // Inputs that only detached reads reach get plans of their own and are leaves here, so
    // the rest of the stage computes just what the other reads need. One level deep and a
    // few per plan: a long list of such nodes keeps one region per node, and planning stays
    // linear in the graph.
    constexpr std::size_t kMaxDetached = 8;
    std::unordered_map<const Node*, int> detachedReads;
    for (std::size_t i = 0; detach && !rootIsLeaf && i < m.g.order.size(); ++i) {
        const Node* node = m.g.order[i];
        const int k = node->role() == NodeRole::General && !leaves.count(node) ? node->detachedInput() : -1;
        if (k >= 0 && std::size_t(k) < m.g.inputs[i].size())
            ++detachedReads[m.g.order[std::size_t(m.g.inputs[i][std::size_t(k)])]];
    }
    std::unordered_map<const Node*, int> apart;
    for (const auto& [node, reads] : detachedReads)
        if (reads == m.g.consumers[std::size_t(m.g.index[node])] && !leaves.count(node)) apart.emplace(node, 0);
    if (!apart.empty() && apart.size() <= kMaxDetached) {
        m.g = collectGraph(root, [&](const Node* n) { return leaves.count(n) != 0 || apart.count(n) != 0; });
        for (const auto& entry : apart)
            m.detached.emplace(m.g.index[entry.first], std::make_unique<StagePlan>(entry.first, leaves, false));
    }
    if (rootIsLeaf) { // nothing to compute: the stage copies the leaf
        m.g.inputs.assign(m.g.order.size(), {});
        m.g.order.resize(1);
        m.g.inputs.resize(1);
        m.g.consumers.assign(1, 0);
    }
    const std::size_t n = m.g.order.size();
    m.isLeaf.assign(n, 0);
    m.leafViews.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        auto it = leaves.find(m.g.order[i]);
        if (it != leaves.end()) {
            m.isLeaf[i] = 1;
            m.leafViews[i] = it->second;
        }
        if (m.detached.count(int(i))) m.isLeaf[i] = 1;
    }
    // The single consumer of each node (when it has exactly one consumer edge).
    std::vector<int> consumerOf(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        for (int j : m.g.inputs[i]) consumerOf[std::size_t(j)] = int(i);
    auto pointLike = [](const Node* x) { return x->role() != NodeRole::General; };
    m.groupOf.assign(n, -1);
    for (std::size_t ri = n; ri-- > 0;) { // reverse order: producers first
        const Node* node = m.g.order[ri];
        const bool inlined = ri != 0 && !m.isLeaf[ri] && pointLike(node) && m.g.consumers[ri] == 1 &&
                             pointLike(m.g.order[std::size_t(consumerOf[ri])]) &&
                             !m.isLeaf[std::size_t(consumerOf[ri])];
        if (inlined) continue;
        const auto kind = m.isLeaf[ri] ? GroupKind::Leaf : pointLike(node) ? GroupKind::Program : GroupKind::General;
        m.groupOf[ri] = int(m.groups.size());
        m.groups.push_back(Group{.kind = kind, .node = int(ri)});
    }
    // Each point node updates the row of its deepest inlined input in place and gives the
    // other inputs registers of their own; following the deepest input keeps long
    // chains (a mask accumulated over thousands of dabs, on either input) at a constant
    // number of registers and a shallow recursion.
    std::vector<int> depth(n, 0);
    m.primary.assign(n, 0);
    for (std::size_t ri = n; ri-- > 0;) {
        const auto& ins = m.g.inputs[ri];
        int best = -1;
        for (std::size_t k = 0; k < ins.size(); ++k) {
            const auto j = std::size_t(ins[k]);
            const int d = m.groupOf[j] >= 0 ? 0 : depth[j];
            if (d > best) best = d, m.primary[ri] = int(k);
        }
        depth[ri] = best + 1;
    }
    for (Group& grp : m.groups) {
        std::vector<int> freeRegs; // of this group's own registers
        if (grp.kind == GroupKind::General)
            for (int j : m.g.inputs[std::size_t(grp.node)]) grp.deps.push_back(m.groupOf[std::size_t(j)]);
        else if (grp.kind == GroupKind::Program)
            m.emit(grp, grp.node, 0, freeRegs);
    }
    std::vector<int> lastReader(m.groups.size(), -1);
    m.reads.assign(m.groups.size(), 0);
    for (std::size_t gi = 0; gi < m.groups.size(); ++gi)
        for (int d : m.groups[gi].deps) {
            lastReader[std::size_t(d)] = int(gi);
            ++m.reads[std::size_t(d)];
        }
    for (std::size_t gi = 0; gi < m.groups.size(); ++gi) {
        Group& grp = m.groups[gi];
        if (grp.kind != GroupKind::General) continue;
        const Node* node = m.g.order[std::size_t(grp.node)];
        const auto& ins = m.g.inputs[std::size_t(grp.node)];
        // The group computing input k of the node, or -1.
        auto groupOfInput = [&](int k) {
            return k < 0 || std::size_t(k) >= ins.size() ? -1 : m.groupOf[std::size_t(ins[std::size_t(k)])];
        };
        // A general node may render over the input it names when that input is computed in
        // this stage and every other group reading it has run before (a local's adjusted
        // branch reads the running image it blends into); whether the regions allow it is
        // decided per tile.
        const int over = groupOfInput(node->inPlaceInput());
        if (over >= 0 && m.groups[std::size_t(over)].kind != GroupKind::Leaf &&
            lastReader[std::size_t(over)] == int(gi)) {
            grp.inPlaceFrom = over;
            grp.inPlaceInput = node->inPlaceInput();
        }
        const int sparse = groupOfInput(node->sparseInput());
        if (sparse >= 0 && m.groups[std::size_t(sparse)].kind == GroupKind::Program &&
            m.reads[std::size_t(sparse)] == 1 && sparse != grp.inPlaceFrom) {
            grp.sparseFrom = sparse;
            m.groups[std::size_t(sparse)].deferred = true;
        }
    }
}

StagePlan::~StagePlan() = default;

int StagePlan::Impl::feedsRootInPlace() const {
    const Group& root = groups.back();
    if (root.kind != GroupKind::Program || root.program.empty()) return -1;
    const Instr& first = root.program.front();
    if (!first.load || first.dst != 0) return -1;
    const auto from = std::size_t(first.group);
    const Group& src = groups[from];
    if (src.kind != GroupKind::General || src.deferred || reads[from] != 1) return -1;
    return int(from);
}

bool StagePlan::rootWritesRows() const { return impl_->groups.back().kind != GroupKind::General; }

bool StagePlan::writesOver(const Node* leaf, std::span<const IRect> tiles) const {
    const Impl& m = *impl_;
    auto at = m.g.index.find(leaf);
    if (at == m.g.index.end() || !m.isLeaf[std::size_t(at->second)] || !m.detached.empty()) return false;
    const int from = m.groupOf[std::size_t(at->second)];
    const Group& root = m.groups.back();
    // The groups before the root have read all they need of the leaf when the root
    // starts writing; the root itself reads it only where it writes, before writing.
    const auto rootReads = std::count(root.deps.begin(), root.deps.end(), from);
    const Node* node = m.g.order[std::size_t(root.node)];
    // A group that renders into the output would write over the leaf while it may
    // still read it elsewhere.
    if (m.feedsRootInPlace() >= 0) return false;
    if (root.kind == GroupKind::Program) {
        if (rootReads > 1 ||
            (rootReads == 1 && !(root.program[0].load && root.program[0].dst == 0 && root.program[0].group == from)))
            return false;
    } else if (root.kind == GroupKind::General) {
        const int k = node->inPlaceInput();
        const auto& ins = m.g.inputs[std::size_t(root.node)];
        if (root.sparseFrom >= 0 || rootReads != 1 || k < 0 || std::size_t(k) >= ins.size() ||
            ins[std::size_t(k)] != at->second)
            return false;
    } else {
        return false;
    }
    // No tile reads the leaf outside itself, where another tile writes.
    for (const IRect& t : tiles) {
        const IRect read = *readOf(leaf, t);
        if (!read.isEmpty() && read.intersected(t) != read) return false;
        if (root.kind == GroupKind::General &&
            (t.intersected(node->bounds()) != t || node->inputRegion(std::size_t(node->inPlaceInput()), t) != t))
            return false;
    }
    return true;
}

std::optional<IRect> StagePlan::readOf(const Node* leaf, const IRect& tile) const {
    const Impl& m = *impl_;
    if (!m.detached.empty()) return std::nullopt;
    auto at = m.g.index.find(leaf);
    if (at == m.g.index.end()) return IRect{};
    return inferNeeds(m.g, m.isLeaf, tile)[std::size_t(at->second)];
}

void StagePlan::makeSourcesAhead(const IRect& tile) const {
    const Impl& m = *impl_;
    if (!m.detached.empty()) return;
    std::vector<IRect> needs;
    for (std::size_t i = 0; i < m.g.order.size(); ++i) {
        const Node* node = m.g.order[i];
        if (m.isLeaf[i] || !m.g.inputs[i].empty() || node->role() != NodeRole::General) continue;
        if (needs.empty()) needs = inferNeeds(m.g, m.isLeaf, tile);
        const IRect region = needs[i].intersected(node->bounds());
        if (!region.isEmpty()) node->makeAhead(region);
    }
}

int StagePlan::Impl::sourceFedInPlace(const IRect& tile, const std::vector<IRect>& needs) const {
    const int feeder = feedsRootInPlace();
    if (feeder < 0 || !detached.empty()) return -1;
    const auto node = std::size_t(groups[std::size_t(feeder)].node);
    if (!g.inputs[node].empty() || needs[node] != tile || !g.order[node]->bounds().contains(tile)) return -1;
    return feeder;
}

bool StagePlan::makeSourcesInto(const IRect& strip, const TileSpan& out) const {
    const Impl& m = *impl_;
    const int feeder = strip.isEmpty() ? -1 : m.sourceFedInPlace(strip, inferNeeds(m.g, m.isLeaf, strip));
    const Node* source = feeder < 0 ? nullptr : m.g.order[std::size_t(m.groups[std::size_t(feeder)].node)];
    if (!source || !source->makeInto(strip, out)) {
        makeSourcesAhead(strip);
        return false;
    }
    std::vector<IRect> needs;
    for (std::size_t i = 0; i < m.g.order.size(); ++i) {
        const Node* node = m.g.order[i];
        if (node == source || m.isLeaf[i] || !m.g.inputs[i].empty() || node->role() != NodeRole::General) continue;
        if (needs.empty()) needs = inferNeeds(m.g, m.isLeaf, strip);
        const IRect region = needs[i].intersected(node->bounds());
        if (!region.isEmpty()) node->makeAhead(region);
    }
    return true;
}

// Appends a node's operations. An sRGB encode that directly follows a decode of the same
// row (consecutive table stages: HSL cube, curves, grading cube, LUT) cancels with it,
// so a run of such stages pays for one encode and one decode. The instructions stay,
// with their zeroing outside the extents.
void StagePlan::Impl::appendOps(Group& grp, Instr& ap, std::span<const PointOp> ops) {
    ap.opBegin = int(grp.ops.size());
    std::size_t first = 0;
    if (!ops.empty() && (ops[0].fn == srgbEncodeRow || ops[0].fn == srgbEncodeRowBeforeTable)) {
        for (auto it = grp.program.rbegin(); it != grp.program.rend(); ++it) {
            if (it->dst != ap.dst) continue;
            if (!it->load && it->opCount > 0) {
                PointOp& last = grp.ops[std::size_t(it->opBegin + it->opCount - 1)];
                if (last.fn == srgbDecodeRow) {
                    last.fn = nullptr;
                    first = 1;
                }
            }
            break;
        }
    }
    for (std::size_t k = first; k < ops.size(); ++k) grp.ops.push_back(ops[k]);
    ap.opCount = int(grp.ops.size()) - ap.opBegin;
}

// Emits the code that leaves node `nodeIdx`'s row in register `dst`. The chain along
// the primary inputs is walked iteratively (mask accumulators can be thousands of nodes
// deep); other inputs get registers of their own.
int StagePlan::Impl::emit(Group& grp, int nodeIdx, int dst, std::vector<int>& freeRegs) {
    std::vector<int> chain; // point nodes of this group, top first
    int cur = nodeIdx;
    for (;;) {
        if (cur != grp.node && groupOf[std::size_t(cur)] >= 0) break; // another group's output
        chain.push_back(cur);
        if (g.inputs[std::size_t(cur)].empty()) {
            cur = -1;
            break;
        }
        cur = g.inputs[std::size_t(cur)][std::size_t(primary[std::size_t(cur)])];
    }
    if (cur >= 0) {
        const Instr ld{.load = true, .dst = dst, .group = groupOf[std::size_t(cur)]};
        grp.deps.push_back(ld.group);
        grp.program.push_back(ld);
    }
    for (std::size_t c = chain.size(); c-- > 0;) {
        const int ni = chain[c];
        const auto& ins = g.inputs[std::size_t(ni)];
        const auto keep = std::size_t(primary[std::size_t(ni)]);
        std::vector<int> regs(ins.size(), dst);
        for (std::size_t k = 0; k < ins.size(); ++k) {
            if (k == keep) continue;
            int r;
            if (!freeRegs.empty()) {
                r = freeRegs.back();
                freeRegs.pop_back();
            } else {
                r = grp.registers++;
            }
            emit(grp, ins[k], r, freeRegs);
            regs[k] = r;
        }
        Instr ap{.dst = dst, .node = ni};
        appendOps(grp, ap, g.order[std::size_t(ni)]->pointOps());
        ap.srcBegin = int(grp.srcRegs.size());
        ap.srcCount = int(regs.size());
        grp.srcRegs.insert(grp.srcRegs.end(), regs.begin(), regs.end());
        grp.program.push_back(ap);
        for (std::size_t k = 0; k < regs.size(); ++k)
            if (k != keep) freeRegs.push_back(regs[k]);
    }
    return dst;
}

void StagePlan::Impl::runProgram(const Group& grp, const IRect& region, const TileSpan& target,
                                 const std::vector<TileView>& views, std::span<const RowSpan> spans) const {
    const std::size_t registerFloats = std::size_t(region.width()) * 4;
    thread_local ScratchVector<float> registerScratch; // the rows of the program's registers
    const auto room = registerScratch.lease(registerFloats * std::size_t(grp.registers - 1));
    float* scratch = room.data();
    std::vector<float*> regs(std::size_t(grp.registers));
    for (int k = 1; k < grp.registers; ++k) regs[std::size_t(k)] = scratch + registerFloats * std::size_t(k - 1);
    std::vector<const float*> srcs;
    // A load whose view covers the row is not copied: its register stays pending, and
    // the first operation that reads it reads the view's row instead (row functions
    // never assume that dst holds their input). It is copied only when something needs
    // the register itself: an instruction that only limits the extent, or the end.
    std::vector<const float*> pending(std::size_t(grp.registers), nullptr);
    auto materialise = [&](int r, std::size_t rowFloats) {
        if (const float* p = pending[std::size_t(r)]) {
            // A stage written over its input finds the row already in place.
            if (p != regs[std::size_t(r)]) std::memcpy(regs[std::size_t(r)], p, rowFloats * sizeof(float));
            pending[std::size_t(r)] = nullptr;
        }
    };
    auto runRow = [&](int y, int x0, int x1) {
        const int w = x1 - x0;
        const std::size_t rowFloats = std::size_t(w) * 4;
        regs[0] = target.at(x0, y);
        for (const Instr& in : grp.program) {
            float* dst = regs[std::size_t(in.dst)];
            if (in.load) {
                const TileView& v = views[std::size_t(in.group)];
                if (y >= v.rect.y0 && y < v.rect.y1 && v.rect.x0 <= x0 && x1 <= v.rect.x1) {
                    pending[std::size_t(in.dst)] = v.at(x0, y);
                } else {
                    pending[std::size_t(in.dst)] = nullptr;
                    copyRowZeroPadded(v, y, x0, x1, dst);
                }
                continue;
            }
            const Node* node = g.order[std::size_t(in.node)];
            const IRect& b = node->bounds();
            const int xa = std::max(x0, b.x0), xb = std::min(x1, b.x1);
            if (y < b.y0 || y >= b.y1 || xa >= xb) {
                pending[std::size_t(in.dst)] = nullptr;
                std::memset(dst, 0, rowFloats * sizeof(float));
                continue;
            }
            bool computes = false;
            for (int k = 0; k < in.opCount; ++k) computes = computes || grp.ops[std::size_t(in.opBegin + k)].fn;
            if (!computes) {
                // A node that only limits the extent changes nothing in a row within its
                // bounds: a row still pending in a view stays there.
                if (xa == x0 && xb == x1 && in.srcCount == 1 && grp.srcRegs[std::size_t(in.srcBegin)] == in.dst)
                    continue;
                materialise(in.dst, rowFloats);
            }
            const std::size_t off = std::size_t(xa - x0) * 4;
            srcs.resize(std::size_t(in.srcCount));
            int fromView = -1; // the source read from a pending view, if it is dst's own
            for (int k = 0; k < in.srcCount; ++k) {
                const int r = grp.srcRegs[std::size_t(in.srcBegin + k)];
                if (const float* p = pending[std::size_t(r)]) {
                    srcs[std::size_t(k)] = p + off;
                    if (r == in.dst) fromView = k;
                } else {
                    srcs[std::size_t(k)] = regs[std::size_t(r)] + off;
                }
            }
            pending[std::size_t(in.dst)] = nullptr;
            std::memset(dst, 0, std::size_t(xa - x0) * 4 * sizeof(float));
            std::memset(dst + std::size_t(xb - x0) * 4, 0, std::size_t(x1 - xb) * 4 * sizeof(float));
            for (int k = 0; k < in.opCount; ++k) {
                const PointOp& op = grp.ops[std::size_t(in.opBegin + k)];
                if (!op.fn) continue;
                op.fn(op.params, dst + off, srcs.data(), xb - xa, xa, y);
                // Later operations of the node update dst in place.
                if (fromView >= 0) srcs[std::size_t(fromView)] = dst + off, fromView = -1;
            }
        }
        materialise(0, rowFloats);
    };
    if (spans.empty()) {
        for (int y = region.y0; y < region.y1; ++y) runRow(y, region.x0, region.x1);
        return;
    }
    for (const RowSpan& s : spans) {
        const IRect row = IRect{s.x0, s.y, s.x1, s.y + 1}.intersected(region);
        if (!row.isEmpty()) runRow(row.y0, row.x0, row.x1);
    }
}

void StagePlan::evaluate(const IRect& tile, const TileSpan& out, bool sourceMade) const {
    const Impl& m = *impl_;
    const std::vector<IRect> needs = inferNeeds(m.g, m.isLeaf, tile);
    // The source whose pixels over the tile are in `out` already, made there for the strip.
    const int made = sourceMade ? m.sourceFedInPlace(tile, needs) : -1;

    std::vector<int> remaining = m.reads;
    // Groups whose output is written straight into the memory of their consumer's
    // output, which then renders over it (Node::inPlaceInput): the consumer, by group.
    // Both cover the same region, and the consumer fills the whole of it.
    std::vector<int> into(m.groups.size(), -1);
    for (std::size_t gi = 0; gi < m.groups.size(); ++gi) {
        const Group& grp = m.groups[gi];
        if (grp.inPlaceFrom < 0) continue;
        const IRect region = gi + 1 == m.groups.size() ? tile : needs[std::size_t(grp.node)];
        const Node* node = m.g.order[std::size_t(grp.node)];
        const Group& from = m.groups[std::size_t(grp.inPlaceFrom)];
        if (region.isEmpty() || region.intersected(node->bounds()) != region || needs[std::size_t(from.node)] != region)
            continue;
        // Another input that is the same node would see the pixels change under it.
        const auto& ins = m.g.inputs[std::size_t(grp.node)];
        bool alone = true;
        for (std::size_t k = 0; k < ins.size() && alone; ++k)
            alone = int(k) == grp.inPlaceInput || m.groupOf[std::size_t(ins[k])] != grp.inPlaceFrom ||
                    node->inputRegion(k, region).isEmpty();
        if (alone) into[std::size_t(grp.inPlaceFrom)] = int(gi);
    }
    if (const int feeder = m.feedsRootInPlace(); feeder >= 0 && into[std::size_t(feeder)] < 0 &&
                                                    needs[std::size_t(m.groups[std::size_t(feeder)].node)] == tile)
        into[std::size_t(feeder)] = int(m.groups.size()) - 1;
    std::vector<TileBuffer> bufs(m.groups.size());
    std::vector<TileView> views(m.groups.size());
    std::vector<TileView> inputViews;
    std::vector<TileBuffer> padded;

    for (std::size_t gi = 0; gi < m.groups.size(); ++gi) {
        const Group& grp = m.groups[gi];
        const bool isRoot = gi + 1 == m.groups.size();
        const Node* node = m.g.order[std::size_t(grp.node)];
        const IRect region = isRoot ? tile : needs[std::size_t(grp.node)];
        if (grp.kind == GroupKind::Leaf) {
            const TileView& lv = m.leafViews[std::size_t(grp.node)];
            if (isRoot) {
                for (int y = tile.y0; y < tile.y1; ++y) copyRowZeroPadded(lv, y, tile.x0, tile.x1, out.at(tile.x0, y));
            } else {
                views[gi] = lv;
            }
            continue;
        }
        // A deferred program runs when its reader asks for its spans.
        if (grp.deferred || region.isEmpty()) continue;
        if (int(gi) == made) {
            views[gi] = out.view();
            continue;
        }
        TileSpan target = out;
        if (!isRoot) {
            // The last consumer of a chain of groups rendering in place owns the memory.
            std::size_t owner = gi;
            while (into[owner] >= 0) owner = std::size_t(into[owner]);
            if (owner + 1 != m.groups.size()) {
                if (!bufs[owner].data()) bufs[owner] = TileBuffer(region);
                target = bufs[owner].span();
            }
        }
        if (grp.kind == GroupKind::General) {
            const IRect clip = region.intersected(node->bounds());
            target.zeroOutside(clip);
            if (!clip.isEmpty()) {
                const auto& ins = m.g.inputs[std::size_t(grp.node)];
                inputViews.assign(ins.size(), {});
                padded.clear();
                padded.reserve(ins.size());
                const int sparse = node->sparseInput();
                for (std::size_t k = 0; k < ins.size(); ++k) {
                    if (int(k) == sparse && grp.sparseFrom >= 0) continue;
                    TileView v = views[std::size_t(m.groupOf[std::size_t(ins[k])])];
                    const IRect want = node->inputRegion(k, clip);
                    if (auto d = m.detached.find(ins[k]); d != m.detached.end()) {
                        if (!want.isEmpty()) {
                            TileBuffer& p = padded.emplace_back(want);
                            d->second->evaluate(want, p.span());
                            v = p.view();
                        }
                        inputViews[k] = v;
                        continue;
                    }
                    if (!want.isEmpty() && !v.rect.contains(want)) {
                        // A view that misses part of the region (a cache entry, say) is padded with zeros.
                        TileBuffer& p = padded.emplace_back(want);
                        for (int y = want.y0; y < want.y1; ++y) copyRowZeroPadded(v, y, want.x0, want.x1, p.row(y));
                        v = p.view();
                    }
                    inputViews[k] = v;
                }
                if (sparse < 0) {
                    node->render(clip, inputViews, target);
                } else if (grp.sparseFrom < 0) {
                    node->renderSparse(clip, inputViews, target,
                                       [&](std::span<const RowSpan>) { return inputViews[std::size_t(sparse)]; });
                } else {
                    const auto p = std::size_t(grp.sparseFrom);
                    const Group& program = m.groups[p];
                    const IRect area = needs[std::size_t(program.node)];
                    node->renderSparse(clip, inputViews, target, [&](std::span<const RowSpan> spans) {
                        if (area.isEmpty() || views[p].base) return views[p];
                        bufs[p] = TileBuffer(area);
                        if (!spans.empty()) m.runProgram(program, area, bufs[p].span(), views, spans);
                        views[p] = bufs[p].view();
                        return views[p];
                    });
                    for (int d : program.deps)
                        if (--remaining[std::size_t(d)] == 0) bufs[std::size_t(d)] = TileBuffer();
                }
            }
        } else {
            m.runProgram(grp, region, target, views);
        }
        views[gi] = target.view();
        for (int d : grp.deps)
            if (--remaining[std::size_t(d)] == 0) bufs[std::size_t(d)] = TileBuffer();
    }
}

} // namespace vesk::image::detail
