#pragma once
// The exclusive advisory lock that orders every change of the models folder across
// processes and threads: flock on ".model-store.lock" in that folder, a private (0600),
// single-link regular file of the effective user that must stay the same file while the
// lock is awaited. Holding a live instance means holding the lock.
//
// Without a deadline the acquisition waits as long as it takes (installs); with one it
// polls until the deadline and then fails with transactionFailed, holding nothing.

#include <chrono>
#include <optional>
#include <string>

namespace vesk::models {

// The text of the transactionFailed a wait past its deadline ends with.
inline constexpr const char* kLockDeadlineText = "the transaction lock was not acquired before the deadline";

inline constexpr const char* kTransactionLockFileName = ".model-store.lock";

class OptionalModelTransactionLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit OptionalModelTransactionLock(const std::string& directory, std::optional<Deadline> deadline = std::nullopt);
    ~OptionalModelTransactionLock();
    OptionalModelTransactionLock(const OptionalModelTransactionLock&) = delete;
    OptionalModelTransactionLock& operator=(const OptionalModelTransactionLock&) = delete;

    // Unlocks and closes; the descriptor is -1 afterwards, and a second call does nothing.
    void release();
    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

} // namespace vesk::models
