#include "Platform/Foundation/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vesk {

namespace {
id_t currentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }
} // namespace

int currentThreadNiceValue() { return ::getpriority(PRIO_PROCESS, currentThreadId()); }

void makeCurrentThreadNicer(int niceValue) {
    errno = 0;
    const int current = currentThreadNiceValue();
    if (current == -1 && errno != 0) return;
    const int wanted = std::clamp(niceValue, -20, 19);
    if (wanted > current) ::setpriority(PRIO_PROCESS, currentThreadId(), wanted); // a hint: failure changes nothing
}

namespace {
// The kernel's scheduling attributes (the first version of the structure; glibc has no
// declaration of its own for it).
struct sched_attr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime; // for the normal policy: the requested slice, in ns
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};

bool readAttributes(sched_attr& attr) {
    attr = {};
    return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}
} // namespace

bool requestShortTimeSlices(int microseconds) {
    sched_attr attr;
    if (!readAttributes(attr) || attr.sched_policy != SCHED_OTHER) return false;
    // The current nice value goes back in unchanged: the call sets every attribute.
    attr.size = sizeof attr;
    // Threads started later from this one get the usual slices: they would otherwise
    // inherit the short ones and take the processor from this thread as readily.
    constexpr std::uint64_t kResetOnFork = 0x01;
    attr.sched_flags = kResetOnFork;
    attr.sched_runtime = std::uint64_t(std::max(microseconds, 1)) * 1000;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

int currentThreadTimeSlice() {
    sched_attr attr;
    return readAttributes(attr) ? int(attr.sched_runtime / 1000) : 0;
}

} // namespace vesk
