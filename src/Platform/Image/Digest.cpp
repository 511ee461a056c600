/*
 * Folds a stream of 64-bit words into two separately mixed lanes, with each word's position in the
 * stream entering its lane. Byte buffers go in as 8-byte words after their length, and finish also
 * mixes in the word count.
 */
#include "Platform/Image/Digest.h"

namespace vesk::image {

namespace {
inline std::uint64_t mix(std::uint64_t x) {
    // splitmix64's finaliser: every input bit affects every output bit.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}
} // namespace

Hasher& Hasher::addU64(std::uint64_t v) {
    ++n_;
    a_ = mix(a_ ^ (v + 0x9e3779b97f4a7c15ull * n_));
    b_ = mix(b_ + (v ^ 0xc2b2ae3d27d4eb4full) * 0x165667b19e3779f9ull) ^ (b_ >> 17);
    return *this;
}

Hasher& Hasher::add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The length comes first because the tail is zero-padded: without it, "ab" and "ab\0" would
    // hash alike.
    addU64(bytes);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        addU64(w);
    }
    if (i < bytes) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, bytes - i);
        addU64(w);
    }
    return *this;
}

Digest Hasher::finish() const { return {mix(a_ ^ (n_ << 1)), mix(b_ + n_)}; }

} // namespace vesk::image
