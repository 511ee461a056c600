#include "Platform/Foundation/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

} // namespace vesk
