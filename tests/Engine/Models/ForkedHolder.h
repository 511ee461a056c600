#pragma once
// A child process that holds the transaction lock of a folder until told to let go, and
// a way to see that a thread of this process is blocked in flock (so no test sleeps to
// win a race).

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/TransactionLock.h"

namespace vesk::models::test {

class ForkedHolder {
public:
    explicit ForkedHolder(const std::string& folder) {
        int held[2], release[2];
        if (::pipe(held) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(held[0]);
            ::close(release[1]);
            try {
                OptionalModelTransactionLock lock(folder);
                char h = 'h';
                if (::write(held[1], &h, 1) != 1) ::_exit(2);
                char r;
                while (::read(release[0], &r, 1) < 0 && errno == EINTR) {
                }
                lock.release();
                ::_exit(0);
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(held[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char h = 0;
        holding_ = ::read(held[0], &h, 1) == 1 && h == 'h';
        ::close(held[0]);
    }
    ~ForkedHolder() { finish(); }
    bool holding() const { return holding_; }
    // Lets go of the lock and reaps the child; answers its exit status.
    int finish() {
        if (pid_ <= 0) return -1;
        char r = 'r';
        (void)!::write(releaseFd_, &r, 1);
        ::close(releaseFd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};

// True once thread `tid` of this process sits in the flock system call.
inline bool blockedInFlock(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_flock;
}

inline bool waitUntilBlockedInFlock(pid_t tid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (blockedInFlock(tid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace vesk::models::test
