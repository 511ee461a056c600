#include "Platform/Image/CacheStore.h"
#include "Platform/Image/NodeKey.h"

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
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

std::size_t CacheStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace detail
} // namespace vesk::image
