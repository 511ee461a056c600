#pragma once
// The one way a node's cache key is made: from its kind, its inputs' keys and the very
// parameters it renders with, each named once.
//
// A node built with `pointNode` keys itself on the parameter value it runs on, so a
// parameter can no more be left out of the key than out of the render. Other nodes pass
// their parameters to `nodeKey` in their constructor. Parameters may be numbers, flags,
// enums, strings, digests, rectangles, optionals, arrays, vectors and spans of them, and structs
// that list their fields in `keyFields()` (a `std::tie` of every field the render reads;
// fields derived from those, such as tables, may be left out). -0 and +0 give one key.

#include <array>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Image/Node.h"

namespace vesk::image {

template <class T> void addKey(Hasher& h, const T& value);

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsSequence : std::false_type {};
template <class T, std::size_t N> struct IsSequence<std::array<T, N>> : std::true_type {};
template <class T, class A> struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N> struct IsSequence<std::span<T, N>> : std::true_type {};
template <class T> struct IsTuple : std::false_type {};
template <class... T> struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B> struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class T>
concept HasKeyFields = requires(const T& t) {
    t.keyFields();
};
} // namespace detail

template <class T> void addKey(Hasher& h, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        h.add(value);
    } else if constexpr (std::is_enum_v<T>) {
        h.addU64(std::uint64_t(std::int64_t(value)));
    } else if constexpr (std::is_floating_point_v<T>) {
        h.add(double(value));
    } else if constexpr (std::is_integral_v<T>) {
        h.addU64(std::uint64_t(std::int64_t(value)));
    } else if constexpr (std::is_same_v<T, Digest>) {
        h.add(value);
    } else if constexpr (std::is_same_v<T, Rect>) {
        addKey(h, std::tie(value.x, value.y, value.width, value.height));
    } else if constexpr (std::is_same_v<T, IRect>) {
        addKey(h, std::tie(value.x0, value.y0, value.x1, value.y1));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        h.add(std::string_view(value));
    } else if constexpr (detail::IsOptional<T>::value) {
        h.add(value.has_value());
        if (value) addKey(h, *value);
    } else if constexpr (detail::IsSequence<T>::value) {
        h.addU64(std::uint64_t(std::size(value)));
        for (const auto& v : value) addKey(h, v);
    } else if constexpr (detail::IsTuple<T>::value) {
        std::apply([&h](const auto&... v) { (addKey(h, v), ...); }, value);
    } else if constexpr (detail::HasKeyFields<T>) {
        addKey(h, value.keyFields());
    } else {
        static_assert(sizeof(T) == 0, "a node parameter needs keyFields() or an addKey of its own");
    }
}

// The key of a node of `kind` over `inputs` that renders with `params`.
template <class... P> Digest nodeKey(std::string_view kind, std::span<const NodePtr> inputs, const P&... params) {
    Hasher h = nodeHasher(kind, inputs);
    (addKey(h, params), ...);
    return h.finish();
}
template <class... P> Digest nodeKey(std::string_view kind, const NodePtr& input, const P&... params) {
    return nodeKey(kind, std::span(&input, 1), params...);
}

// A point node of `kind` running `fns` with `params`, keyed on those params.
template <class P>
NodePtr pointNode(std::string kind, std::vector<NodePtr> inputs, const Rect& extent, P params,
                  std::initializer_list<PointFn> fns) {
    const Digest key = nodeKey(kind, inputs, params);
    return std::make_shared<PointNode<P>>(std::move(kind), std::move(inputs), extent, key, std::move(params), fns);
}

// Parameterless nodes.
struct NoKeyFields {
    std::tuple<> keyFields() const { return {}; }
};

} // namespace vesk::image
