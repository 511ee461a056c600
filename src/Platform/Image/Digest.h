#pragma once
// Content digests of image graphs. Every node's digest is made from its kind, its
// parameters and its inputs' digests, so two graphs that compute the same pixels the
// same way have the same digest and a cache keyed by it can never serve a stale image.
// 128 bits from two independently mixed 64-bit lanes; not cryptographic.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

namespace vesk::image {

struct Digest {
    std::uint64_t hi = 0, lo = 0;
    friend bool operator==(const Digest&, const Digest&) = default;
};

class Hasher {
public:
    explicit Hasher(std::string_view kind) { add(kind); }

    Hasher& add(const void* data, std::size_t bytes);
    Hasher& add(std::string_view s) {
        addU64(s.size());
        return add(s.data(), s.size());
    }
    Hasher& add(const char* s) { return add(std::string_view(s)); }
    Hasher& add(double v) {
        if (v == 0) v = 0; // -0 and +0 compute the same
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return addU64(bits);
    }
    Hasher& add(float v) { return add(double(v)); }
    Hasher& add(int v) { return addU64(std::uint64_t(std::int64_t(v))); }
    Hasher& add(bool v) { return addU64(v ? 1 : 0); }
    Hasher& add(const Digest& d) {
        addU64(d.hi);
        return addU64(d.lo);
    }
    Hasher& add(std::span<const float> values) {
        addU64(values.size());
        return add(values.data(), values.size_bytes());
    }
    Hasher& add(std::span<const double> values) {
        addU64(values.size());
        for (double v : values) add(v);
        return *this;
    }
    Hasher& addU64(std::uint64_t v);

    Digest finish() const;

private:
    std::uint64_t a_ = 0x243f6a8885a308d3ull, b_ = 0x13198a2e03707344ull, n_ = 0;
};

} // namespace vesk::image

template <> struct std::hash<vesk::image::Digest> {
    std::size_t operator()(const vesk::image::Digest& d) const noexcept { return std::size_t(d.lo ^ (d.hi * 31)); }
};
