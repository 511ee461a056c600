#pragma once
// The recipe's optional "lut": a creative LUT file and its blend amount.
// A recipe without a LUT holds no LUTRef at all.

#include <string>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct LUTRef {
    // File-system path of the ".cube" file.
    std::string path;
    // Blend amount, 0 (no effect) to 1 (full LUT); stored as given, only reading clamps.
    double amount = 1;

    LUTRef() = default;
    explicit LUTRef(std::string path_, double amount_ = 1) : path(std::move(path_)), amount(amount_) {}

    friend bool operator==(const LUTRef&, const LUTRef&) = default;

    // {"path", "amount"}.
    Json toJson() const;
    // Fails when `v` is not an object or "path" is not a present text. "amount": a
    // finite number clamped into 0...1; anything else 1.
    static Decoded<LUTRef> fromJson(const Json& v);
};

} // namespace vesk
