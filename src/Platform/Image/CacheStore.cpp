#include "Platform/Image/CacheStore.h"
#include "Platform/Image/NodeKey.h"

#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Image/Image.h"

namespace vesk::image {

namespace {
// The cache boundary: the identity; the render context decides to keep its pixels.
class CacheNode final : public Node {
public:
    explicit CacheNode(const NodePtr& input)
        : Node("cache", NodeRole::Cache, {input}, input->extent(), nodeKey("cache", input)) {}
};
} // namespace

Image Image::cached() const {
    if (isEmpty() || node_->role() == NodeRole::Cache) return *this;
    return Image(std::make_shared<CacheNode>(node_));
}

namespace detail {

std::shared_ptr<const TileBuffer> CacheStore::lookup(const Node& node, const IRect& need) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(node.digest());
    if (it == entries_.end() || !it->second.pixels->rect().contains(need)) return nullptr;
    it->second.lastUse = ++clock_;
    return it->second.pixels;
}

void CacheStore::insert(const Node& node, NodePtr keepAlive, std::shared_ptr<const TileBuffer> pixels) {
    const std::size_t size = std::size_t(pixels->rect().area()) * 4 * sizeof(float);
    if (size > budget_) return;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(node.digest());
    if (it != entries_.end()) {
        bytes_ -= it->second.bytes;
        entries_.erase(it);
    }
    while (bytes_ + size > budget_ && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto e = entries_.begin(); e != entries_.end(); ++e)
            if (e->second.lastUse < oldest->second.lastUse) oldest = e;
        bytes_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
    entries_.emplace(node.digest(), Entry{std::move(keepAlive), std::move(pixels), size, ++clock_});
    bytes_ += size;
}

void CacheStore::clear() {
    // Released after the lock: an entry may hold a whole decode.
    std::unordered_map<Digest, Entry> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    bytes_ = 0;
}

namespace {
// Whether `target` is `root` or lies anywhere below it.
bool graphHoldsNode(const Node& root, const Node* target) {
    std::vector<const Node*> stack{&root};
    std::unordered_set<const Node*> seen{&root};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node == target) return true;
        for (const NodePtr& input : node->inputs())
            if (input && seen.insert(input.get()).second) stack.push_back(input.get());
    }
    return false;
}
} // namespace

void CacheStore::clearExceptFrom(const Node* source) {
    if (!source) return clear();
    // The graphs are walked outside the lock (renders look up and insert meanwhile), and
    // what is dropped is released after it.
    std::vector<std::pair<Digest, NodePtr>> graphs;
    std::vector<Entry> dropped;
    try {
        {
            std::lock_guard lock(mutex_);
            graphs.reserve(entries_.size());
            for (const auto& [digest, entry] : entries_) graphs.emplace_back(digest, entry.node);
        }
        std::erase_if(graphs, [&](const auto& g) { return graphHoldsNode(*g.second, source); });
        dropped.reserve(graphs.size());
    } catch (const std::bad_alloc&) {
        return clear(); // dropping more than asked only costs renders
    }
    std::lock_guard lock(mutex_);
    for (const auto& [digest, graph] : graphs) {
        auto it = entries_.find(digest);
        // An entry inserted again meanwhile belongs to another graph, which was not walked.
        if (it == entries_.end() || it->second.node != graph) continue;
        bytes_ -= it->second.bytes;
        dropped.push_back(std::move(it->second));
        entries_.erase(it);
    }
}

std::size_t CacheStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace detail
} // namespace vesk::image
