#pragma once
// The table of the tests' probe module: one function that answers a fixed number.

namespace vesk::test {

inline constexpr const char* kProbeModuleFile = "vesk-test-probe.so";
inline constexpr const char* kProbeModuleEntry = "vesk_test_probe";
inline constexpr int kProbeAnswer = 4217;

struct ProbeFunctions {
    int (*answer)();
};

} // namespace vesk::test
