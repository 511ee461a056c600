#pragma once
// One owned file descriptor of the hand-off machinery: closed exactly once, by whoever
// holds it last. Moving hands the descriptor on; `release` gives it away unclosed.

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::StudioHandoff {

class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() { reset(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.release()) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (never retried: on Linux the descriptor is gone even
    // when close reports EINTR, and a retry could close someone else's new one).
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Gives the descriptor's file the permission bits `wanted` only when `current` (its
// status) differs: every change of mode is an event for whoever watches the folder, the
// editor's own inbox watch among them, and a pass that found everything in order must
// not wake the next one.
inline bool setModeWhenDifferent(int fd, mode_t current, mode_t wanted) {
    return (current & 07777) == wanted || ::fchmod(fd, wanted) == 0;
}

} // namespace vesk::StudioHandoff
