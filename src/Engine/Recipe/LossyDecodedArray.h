#pragma once
// Element-wise tolerant reading of a JSON array: an element that cannot be read is
// kept as an absent entry and counted, its neighbours survive. Only ever read; the
// owner writes its list as a plain JSON array.

#include <cstdint>
#include <optional>
#include <vector>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

template <typename T> struct LossyDecodedArray {
    std::vector<std::optional<T>> elements;
    std::int64_t discardedCount = 0;

    // The elements that were read, in array order.
    std::vector<T> presentElements() const {
        std::vector<T> out;
        out.reserve(elements.size());
        for (const auto& e : elements) {
            if (e) out.push_back(*e);
        }
        return out;
    }

    // The elements that were read, in array order, moved out; `lost` gains the discarded
    // count and what each element lost, as `lossOf(element)` tells it.
    template <typename LossOf> std::vector<T> takePresent(std::int64_t& lost, LossOf&& lossOf) {
        lost += discardedCount;
        std::vector<T> out;
        out.reserve(elements.size());
        for (auto& e : elements) {
            if (!e) continue;
            lost += lossOf(*e);
            out.push_back(std::move(*e));
        }
        return out;
    }

    // Reads `value` as an array, each element with `readElement` (Json -> Decoded<T>).
    // Fails when `value` is not an array (null included): the owner's fallback applies.
    template <typename ReadElement>
    static Decoded<LossyDecodedArray> read(const Json& value, ReadElement&& readElement) {
        if (!value.is_array()) return decodeFailure("not an array");
        LossyDecodedArray out;
        out.elements.reserve(value.size());
        for (const Json& element : value) {
            Decoded<T> decoded = readElement(element);
            if (decoded) {
                out.elements.emplace_back(std::move(decoded).value());
            } else {
                out.elements.emplace_back(std::nullopt);
                ++out.discardedCount;
            }
        }
        return out;
    }
};

} // namespace vesk
