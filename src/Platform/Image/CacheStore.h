#pragma once
// Internal to the render context: the intermediates kept at cache boundaries
// (`Image::cached()`), keyed by the digest of the boundary node, so that a graph rebuilt
// with the same content upstream finds them again. Least recently used entries go
// first when the byte budget is exceeded. The lock is held only to look up and insert.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Image/Node.h"

namespace vesk::image::detail {

class CacheStore {
public:
    explicit CacheStore(std::size_t budgetBytes) : budget_(budgetBytes) {}

    bool enabled() const { return budget_ > 0; }
    // The kept pixels of `node` when they cover `need`, else nothing.
    std::shared_ptr<const TileBuffer> lookup(const Node& node, const IRect& need);
    // Keeps `pixels` for `node` (replacing an older entry). `keepAlive` (a graph holding
    // `node`) stays alive with the entry: digests may name source buffers by address,
    // which must not be reused while the key exists.
    void insert(const Node& node, NodePtr keepAlive, std::shared_ptr<const TileBuffer> pixels);
    void clear();
    // Drops every entry but those whose graph holds `source` (every one when it is null).
    void clearExceptFrom(const Node* source);
    std::size_t bytes() const;

private:
    struct Entry {
        NodePtr node;
        std::shared_ptr<const TileBuffer> pixels;
        std::size_t bytes = 0;
        std::uint64_t lastUse = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Digest, Entry> entries_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::uint64_t clock_ = 0;
};

} // namespace vesk::image::detail
