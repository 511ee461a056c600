/*
 * Tests a lock file named ".model-store.lock" inside a given directory, taken with flock and
 * expected to have mode 0600. The lock should be refused when the file is a hard-linked file, a
 * symbolic link, a FIFO or another user's file. A ForkedHolder child process keeps the lock while
 * a waiter thread tries to take it. The waiter publishes its kernel thread id so that
 * waitUntilBlockedInFlock can confirm the waiter sits inside flock before the test acts. Errors
 * are read through outcomeOf, which exposes the message text, operation, errno and kind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Engine/Models/TransactionLock.h"
#include "ForkedHolder.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

// Shared tail of the refusal message that both the hard-link case and the foreign-owner case must
// produce.
constexpr const char* kUnsafeLock = "a single-link transaction-lock file owned by the current user";

// Uses lstat so a symbolic link is reported as itself, and masks to the low twelve bits, e.g. a
// regular file's 0100600 becomes 0600. If lstat fails, the zeroed struct makes the result 0.
unsigned modeOf(const fs::path& p) {
    struct stat s {};
    ::lstat(p.c_str(), &s);
    return s.st_mode & 07777;
}

TEST(TransactionLock, CreatesAPrivateLockFileThatStays) {
    vesk::test::TempDir temp;
    {
        // Acquiring happens in the constructor; release() gives up the descriptor early and leaves
        // -1 behind, but the file itself remains for the next user.
        OptionalModelTransactionLock lock(temp.path().string());
        EXPECT_GE(lock.descriptor(), 0);
        EXPECT_EQ(modeOf(temp / ".model-store.lock"), 0600u);
        lock.release();
        EXPECT_EQ(lock.descriptor(), -1);
    }
    EXPECT_TRUE(fs::is_regular_file(temp / ".model-store.lock"));
    ::chmod((temp / ".model-store.lock").c_str(), 0644);
    // The file was widened to 0644 just before this; reacquiring narrows it back to 0600 instead
    // of refusing it.
    OptionalModelTransactionLock again(temp.path().string());
    EXPECT_EQ(modeOf(temp / ".model-store.lock"), 0600u);
}

TEST(TransactionLock, RefusesUnsafeLockFiles) {
    vesk::test::TempDir temp;
    const fs::path lockPath = temp / ".model-store.lock";
    // A second hard link.
    writeFile(lockPath, "");
    // The second name raises the link count to two, which is enough for a refusal.
    fs::create_hard_link(lockPath, temp / "elsewhere");
    auto out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.text, "Unsafe model item at " + lockPath.string() + "; expected " + kUnsafeLock + ".");
    fs::remove(temp / "elsewhere");
    // A link is never followed, and nothing is created at its target.
    fs::remove(lockPath);
    // The target never exists; opening must fail with ELOOP rather than follow the link and create
    // the target.
    fs::create_symlink(temp / "target", lockPath);
    out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.operation, "open transaction lock");
    EXPECT_EQ(out.posixErrno, ELOOP);
    EXPECT_FALSE(fs::exists(temp / "target"));
    // A FIFO: the non-blocking open passes, the kind check refuses it.
    fs::remove(lockPath);
    ::mkfifo(lockPath.c_str(), 0600);
    out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.kind, E::Kind::unsafeItem);
}

TEST(TransactionLock, RefusesAForeignLockFile) {
    // Giving the file to another uid needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    vesk::test::TempDir temp;
    const fs::path lockPath = temp / ".model-store.lock";
    writeFile(lockPath, "");
    ASSERT_EQ(::chown(lockPath.c_str(), 65534, 65534), 0);
    const auto out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.text, "Unsafe model item at " + lockPath.string() + "; expected " + kUnsafeLock + ".");
}

TEST(TransactionLock, InjectedFailuresAreReportedWithTheirOperation) {
    vesk::test::TempDir temp;
    HookReset reset;
    const std::string lockPath = (temp / ".model-store.lock").string();
    // The hook receives the call name and path and returns an errno to inject, or 0 to let the
    // call run; an fchmod failure is reported under the "secure transaction lock" step.
    modelStoreTestHooks().failCall = [](std::string_view call, const std::string&) { return call == "fchmod" ? EPERM : 0; };
    auto out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.text, "The model transaction failed: secure transaction lock failed for " + lockPath + ": " +
                            std::strerror(EPERM) + ".");
    // A failing flock is reported as its own "lock transaction store" step, not as a deadline or
    // wait error.
    modelStoreTestHooks().failCall = [](std::string_view call, const std::string&) { return call == "flock" ? ENOLCK : 0; };
    out = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); });
    EXPECT_EQ(out.text, "The model transaction failed: lock transaction store failed for " + lockPath + ": " +
                            std::strerror(ENOLCK) + ".");
}

TEST(TransactionLock, AForkedHolderMakesASecondAcquisitionWaitAndADeadlineEndsIt) {
    vesk::test::TempDir temp;
    ForkedHolder holder(temp.path().string());
    ASSERT_TRUE(holder.holding());
    const auto out = outcomeOf([&] {
        // The deadline lies 60 ms ahead while the child still holds the lock, so the wait has to
        // end with the deadline message.
        OptionalModelTransactionLock lock(temp.path().string(),
                                          std::chrono::steady_clock::now() + std::chrono::milliseconds(60));
    });
    EXPECT_EQ(out.text, "The model transaction failed: the transaction lock was not acquired before the deadline.");
    // The waiter without a deadline proceeds once the holder lets go.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        // Stores the kernel thread id rather than std::thread's id, because
        // waitUntilBlockedInFlock is given this id to inspect the thread.
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        OptionalModelTransactionLock lock(temp.path().string());
        acquired = true;
    });
    while (tid == 0) std::this_thread::yield();
    // Confirms the waiter is really blocked in flock, so that acquired being false shows waiting
    // and not a slow start.
    ASSERT_TRUE(waitUntilBlockedInFlock(tid));
    EXPECT_FALSE(acquired);
    // Once the holder ends, the blocked waiter's flock succeeds and join returns.
    EXPECT_EQ(holder.finish(), 0);
    waiter.join();
    EXPECT_TRUE(acquired);
}

// Atomic because the signal handler writes it and the test thread polls it.
std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }

TEST(TransactionLock, ASignalDoesNotEndTheWait) {
    vesk::test::TempDir temp;
    struct sigaction action {}, previous{};
    action.sa_handler = countSignal; // no SA_RESTART: flock returns EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous);
    ForkedHolder holder(temp.path().string());
    ASSERT_TRUE(holder.holding());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        OptionalModelTransactionLock lock(temp.path().string());
        acquired = true;
    });
    while (tid == 0) std::this_thread::yield();
    // The native handle lets pthread_kill aim SIGUSR1 at the waiter thread alone.
    const pthread_t handle = waiter.native_handle();
    // Three rounds, each waiting for the thread to block again before signalling and then for the
    // handler to run, show that every EINTR leads back into flock.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitUntilBlockedInFlock(tid));
        const int before = signalsSeen;
        ::pthread_kill(handle, SIGUSR1);
        while (signalsSeen == before) std::this_thread::yield();
    }
    // Still blocked after the last signal, so no interruption ended the wait or took the lock.
    ASSERT_TRUE(waitUntilBlockedInFlock(tid));
    EXPECT_FALSE(acquired);
    EXPECT_EQ(holder.finish(), 0);
    waiter.join();
    EXPECT_TRUE(acquired);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TransactionLock, ALockFileReplacedDuringTheWaitEndsWithoutTheLock) {
    vesk::test::TempDir temp;
    ForkedHolder holder(temp.path().string());
    ASSERT_TRUE(holder.holding());
    std::atomic<pid_t> tid{0};
    std::string error;
    std::thread waiter([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        error = outcomeOf([&] { OptionalModelTransactionLock lock(temp.path().string()); }).text;
    });
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(waitUntilBlockedInFlock(tid));
    // The path now names a fresh 0600 file, while the waiter's descriptor still refers to the
    // moved one.
    fs::rename(temp / ".model-store.lock", temp / "moved.lock");
    writeFile(temp / ".model-store.lock", "");
    ::chmod((temp / ".model-store.lock").c_str(), 0600);
    EXPECT_EQ(holder.finish(), 0);
    waiter.join();
    // After getting the lock on the old file, the waiter sees the path no longer matches and fails
    // instead of keeping a lock on a file nobody else opens.
    EXPECT_EQ(error, "The model transaction failed: the transaction-lock path changed while waiting for ownership.");
    // The waiter holds nothing: the moved file can be locked at once.
    const int fd = ::open((temp / "moved.lock").c_str(), O_RDWR | O_CLOEXEC);
    // A non-blocking exclusive lock succeeds only if the waiter let go of the moved file.
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    EXPECT_EQ(locked, 0);
    ::close(fd);
}

} // namespace
} // namespace vesk::models
