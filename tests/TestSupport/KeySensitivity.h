#pragma once
// The cache-key sensitivity check: a node built from a list of parameters must get a new
// key whenever any one of them changes, and the same key when built again from the same
// list. A parameter the key forgot would let a cache serve a picture made for another
// value.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Image/Image.h"

namespace vesk::test {

struct KeyCase {
    std::string name;
    std::vector<double> parameters;                                // a setting where the node is not an identity
    std::function<image::Image(const std::vector<double>&)> build; // the node from such a list
    std::vector<double> steps = {};                                // per parameter; 0.125 where left out
};

inline void expectEveryParameterChangesTheKey(const KeyCase& c) {
    SCOPED_TRACE(c.name);
    const image::Image base = c.build(c.parameters);
    ASSERT_FALSE(base.isEmpty());
    EXPECT_EQ(base.digest(), c.build(c.parameters).digest()) << "built twice from the same parameters";
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
        std::vector<double> changed = c.parameters;
        changed[i] += i < c.steps.size() && c.steps[i] != 0 ? c.steps[i] : 0.125;
        const image::Image other = c.build(changed);
        ASSERT_FALSE(other.isEmpty()) << "parameter " << i;
        EXPECT_NE(base.digest(), other.digest()) << "parameter " << i << " is missing from the key";
    }
}

} // namespace vesk::test
