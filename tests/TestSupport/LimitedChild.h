#pragma once
// Checks that must run with little memory (decompression bombs, allocation failure) run
// in a fresh process of the test program under an address-space limit, so a failing
// check cannot take the test run down with it. Use as the statement of EXPECT_EXIT
// with the "threadsafe" death-test style, which starts the child by running the test
// program again (no copy of the parent's threads or memory):
//
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT(test::exitUnderMemoryLimit(1 << 30, [] { return check() ? 0 : 1; }),
//               testing::ExitedWithCode(0), "");
//
// The limit counts on top of what the process has mapped when the check starts. The
// exit code is the check's own (0: passed).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

namespace vesk::test {

// The process's mapped address space in bytes (VmSize), 0 when unknown.
inline std::size_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) << 10;
    return 0;
}

template <typename Check> [[noreturn]] void exitUnderMemoryLimit(std::size_t extraBytes, const Check& check) {
    // Each thread's own malloc arena would reserve 64 MB of address space, and whether a
    // second one appears depends on lock contention (so on the machine's load): with one
    // arena for all threads the limit measures the check, not the scheduler.
    ::mallopt(M_ARENA_MAX, 1);
    const std::size_t limit = mappedBytes() + extraBytes;
    const rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_AS, &r) != 0) std::_Exit(125);
    const int code = check();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace vesk::test
